// End-to-end: a sound bank whose archive is broken and one whose file is missing from the store:
// both installs fail with a notice, and neither product shows as installed.
scenario.run(async () => {
  await scenario.click(101, 'install');
  const broken = await scenario.waitForNotice(/^Felt Piano (installed|could not be installed)/);
  await scenario.waitFor('no job for the broken archive', () => scenario.view(101).state !== 'working' && scenario.view(101).state !== 'paused');
  await scenario.report('broken', { notice: broken.text, error: broken.error,
                                    view: scenario.view(101) });

  await scenario.click(103, 'install');
  const missing = await scenario.waitForNotice(/^Analog Drums (installed|could not be installed)/);
  await scenario.waitFor('no job for the missing file', () => scenario.view(103).state !== 'working' && scenario.view(103).state !== 'paused');
  await scenario.report('missing', { notice: missing.text, error: missing.error, view: scenario.view(103) });
});
