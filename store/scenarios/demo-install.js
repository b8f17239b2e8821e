// Demo scenario: a few seconds after the catalogue shows, install the first sound bank, as a user
// would by clicking its Install button.
'use strict';
(function () {
  function whenReady(then) {
    if (document.body && document.body.dataset.ready === 'true') then();
    else setTimeout(() => whenReady(then), 200);
  }
  whenReady(() => setTimeout(() => {
    const button = document.querySelector('#sound-banks .card button[data-action="install"]:not([hidden])');
    if (button) button.click();
  }, 6000));
})();
