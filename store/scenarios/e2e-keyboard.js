// End-to-end: a user at the keyboard alone signs in, installs a bank, pauses and resumes it. The
// keys come from the test, on the display; this scenario only watches and reports where the focus
// is and what the page shows.
scenario.run(async () => {
  let moves = 0;
  document.addEventListener('focusin', (event) => {
    const element = event.target;
    const card = element.closest ? element.closest('.card') : null;
    scenario.report('focus', { move: ++moves, id: element.id || '', action: (element.dataset && element.dataset.action) || '',
                               card: card ? Number(card.dataset.productId) : 0 });
  });
  await scenario.report('ready', {});

  const inState = (id, state) => () => (scenario.view(id).state === state ? scenario.view(id) : null);
  await scenario.waitFor('signing in', () => scenario.account().signedIn, 120000);
  await scenario.report('signed-in', { account: scenario.account() });
  await scenario.report('working', { view: await scenario.waitFor('the download', inState(101, 'working'), 120000) });
  await scenario.report('paused', { view: await scenario.waitFor('the pause', inState(101, 'paused'), 120000) });
  await scenario.report('resumed', { view: await scenario.waitFor('the resumed download', inState(101, 'working'), 120000) });
  // Then Products > Pause all in the window's menu, and tavik-tool resume-all.
  await scenario.report('paused-all', { view: await scenario.waitFor('the pause of all', inState(101, 'paused'), 120000) });
  await scenario.report('resumed-all', { view: await scenario.waitFor('the resumption of all', inState(101, 'working'), 120000) });
  await scenario.waitForNotice(/^Felt Piano (installed|could not be installed)/, 300000);
  await scenario.report('installed', { view: await scenario.waitFor('the installed state', inState(101, 'installed')),
                                       installed: window.store.installed.get(101) });
});
