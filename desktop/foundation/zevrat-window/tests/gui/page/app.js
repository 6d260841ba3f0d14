// The test page: it reports what it sees back to the host as "test" messages,
// and exposes a few helpers the tests call.
function report(what, value) {
  window.ipc.postMessage(JSON.stringify({ type: "test", what, value }));
}

// Forwards reach a listener; the first listener also receives what was queued.
window.zevratTest = {
  received: [],
  listen() {
    window.zevrat.ipc.addMessageListener((message) => report("first-listener", message));
  },
  listenAgain() {
    window.zevrat.ipc.addMessageListener((message) => report("second-listener", message));
  },
  async fetchReport(url) {
    try {
      const response = await fetch(url);
      report("fetch", {
        status: response.status,
        type: response.headers.get("Content-Type"),
        acao: response.headers.get("Access-Control-Allow-Origin"),
        body: await response.text(),
      });
    } catch (error) {
      report("fetch", { error: String(error) });
    }
  },
};

report("loaded", {
  platform: window.zevrat.platform,
  root: window.zevrat.root,
  version: window.zevrat.version,
  executionScope: window.zevrat.executionScope,
  initialTheme: window.zevrat.initialTheme,
  href: location.href,
});
