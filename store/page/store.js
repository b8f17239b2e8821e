// The demo store page: signs in, shows the catalogue with each product's state in the application,
// and drives installs through the application's page functions. The application answers through
// window.VarnoClientRouter.call(["notify" | "setDownloadData", payload]).
'use strict';

(function () {
  const pageFunctions = ['clientProducts', 'clientDownload', 'clientPause', 'clientResume', 'clientCancel',
                         'clientVerify', 'clientDelete', 'clientLogin', 'clientURL', 'clientPreferences',
                         'clientJSLog'];
  const inApplication = pageFunctions.every((name) => typeof window[name] === 'function');

  const store = {
    catalogue: [],          // product objects as the application reads them, plus "description" and "size"
    installed: new Map(),   // id -> {installed, version, path, offline?, folder?}
    jobs: new Map(),        // id -> {status, paused, progress, speed}
    damaged: new Map(),     // id -> names of the containers a failed verify found damaged
    notices: [],            // every notice shown, newest last
    account: null,
  };
  window.store = store;

  // ---- versions -----------------------------------------------------------------------------

  function compareVersions(a, b) {
    const pa = String(a || '0').split('.').map((n) => parseInt(n, 10) || 0);
    const pb = String(b || '0').split('.').map((n) => parseInt(n, 10) || 0);
    for (let i = 0; i < Math.max(pa.length, pb.length); ++i) {
      const d = (pa[i] || 0) - (pb[i] || 0);
      if (d !== 0) return d < 0 ? -1 : 1;
    }
    return 0;
  }

  function describeBytes(bytes) {
    const mib = bytes / 1048576;
    return mib < 1024 ? `${Math.max(1, Math.round(mib))} MB` : `${(mib / 1024).toFixed(1)} GB`;
  }

  // "12 of 32 MB": both figures in the unit and precision of the larger one.
  function describeAmount(doneBytes, totalBytes) {
    const mib = totalBytes / 1048576;
    const [unit, divisor, digits] = mib >= 1024 ? ['GB', 1073741824, 1] : ['MB', 1048576, mib < 10 ? 1 : 0];
    const figure = (bytes) => (bytes / divisor).toFixed(digits);
    return `${figure(doneBytes)} of ${figure(totalBytes)} ${unit}`;
  }

  function describeSpeed(mibPerSecond) {
    return mibPerSecond >= 1 ? `${mibPerSecond.toFixed(1)} MB/s` : `${Math.max(1, Math.round(mibPerSecond * 1024))} KB/s`;
  }

  function describeTimeLeft(seconds) {
    if (seconds < 60) return 'less than a minute left';
    const minutes = Math.round(seconds / 60);
    if (minutes < 60) return `about ${minutes} min left`;
    const hours = Math.floor(minutes / 60);
    return minutes % 60 === 0 ? `about ${hours} h left` : `about ${hours} h ${minutes % 60} min left`;
  }

  /** What a job's progress line and bar show, from its stage progress (percent), speed (MiB/s)
      and the product's size in bytes. The bar and the percent text are made from one number. */
  function describeJob(job, size) {
    const raw = Number(job.progress);
    const fraction = Math.max(0, Math.min(100, Number.isFinite(raw) ? raw : 0)) / 100;
    const percent = Math.round(fraction * 100);
    const speed = Number(job.speed) > 0 ? Number(job.speed) : 0;
    // Installers and the wait for the disk report no measurable progress.
    const measurable = job.status !== 'Installing' && job.status !== 'Queuing for HD';
    const parts = [];
    if (measurable && size > 0) parts.push(describeAmount(size * fraction, size));
    if (measurable && !job.paused && speed > 0) {
      parts.push(describeSpeed(speed));
      if (size > 0 && fraction < 1) parts.push(describeTimeLeft(size * (1 - fraction) / (speed * 1048576)));
    }
    return {
      status: job.paused ? `Paused (${job.status})` : job.status,
      percent: measurable ? percent : null,
      details: parts.join(' · '),
    };
  }

  // ---- the router the application calls -------------------------------------------------------

  const noticeTexts = {
    installSuccess: (p) => `${p} installed`,
    uninstallSuccess: (p) => `${p} removed`,
    checkSuccess: (p) => `${p} verified: every file is intact`,
  };

  function productName(id) {
    const product = store.catalogue.find((p) => p.id === id);
    return product ? product.name : `Product ${id}`;
  }

  function showNotice(text, isError) {
    store.notices.push({ text, error: !!isError });
    const element = document.createElement('div');
    element.className = 'notice' + (isError ? ' error' : '');
    element.textContent = text;
    document.getElementById('notices').appendChild(element);
    setTimeout(() => element.remove(), isError ? 15000 : 8000);
  }

  function onNotify(payload) {
    const type = payload && payload.type;
    // A failed check names what a repair fetches again; any other end of the product's operations
    // makes that out of date.
    if (payload && payload.id_product !== undefined) {
      if (type === 'checkError' && Array.isArray(payload.damaged) && payload.damaged.length > 0) {
        store.damaged.set(payload.id_product, payload.damaged.map(String));
      } else {
        store.damaged.delete(payload.id_product);
      }
    }
    if (noticeTexts[type]) {
      showNotice(noticeTexts[type](productName(payload.id_product)), false);
    } else if (type === 'unknownError') {
      showNotice(payload.error, true);
    } else {
      const verb = { installError: 'could not be installed', uninstallError: 'could not be removed',
                     checkError: 'failed its check' }[type] || 'failed';
      showNotice(`${productName(payload.id_product)} ${verb}: ${payload.error}`, true);
    }
    refreshProducts();
  }

  function onDownloadData(jobs) {
    const previous = store.jobs;
    store.jobs = new Map((jobs || []).map((job) => [job.id_product, job]));
    for (const id of previous.keys()) {
      if (!store.jobs.has(id)) refreshProducts();
    }
    render();
  }

  window.VarnoClientRouter = {
    call(message) {
      const [name, payload] = message;
      if (name === 'notify') onNotify(payload);
      else if (name === 'setDownloadData') onDownloadData(payload);
    },
  };

  // ---- talking to the application --------------------------------------------------------------

  // The file entries go as the catalogue gives them, with their patches.
  function forApplication(product) {
    const { type, id, name, version, files } = product;
    return { type, id, name, version, files };
  }

  async function refreshProducts() {
    if (!inApplication || store.catalogue.length === 0) return;
    const states = await window.clientProducts(store.catalogue.map(forApplication));
    store.installed = new Map((states || []).map((s) => [s.id, s]));
    render();
  }

  const actions = {
    install: (p) => window.clientDownload(forApplication(p)),
    update: (p) => window.clientDownload(forApplication(p)),
    // The bank is installed at the offered version: the application fetches only what is damaged.
    repair: (p) => window.clientDownload(forApplication(p)),
    pause: (p) => window.clientPause(p.id),
    resume: (p) => window.clientResume(p.id),
    cancel: (p) => window.clientCancel(p.id),
    verify: (p) => window.clientVerify(forApplication(p)),
    delete: (p) => window.clientDelete(forApplication(p)),
  };

  // ---- rendering --------------------------------------------------------------------------------

  function stateOf(product) {
    const job = store.jobs.get(product.id);
    const found = store.installed.get(product.id);
    const installed = !!(found && found.installed);
    const newer = installed && compareVersions(product.version, found.version) > 0;
    // A bank on a drive that is not connected: installed, but nothing can be done with it now.
    const offline = installed && found.offline === true;
    return { job, installed, newer, offline, folder: offline ? found.folder || '' : '', version: found ? found.version : '0.0.0' };
  }

  // Sound banks are checked and deleted; applications are uninstalled by their own uninstaller and
  // have nothing to verify.
  function visibleActions(product, s) {
    if (s.job) return s.job.paused ? ['resume', 'cancel'] : ['pause', 'cancel'];
    if (!s.installed) return ['install'];
    if (s.offline) return [];
    const kept = product.type === 'sound' ? ['verify', 'delete'] : ['delete'];
    if (!s.newer && store.damaged.has(product.id)) return ['repair', ...kept];
    return s.newer ? ['update', ...kept] : kept;
  }

  /** The bytes an update downloads: the patches when every container has one from the installed
      version, else the whole product. */
  function updateSize(product, s) {
    const files = product.files || [];
    const patches = files.map((file) => (file.patches || []).find((patch) => patch.from === s.version));
    if (files.length > 0 && patches.every((patch) => patch)) {
      return patches.reduce((sum, patch) => sum + Number(patch.size || 0), 0);
    }
    return product.size || 0;
  }

  /** The bytes a repair fetches: what the damaged containers take, by the product's own sizes. */
  function repairSize(product) {
    const damaged = store.damaged.get(product.id) || [];
    return (product.files || []).filter((file) => damaged.includes(file.name))
      .reduce((sum, file) => sum + Number(file.size || 0), 0);
  }

  function stateText(product, s) {
    if (s.job) return '';
    if (!s.installed) return 'Not installed';
    const known = s.version && s.version !== '0.0.0';
    if (s.offline) return `Offline: in ${s.folder}, which is not connected` + (known ? ` (version ${s.version})` : '');
    if (s.newer) return known ? `Update available (installed ${s.version})` : 'Update available';
    return known ? `Installed, version ${s.version}` : 'Installed';
  }

  function renderCard(product) {
    let card = document.querySelector(`.card[data-product-id="${product.id}"]`);
    if (!card) {
      card = document.getElementById('card-template').content.firstElementChild.cloneNode(true);
      card.dataset.productId = product.id;
      card.dataset.type = product.type;
      card.querySelector('.name').textContent = product.name;
      // A screen reader names the card, its progress bar and (as their description) its buttons
      // after the product.
      const nameId = `product-${product.id}-name`;
      card.querySelector('.name').id = nameId;
      card.setAttribute('aria-labelledby', nameId);
      card.querySelector('.bar').setAttribute('aria-label', `${product.name} progress`);
      card.querySelector('.description').textContent = product.description || '';
      card.querySelector('.size').textContent = describeBytes(product.size || 0);
      card.querySelector('.offered').textContent = product.version;
      card.querySelector('button[data-action="delete"]').textContent = product.type === 'sound' ? 'Delete' : 'Uninstall';
      for (const button of card.querySelectorAll('button[data-action]')) {
        button.setAttribute('aria-describedby', nameId);
        button.addEventListener('click', () => {
          if (inApplication) actions[button.dataset.action](product);
        });
      }
      document.getElementById(product.type === 'sound' ? 'sound-banks' : 'applications').appendChild(card);
    }

    const s = stateOf(product);
    const stateElement = card.querySelector('.state');
    stateElement.textContent = stateText(product, s);
    stateElement.className = 'state' + (s.offline ? ' offline' : s.installed ? (s.newer ? ' update' : ' installed') : '');

    const progress = card.querySelector('.progress');
    progress.hidden = !s.job;
    if (s.job) {
      // An update by patches downloads the patches, not the whole bank; a repair only what is damaged.
      const size = s.newer ? updateSize(product, s) : store.damaged.has(product.id) ? repairSize(product) : product.size || 0;
      const shown = describeJob(s.job, size);
      const bar = card.querySelector('.bar');
      bar.classList.toggle('indeterminate', shown.percent === null);
      if (shown.percent === null) bar.removeAttribute('aria-valuenow');
      else bar.setAttribute('aria-valuenow', String(shown.percent));
      bar.setAttribute('aria-valuetext', shown.percent === null ? shown.status : `${shown.status}, ${shown.percent} %`);
      card.querySelector('.fill').style.width = shown.percent === null ? '' : `${shown.percent}%`;
      card.querySelector('.status').textContent = shown.status;
      card.querySelector('.percent').textContent = shown.percent === null ? '' : `${shown.percent} %`;
      card.querySelector('.details').textContent = shown.details;
      // The application says so while the download waits for a network, or for leave to use a
      // metered one.
      const waiting = card.querySelector('.waiting');
      waiting.hidden = !s.job.waiting;
      waiting.textContent = s.job.waiting || '';
    }
    card.dataset.state = s.job ? (s.job.paused ? 'paused' : 'working') : s.offline ? 'offline' : s.installed ? 'installed' : 'available';

    if (s.newer) card.querySelector('button[data-action="update"]').textContent = `Update (${describeBytes(updateSize(product, s))})`;
    if (store.damaged.has(product.id)) card.querySelector('button[data-action="repair"]').textContent = `Repair (${describeBytes(repairSize(product))})`;

    const shown = visibleActions(product, s);
    for (const button of card.querySelectorAll('button[data-action]')) {
      button.hidden = !shown.includes(button.dataset.action);
    }
    keepFocusIn(card);
  }

  // A button that hides itself once pressed (Install gives way to Pause, Pause to Resume) would
  // leave the keyboard's focus nowhere: it goes to the card's first button that is offered now.
  let lastFocusedCard = null;
  document.addEventListener('focusin', (event) => {
    lastFocusedCard = event.target.closest ? event.target.closest('.card') : null;
  });

  function keepFocusIn(card) {
    const focused = document.activeElement;
    const lost = !focused || focused === document.body || (card.contains(focused) && focused.hidden);
    if (!lost || lastFocusedCard !== card) return;
    const next = [...card.querySelectorAll('button[data-action]')].find((b) => !b.hidden);
    if (next) next.focus();
  }

  function render() {
    for (const product of store.catalogue) renderCard(product);
  }

  // ---- account ----------------------------------------------------------------------------------

  function showAccount(account) {
    store.account = account;
    document.getElementById('login-form').hidden = !!account;
    document.getElementById('signed-in').hidden = !account;
    document.getElementById('account-name').textContent = account ? account.name : '';
  }

  /** After signing in or out the form or the button just used is hidden: the keyboard's focus
      moves to what took its place. */
  function focusAccount() {
    document.getElementById(store.account ? 'sign-out-button' : 'login-user').focus();
  }

  async function signOut() {
    if (inApplication) await window.clientLogin('');
    // The token the application opened the page with must not sign the user in again on a reload.
    const address = new URL(window.location.href);
    if (address.searchParams.has('token')) {
      address.searchParams.delete('token');
      window.history.replaceState(null, '', address);
    }
    showAccount(null);
    focusAccount();
  }

  async function signIn(event) {
    event.preventDefault();
    const response = await fetch('api/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ user: document.getElementById('login-user').value,
                             password: document.getElementById('login-password').value }),
    });
    if (!response.ok) {
      showNotice('Wrong user name or password', true);
      return;
    }
    const account = await response.json();
    if (inApplication) await window.clientLogin(account.token);
    showAccount(account);
    focusAccount();
  }

  async function restoreAccount() {
    const token = new URLSearchParams(window.location.search).get('token');
    if (!token) return;
    const response = await fetch(`api/account?token=${encodeURIComponent(token)}`);
    if (response.ok) showAccount(await response.json());
  }

  // ---- start ------------------------------------------------------------------------------------

  async function start() {
    document.getElementById('login-form').addEventListener('submit', signIn);
    document.getElementById('sign-out-button').addEventListener('click', () => {
      signOut().catch((error) => showNotice(`Could not sign out: ${error}`, true));
    });
    const preferences = document.getElementById('preferences-button');
    preferences.hidden = !inApplication;
    preferences.addEventListener('click', () => window.clientPreferences());
    document.getElementById('outside-notice').hidden = inApplication;

    await restoreAccount();
    const response = await fetch('api/catalogue');
    store.catalogue = (await response.json()).products;
    render();
    await refreshProducts();
    document.body.dataset.ready = 'true';
  }

  start().catch((error) => {
    showNotice(`The store could not load: ${error}`, true);
    console.error(`store: ${error}`);
  });
})();
