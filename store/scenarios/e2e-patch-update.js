// End-to-end: install a sound bank, wait until the store offers a newer version with patches (the
// test rebuilds the catalogue), reload the page as a user would, and update.
scenario.run(async () => {
  const id = 101;
  const updateLabel = () => scenario.card(id).querySelector('button[data-action="update"]').textContent;

  if (window.location.hash !== '#reloaded') {
    await scenario.click(id, 'install');
    await scenario.waitForNotice(/^Felt Piano (installed|could not be installed)/);
    await scenario.report('installed', { view: await scenario.waitFor('the installed state', () => {
      const view = scenario.view(id);
      return view.state === 'installed' ? view : null;
    }) });
    await scenario.waitFor('a newer version in the catalogue', async () => {
      const catalogue = await (await fetch('api/catalogue')).json();
      return catalogue.products.find((p) => p.id === id).version !== window.store.catalogue.find((p) => p.id === id).version;
    });
    window.location.hash = 'reloaded';
    window.location.reload();
    await new Promise(() => {}); // the reloaded page carries on
  }

  await scenario.report('offered', { view: await scenario.waitFor('the update offer', () => {
    const view = scenario.view(id);
    return view.buttons.includes('update') ? view : null;
  }), label: updateLabel() });
  await scenario.click(id, 'update');
  await scenario.waitForNotice(/^Felt Piano (installed|could not be installed)/);
  await scenario.report('updated', { view: await scenario.waitFor('the new version installed', () => {
    const view = scenario.view(id);
    return view.state === 'installed' && !view.buttons.includes('update') ? view : null;
  }), installed: window.store.installed.get(id), notices: scenario.notices() });
});
