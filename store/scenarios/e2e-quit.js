// End-to-end, first session: start a download and report once part of it has arrived and its speed
// shows; the test
// then quits the application (answering Yes to its question) and starts it again (e2e-restart.js).
scenario.run(async () => {
  await scenario.click(101, 'install');
  await scenario.report('downloading', { view: await scenario.waitFor('part of the download', () => {
    const view = scenario.view(101);
    return view.state === 'working' && parseFloat(view.percent) >= 20 && view.details.includes('/s') ? view : null;
  }, 60000) });
});
