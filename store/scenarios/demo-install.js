// Demo scenario: a few seconds after the catalogue shows, install the first sound bank, as a user
// would by clicking its Install button.
scenario.run(async () => {
  await scenario.sleep(6000);
  const first = document.querySelector('#sound-banks .card');
  if (first) await scenario.click(Number(first.dataset.productId), 'install');
});
