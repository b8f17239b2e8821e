// End-to-end: install a sound bank of two containers over BitTorrent (web-seeded by the store).
scenario.run(async () => {
  const id = 102;
  await scenario.click(id, 'install');
  await scenario.waitForNotice(/Glass Textures (installed|could not be installed)/);
  await scenario.waitFor('the installed state', () => scenario.view(id).state === 'installed');
  await scenario.report('installed', { view: scenario.view(id), installed: window.store.installed.get(id),
                                       notices: scenario.notices() });
});
