// End-to-end: install a sound bank of two containers, wait until one of them is damaged (the test
// marks the catalogue once it has damaged it), verify, and repair what the verify found.
scenario.run(async () => {
  const id = 102;
  const name = 'Glass Textures';
  await scenario.click(id, 'install');
  await scenario.waitForNotice(new RegExp(`^${name} (installed|could not be installed)`));
  await scenario.waitFor('the installed state', () => scenario.view(id).state === 'installed');
  await scenario.report('installed', { view: scenario.view(id), installed: window.store.installed.get(id) });

  await scenario.waitFor('a damaged container', async () => {
    const catalogue = await (await fetch('api/catalogue')).json();
    return catalogue.products.find((p) => p.id === id).damagedByTest === true;
  });
  await scenario.click(id, 'verify');
  await scenario.waitForNotice(new RegExp(`^${name} failed its check`));
  const offered = await scenario.waitFor('the repair offer', () => {
    const view = scenario.view(id);
    return view.buttons.includes('repair') ? view : null;
  });
  const label = scenario.card(id).querySelector('button[data-action="repair"]').textContent;
  await scenario.report('offered', { view: offered, label });

  await scenario.click(id, 'repair');
  await scenario.waitForNotice(new RegExp(`^${name} (installed|could not be installed)`));
  await scenario.report('repaired', { view: await scenario.waitFor('the repaired state', () => {
    const view = scenario.view(id);
    return view.state === 'installed' && !view.buttons.includes('repair') ? view : null;
  }), notices: scenario.notices() });
});
