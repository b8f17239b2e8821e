// End-to-end: install an application (its installer runs silently), then uninstall it. The test
// checks the installed program and its registry entry between the two.
scenario.run(async () => {
  const id = 201;
  await scenario.click(id, 'install');
  await scenario.waitForNotice(/Tavik Tuner (installed|could not be installed)/);
  await scenario.report('installed', { view: await scenario.waitFor('the installed state',
                                       () => (scenario.view(id).state === 'installed' ? scenario.view(id) : null)),
                                       notices: scenario.notices() });
  await scenario.sleep(3000); // the test checks the program and its registry entry meanwhile
  await scenario.click(id, 'delete');
  await scenario.waitForNotice(/Tavik Tuner (removed|could not be removed)/);
  await scenario.report('removed', { view: await scenario.waitFor('the product to show as not installed',
                                     () => (scenario.view(id).state === 'available' ? scenario.view(id) : null)),
                                     notices: scenario.notices() });
});
