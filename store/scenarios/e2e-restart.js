// End-to-end, second session (after e2e-quit.js): the download that quitting interrupted carries on
// (resumed by hand should it show as paused) and installs.
scenario.run(async () => {
  const id = 101;
  const carrying = await scenario.waitFor('the interrupted download', () => {
    const view = scenario.view(id);
    return view.state === 'working' || view.state === 'paused' ? view : null;
  }, 30000);
  await scenario.report('restarted', { view: carrying });
  if (carrying.state === 'paused') await scenario.click(id, 'resume');
  await scenario.waitForNotice(/^Felt Piano (installed|could not be installed)/);
  await scenario.report('installed', { view: await scenario.waitFor('the installed state',
                                       () => (scenario.view(id).state === 'installed' ? scenario.view(id) : null)),
                                       installed: window.store.installed.get(id), notices: scenario.notices() });
});
