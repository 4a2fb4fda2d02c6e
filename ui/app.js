'use strict';
// Placeholder page: lists the readers and logs the trace, through the injected bridge.
(() => {
  const { invoke, listen } = window.__PAVON7__;
  const log = (text) => {
    document.getElementById('log').textContent += text + '\n';
  };
  listen('apdu', (event) => log(event.payload));
  document.getElementById('readers').addEventListener('click', () => {
    invoke('readers').then((list) => log(JSON.stringify(list)), (error) => log(error));
  });
})();
