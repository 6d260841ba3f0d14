// Runs before the page's own script in every document of a picker window:
// this window's number and unit mode, the state manager the host pushes to,
// and the page's way of posting an event.
(function () {
/*STATE_MANAGER*/
  window.WINDOW_ID = parseInt("###WINDOW_ID###");
  window.UNIT_MODE = "###UNIT_MODE###";
  window.stateManager = new ScreenPickerStateManager();
  window.sendEvent = function (event) {
    window.ipc.postMessage(JSON.stringify(event));
  };
})();
