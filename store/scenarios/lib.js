// Helpers for scenarios: scripts that drive the store page as a user would (clicking the page's own
// buttons) and report what the page shows to the store server (POST api/report), for the headless
// demo and the end-to-end tests.
'use strict';

const scenario = {
  sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); },

  async waitFor(what, predicate, timeoutMs = 60000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = await predicate();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await scenario.sleep(100);
    }
  },

  ready() { return scenario.waitFor('the store page', () => document.body.dataset.ready === 'true'); },

  card(id) { return document.querySelector(`.card[data-product-id="${id}"]`); },

  /** What a product's card shows: its state, status line, progress details, the bar's filled
      width and the buttons offered. */
  view(id) {
    const card = scenario.card(id);
    if (!card) return null;
    return {
      id,
      state: card.dataset.state,
      text: card.querySelector('.state').textContent,
      status: card.querySelector('.status').textContent,
      percent: card.querySelector('.percent').textContent,
      details: card.querySelector('.details').textContent,
      bar: card.querySelector('.fill').style.width,
      buttons: [...card.querySelectorAll('button[data-action]')].filter((b) => !b.hidden).map((b) => b.dataset.action),
    };
  },

  /** What the page's header shows about the account. */
  account() {
    const visible = (elementId) => !document.getElementById(elementId).hidden;
    return { form: visible('login-form'), signedIn: visible('signed-in'),
             name: document.getElementById('account-name').textContent };
  },

  async click(id, action) {
    const button = await scenario.waitFor(`${action} on ${id}`, () => {
      const b = scenario.card(id) && scenario.card(id).querySelector(`button[data-action="${action}"]`);
      return b && !b.hidden ? b : null;
    });
    button.click();
  },

  notices() { return window.store.notices.map((n) => n.text); },

  async waitForNotice(pattern, timeoutMs = 120000) {
    return scenario.waitFor(`a notice matching ${pattern}`,
                            () => window.store.notices.find((n) => pattern.test(n.text)), timeoutMs);
  },

  async report(step, details) {
    await fetch('api/report', { method: 'POST', body: JSON.stringify({ step, ...details }) });
  },

  /** Runs the steps, reporting "done" at the end or "failed" with the error. */
  run(steps) {
    scenario.ready().then(steps).then(() => scenario.report('done', {}))
      .catch((error) => scenario.report('failed', { error: String(error), notices: scenario.notices() }));
  },
};
