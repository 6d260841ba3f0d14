// The page's door to the native host, run at the start of every document of a
// window before any script of the page. The host fills the five placeholders
// per window; `window.ipc.postMessage` is installed before this script runs.
const ZEVRAT_PLATFORM = "###PLATFORM###";
const ZEVRAT_EXECUTION_SCOPE = "###EXECUTION_SCOPE###";
const ZEVRAT_ROOT = "###ROOT###";
const ZEVRAT_VERSION = "###VERSION###";
const ZEVRAT_INITIAL_THEME = "###INITIAL_THEME###";

const LOW_REFRESH_INTERVAL = 50;
const HIGH_REFRESH_INTERVAL = 8;

class ZevratIPCManager {
  constructor() {
    this.listeners = [];
    this.queuedIncomingMessages = [];
  }

  send(message) {
    window.ipc.postMessage(JSON.stringify({ type: "ipc", message }));
  }

  // Called by the host with each event; events that come before the first
  // listener wait for it.
  forward(message) {
    if (this.listeners.length === 0) {
      this.queuedIncomingMessages.push(message);
      return;
    }
    for (const listener of this.listeners) {
      listener(message);
    }
  }

  addMessageListener(callback) {
    if (this.queuedIncomingMessages.length > 0) {
      console.log("Zevrat IPC RPC: sending queued incoming messages to listeners");
      const queued = this.queuedIncomingMessages;
      this.queuedIncomingMessages = [];
      for (const message of queued) {
        callback(message);
      }
    }
    this.listeners.push(callback);
  }

  removeMessageListener(callback) {
    this.listeners = this.listeners.filter((listener) => listener !== callback);
  }
}

class ZevratControlManager {
  send(message) {
    window.ipc.postMessage(JSON.stringify({ type: "control", message }));
  }
}

// Measures the elements under which the host draws frame channels and tells
// the host when a rectangle or the viewport changed: every 50 ms, every 8 ms
// for the 100 ms after a change.
class ZevratViewManager {
  constructor(controlManager) {
    this.controlManager = controlManager;
    this.views = {};
    this.lastViewPositions = {};
    this.lastScreenSize = {};
    this.viewUpdateInterval = null;
    this.lastChangeTime = 0;
    this.period = LOW_REFRESH_INTERVAL;
    this.onResize = () => this.check();
  }

  register(channel, element) {
    if (Object.keys(this.views).length === 0) {
      this.start(LOW_REFRESH_INTERVAL);
    }
    this.views[channel] = element;
  }

  unregister(channel) {
    delete this.views[channel];
  }

  start(period = LOW_REFRESH_INTERVAL) {
    if (this.viewUpdateInterval !== null) {
      this.stop();
    }
    this.period = period;
    window.addEventListener("resize", this.onResize);
    this.viewUpdateInterval = setInterval(() => this.tick(), period);
  }

  tick() {
    if (this.check()) {
      this.lastChangeTime = Date.now();
    }
    if (Object.keys(this.views).length === 0) {
      this.stop();
      return;
    }
    const fast = Date.now() - this.lastChangeTime < 100;
    if (fast && this.period === LOW_REFRESH_INTERVAL) {
      this.start(HIGH_REFRESH_INTERVAL);
    } else if (!fast && this.period === HIGH_REFRESH_INTERVAL) {
      this.start(LOW_REFRESH_INTERVAL);
    }
  }

  check() {
    const channels = Object.keys(this.views);
    const rects = {};
    for (const channel of channels) {
      const rect = this.views[channel].getBoundingClientRect();
      rects[channel] = { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
    }
    const screen = { width: window.innerWidth, height: window.innerHeight };
    const remembered = this.lastViewPositions;
    const unchanged =
      channels.length === Object.keys(remembered).length &&
      channels.every((channel) => {
        const a = rects[channel];
        const b = remembered[channel];
        return b !== undefined && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
      }) &&
      screen.width === this.lastScreenSize.width &&
      screen.height === this.lastScreenSize.height;
    if (unchanged) {
      return false;
    }
    this.controlManager.send({
      type: "update-framebuffer-views",
      updates: channels.map((channel) => ({
        channel,
        x: Math.floor(rects[channel].x),
        y: Math.floor(rects[channel].y),
        width: Math.floor(rects[channel].width),
        height: Math.floor(rects[channel].height),
      })),
    });
    this.lastViewPositions = rects;
    this.lastScreenSize = screen;
    return true;
  }

  stop() {
    window.removeEventListener("resize", this.onResize);
    clearInterval(this.viewUpdateInterval);
    this.viewUpdateInterval = null;
  }
}

// A press of the main button on a drag region moves the window (one click)
// or toggles its maximized state (two clicks).
class ZevratDragManager {
  constructor(controlManager) {
    this.controlManager = controlManager;
    this.onMouseDown = (event) => {
      if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) {
        return;
      }
      event.preventDefault();
      event.stopImmediatePropagation();
      this.controlManager.send({ type: event.detail === 2 ? "toggle-maximize" : "start-dragging" });
    };
    this.onMouseUp = () => {};
  }

