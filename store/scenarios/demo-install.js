// Demo scenario: a few seconds after the catalogue shows, install the two larger sound banks at once,
// as a user would by clicking their Install buttons (one waits for the other's extraction).
scenario.run(async () => {
  await scenario.sleep(4000);
  await scenario.click(102, 'install');
  await scenario.click(103, 'install');
});
