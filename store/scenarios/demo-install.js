// Demo scenario: sign in with the demo account filled in on the page, then, a few seconds after the
// catalogue shows, install the two larger sound banks at once, as a user would by clicking their
// Install buttons (one waits for the other's extraction).
scenario.run(async () => {
  if (!document.getElementById('login-form').hidden) document.getElementById('login-button').click();
  await scenario.sleep(4000);
  await scenario.click(102, 'install');
  await scenario.click(103, 'install');
});
