// End-to-end: install a sound bank offered over HTTP only, watching its progress, then verify and
// delete it; then sign in and out.
scenario.run(async () => {
  const id = 101;
  await scenario.report('catalogue', { view: scenario.view(id) });
  await scenario.click(id, 'install');
  const working = await scenario.waitFor('the download in progress',
                                         () => (scenario.view(id).state === 'working' ? scenario.view(id) : null), 30000);
  await scenario.report('progress', { view: working });
  await scenario.waitForNotice(/^Felt Piano installed$/);
  await scenario.waitFor('the installed state', () => scenario.view(id).state === 'installed');
  await scenario.report('installed', { view: scenario.view(id), installed: window.store.installed.get(id) });

  await scenario.click(id, 'verify');
  const verified = await scenario.waitForNotice(/Felt Piano (verified|failed)/);
  await scenario.report('verified', { notice: verified.text });

  await scenario.click(id, 'delete');
  await scenario.waitForNotice(/Felt Piano (removed|could not be removed)/);
  await scenario.waitFor('the product to show as not installed', () => scenario.view(id).state === 'available');
  await scenario.report('deleted', { view: scenario.view(id), notices: scenario.notices() });

  // Signing in with the demo account filled in, then out again.
  const signedOut = scenario.account();
  document.getElementById('login-button').click();
  const signedIn = await scenario.waitFor('the signed-in header', () => (scenario.account().signedIn ? scenario.account() : null));
  document.getElementById('sign-out-button').click();
  await scenario.waitFor('the sign-in form again', () => scenario.account().form);
  await scenario.report('account', { signedOut, signedIn, afterSignOut: scenario.account(), address: window.location.href });
});