  register(element) {
    element.addEventListener("mousedown", this.onMouseDown);
    element.addEventListener("mouseup", this.onMouseUp);
  }

  unregister(element) {
    element.removeEventListener("mousedown", this.onMouseDown);
    element.removeEventListener("mouseup", this.onMouseUp);
  }
}

class ZevratResourceManager {
  getUrl(tag, parts, params) {
    if (!tag) {
      throw new Error("Tag is required");
    }
    const list = Array.isArray(parts) ? parts : [parts];
    const path = list.map((part) => encodeURIComponent(part)).join("/");
    const query = params !== undefined && params !== null ? new URLSearchParams(params).toString() : "";
    return `zevrat://resource/${tag}/${path}?${query}`;
  }
}

// Key releases with a modifier held become menu shortcuts for the host.
class ZevratShortcutManager {
  constructor(controlManager) {
    this.controlManager = controlManager;
  }

  register() {
    window.addEventListener("keyup", (event) => {
      if (!event.ctrlKey && !event.shiftKey && !event.metaKey && !event.altKey) {
        return;
      }
      this.controlManager.send({
        type: "shortcut",
        ctrl: event.ctrlKey,
        shift: event.shiftKey,
        meta: event.metaKey,
        alt: event.altKey,
        code: event.code,
      });
      event.preventDefault();
      event.stopPropagation();
    });
  }
}

// Sizes the window to a page element, within limits.
class ZevratWindowManager {
  constructor(controlManager) {
    this.controlManager = controlManager;
    this.fitContainer = null;
    this.options = null;
    this.resizeObserver = new ResizeObserver((entries) => this.handleResize(entries));
  }

  registerFitContainer(element, options) {
    if (this.fitContainer !== null) {
      this.unregisterFitContainer(this.fitContainer);
    }
    this.fitContainer = element;
    this.options = options;
    this.resizeObserver.observe(element);
  }

  unregisterFitContainer(element) {
    this.fitContainer = null;
    this.resizeObserver.unobserve(element);
  }

  handleResize(entries) {
    const entry = entries[0];
    if (!entry) {
      return;
    }
    const box = Array.isArray(entry.contentBoxSize) ? entry.contentBoxSize[0] : entry.contentBoxSize;
    const width = box ? box.inlineSize : entry.contentRect.width;
    const height = box ? box.blockSize : entry.contentRect.height;
    const options = this.options || {};
    const maxWidth = options.maxWidth || 500;
    const maxHeight = options.maxHeight || 800;
    const clippedWidth = Math.min(width, maxWidth);
    const clippedHeight = Math.min(height, maxHeight);
    console.log("ZevratWindowManager: fit container resized", width, height);
    if (clippedWidth > 20 && clippedHeight > 20) {
      this.setSize(clippedWidth, clippedHeight);
    }
  }

  setMinSize(width, height) {
    this.controlManager.send({ type: "set-min-size", width: Math.round(width), height: Math.round(height) });
  }

  setSize(width, height) {
    this.controlManager.send({ type: "set-size", width: Math.round(width), height: Math.round(height) });
  }
}

class Zevrat {
  constructor() {
    this.ipc = new ZevratIPCManager();
    this.control = new ZevratControlManager();
    this.view = new ZevratViewManager(this.control);
    this.drag = new ZevratDragManager(this.control);
    this.resource = new ZevratResourceManager();
    this.shortcut = new ZevratShortcutManager(this.control);
    this.window = new ZevratWindowManager(this.control);
    this.platform = ZEVRAT_PLATFORM;
    this.root = ZEVRAT_ROOT;
    this.executionScope = ZEVRAT_EXECUTION_SCOPE;
    this.version = ZEVRAT_VERSION;
    this.initialTheme = ZEVRAT_INITIAL_THEME;
  }
}

window.zevrat = new Zevrat();
