// End-to-end: pause a download and resume it to the end; start another and cancel it.
scenario.run(async () => {
  const inState = (id, state) => () => (scenario.view(id).state === state ? scenario.view(id) : null);

  await scenario.click(101, 'install');
  await scenario.waitFor('the download in progress', inState(101, 'working'), 30000);
  await scenario.click(101, 'pause');
  await scenario.report('paused', { view: await scenario.waitFor('the paused state', inState(101, 'paused'), 30000) });
  await scenario.sleep(1500);
  await scenario.click(101, 'resume');
  await scenario.report('resumed', { view: await scenario.waitFor('the resumed download', inState(101, 'working'), 30000) });
  await scenario.waitForNotice(/^Felt Piano (installed|could not be installed)/);
  await scenario.report('installed', { view: await scenario.waitFor('the installed state', inState(101, 'installed')),
                                       installed: window.store.installed.get(101) });

  await scenario.click(103, 'install');
  await scenario.report('cancelling', { view: await scenario.waitFor('the second download', inState(103, 'working'), 30000) });
  await scenario.click(103, 'cancel');
  await scenario.report('cancelled', { view: await scenario.waitFor('the cancelled product', inState(103, 'available'), 30000),
                                       notices: scenario.notices() });
});
