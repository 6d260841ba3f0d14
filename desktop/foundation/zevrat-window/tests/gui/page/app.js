// The test page. Under the page tests (root "page-test") it reports what it
// sees back to the host as "test" messages and exposes a few helpers the tests
// call; as an application page it only answers the host's first event.
const underPageTest = window.zevrat.root === "page-test";
function report(what, value) {
  if (underPageTest) {
    window.ipc.postMessage(JSON.stringify({ type: "test", what, value }));
  }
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

// As an application page the first event the host forwards is answered with a
// tracking command, and the host draws the channel "test" under the hole. The
// page tests add their own listeners and views instead.
if (!underPageTest) {
  window.zevrat.view.register("test", document.getElementById("hole"));
  let answered = false;
  window.zevrat.ipc.addMessageListener(() => {
    if (!answered) {
      answered = true;
      window.zevrat.ipc.send({ kind: { kind: "request.event.track", name: "test_page_ready" } });
    }
  });
}

report("loaded", {
  platform: window.zevrat.platform,
  root: window.zevrat.root,
  version: window.zevrat.version,
  executionScope: window.zevrat.executionScope,
  initialTheme: window.zevrat.initialTheme,
  href: location.href,
});
