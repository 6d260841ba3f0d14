// The picker page's views: thin React components over the geometry. They
// render the host's state and report every change back as an event; the only
// state of their own is the drag in progress. React and ReactDOM are the
// globals of their browser builds, which come first in the page's script.
import {
  HANDLE_SIZE,
  PRESETS,
  TOOLBAR_HEIGHT,
  TOOLBAR_WIDTH,
  dragRect,
  fitToPreset,
  matchingPreset,
  regionOnPage,
  sizeFieldValues,
  toolbarPosition,
  typedSizeRect,
  unitFactor,
  updateRegionEvent,
  windowRecord,
} from "./geometry.mjs";

const h = React.createElement;
const { useCallback, useEffect, useMemo, useRef, useState } = React;

const send = (event) => window.sendEvent(event);
const pageSize = () => ({ W: window.innerWidth, H: window.innerHeight });
const px = (value) => `${value}px`;
const box = (rect) => ({ position: "absolute", left: px(rect.x), top: px(rect.y), width: px(rect.width), height: px(rect.height) });
const regionKey = (rect) => (rect ? `${rect.x}-${rect.y}-${rect.width}-${rect.height}` : "none");

function Dimming({ region, record }) {
  if (!region) return h("div", { className: "dark-background", style: { position: "absolute", inset: 0 } });
  const W = record.width;
  const H = record.height;
  const right = region.x + region.width;
  const bottom = region.y + region.height;
  const strips = [
    { x: 0, y: 0, width: Math.max(0, region.x), height: H },
    { x: right, y: 0, width: Math.max(0, W - right), height: H },
    { x: region.x, y: 0, width: region.width, height: Math.max(0, region.y) },
    { x: region.x, y: bottom, width: region.width, height: Math.max(0, H - bottom) },
  ];
  return h(
    React.Fragment,
    null,
    strips.map((strip, i) => h("div", { key: i, className: "dark-background", style: box(strip) }))
  );
}

const KNOB = { width: px(HANDLE_SIZE), height: px(HANDLE_SIZE) };
const CORNERS = [
  { anchor: "top-left", style: { left: "-6px", top: "-6px", cursor: "nwse-resize" } },
  { anchor: "top-right", style: { right: "-6px", top: "-6px", cursor: "nesw-resize" } },
  { anchor: "bottom-left", style: { left: "-6px", bottom: "-6px", cursor: "nesw-resize" } },
  { anchor: "bottom-right", style: { right: "-6px", bottom: "-6px", cursor: "nwse-resize" } },
];
const EDGES = [
  { anchor: "top", style: { top: "-5px", left: "5px", width: "calc(100% - 10px)", height: px(HANDLE_SIZE), cursor: "ns-resize" } },
  { anchor: "bottom", style: { bottom: "-5px", left: "5px", width: "calc(100% - 10px)", height: px(HANDLE_SIZE), cursor: "ns-resize" } },
  { anchor: "left", style: { left: "-5px", top: "5px", height: "calc(100% - 10px)", width: px(HANDLE_SIZE), cursor: "ew-resize" } },
  { anchor: "right", style: { right: "-5px", top: "5px", height: "calc(100% - 10px)", width: px(HANDLE_SIZE), cursor: "ew-resize" } },
];

function RegionFrame({ region, onMoveStart, onResizeStart }) {
  const handle = (anchor) => (event) => {
    event.stopPropagation();
    onResizeStart(anchor, event);
  };
  return h(
    "div",
    { className: "region-frame", style: { ...box(region), cursor: "grab" }, onMouseDown: onMoveStart },
    h("div", { className: "center-line-horizontal" }),
    h("div", { className: "center-line-vertical" }),
    CORNERS.map((c) => h("div", { key: c.anchor, className: "knob", style: { ...KNOB, ...c.style }, onMouseDown: handle(c.anchor) })),
    EDGES.map((e) =>
      h(
        "div",
        { key: e.anchor, className: "edge", style: e.style, onMouseDown: handle(e.anchor) },
        h("div", { className: "knob edge-knob", style: KNOB })
      )
    )
  );
}

function SizeField({ value, onCommit, inputRef }) {
  return h("input", {
    ref: inputRef,
    className: "toolbar-input",
    defaultValue: String(value),
    key: String(value),
    onClick: (event) => event.target.select(),
    onBlur: onCommit,
    onKeyDown: (event) => {
      event.stopPropagation();
      if (event.key === "Enter") onCommit();
      if (event.key === "Escape") send({ kind: "Cancel" });
    },
  });
}

function Toolbar({ region, record, lock }) {
  const { W, H } = pageSize();
  const factor = unitFactor(window.UNIT_MODE, window.devicePixelRatio);
  const shown = useMemo(() => sizeFieldValues(region, factor), [region.width, region.height, factor]);
  const widthRef = useRef(null);
  const heightRef = useRef(null);
  const commit = useCallback(() => {
    if (!widthRef.current || !heightRef.current) return;
    const rect = typedSizeRect(region, widthRef.current.value, heightRef.current.value, shown, factor, W, H);
    if (rect) send(updateRegionEvent(rect, record));
  }, [region, shown, factor, record, W, H]);
  const preset = matchingPreset(lock);
  const choose = (event) => {
    const value = event.target.value;
    const chosen = PRESETS.find((p) => p.id === value);
    if (chosen) {
      send(updateRegionEvent(fitToPreset(region, chosen.ratio, W, H), record));
      send({ kind: "UpdateRegionAspectRatioLock", aspect_ratio_lock: chosen.ratio });
    } else if (value === "custom") {
      send({ kind: "UpdateRegionAspectRatioLock", aspect_ratio_lock: null });
    }
  };
  const at = toolbarPosition(region, W, H);
  return h(
    "div",
    {
      className: "toolbar",
      style: { position: "absolute", left: px(at.x), top: px(at.y), width: px(TOOLBAR_WIDTH), height: px(TOOLBAR_HEIGHT) },
      onMouseDown: (event) => event.stopPropagation(),
    },
    h(
      "div",
      { className: "toolbar-group" },
      h(SizeField, { value: shown.width, onCommit: commit, inputRef: widthRef }),
      h("span", { className: "toolbar-cross" }, "\u00d7"),
      h(SizeField, { value: shown.height, onCommit: commit, inputRef: heightRef })
    ),
    h(
      "select",
      { className: "toolbar-select", value: preset ? preset.id : "", onChange: choose },
      h("option", { value: "", disabled: true }, "Presets"),
      preset ? h("option", { value: "custom" }, "Custom") : null,
      PRESETS.map((p) => h("option", { key: p.id, value: p.id }, p.label))
    ),
    h(
      "div",
      { className: "toolbar-group" },
      h("button", { className: "toolbar-button", onClick: () => send({ kind: "Cancel" }) }, "Cancel"),
      h("button", { className: "toolbar-button toolbar-button-primary", onClick: () => send({ kind: "Confirm" }) }, "OK")
    )
  );
}

function DragGuide() {
  return h(
    "div",
    { className: "drag-guide-outer-container" },
    h(
      "div",
      { className: "drag-guide-container" },
      h("div", { className: "drag-guide-title" }, "Drag the region you want to record"),
      h("div", { className: "drag-guide-subtitle" }, "Or press Escape to cancel."),
      h(
        "div",
        { className: "drag-guide-demo" },
        h("div", { className: "selection-area" }),
        h("div", { className: "click-effect" }),
        h("div", { className: "cursor" })
      )
    )
  );
}

function RegionEditor({ state, record }) {
  const stored = regionOnPage(state, window.WINDOW_ID);
  const lock = state.region_aspect_ratio_lock;
  const [drag, setDrag] = useState(null);
  const storedKey = regionKey(stored);

  // A new region from the host ends whatever drag was going on.
  useEffect(() => setDrag(null), [storedKey]);

  useEffect(() => {
    if (!drag) return undefined;
    const move = (event) => setDrag((d) => d && { ...d, current: { x: event.clientX, y: event.clientY } });
    const release = (event) => {
      const { W, H } = pageSize();
      const final = dragRect({ ...drag, current: { x: event.clientX, y: event.clientY } }, lock, W, H, true);
      setDrag(null);
      if (final) send(updateRegionEvent(final, record));
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", release);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", release);
    };
  }, [drag, lock, record]);

  const point = (event) => ({ x: event.clientX, y: event.clientY });
  const { W, H } = pageSize();
  const region = drag ? dragRect(drag, lock, W, H, false) : stored;
  const creating = drag && drag.type === "CreateRegion";

  return h(
    "div",
    { className: "region-editor", style: { position: "absolute", inset: 0 } },
    h(
      "div",
      {
        className: "backdrop",
        style: { position: "absolute", inset: 0, cursor: "crosshair", zIndex: creating ? 3 : 1 },
        onMouseDown: (event) => setDrag({ type: "CreateRegion", origin: point(event), current: point(event) }),
      },
      region ? null : h(DragGuide)
    ),
    h("div", { style: { position: "absolute", inset: 0, zIndex: 0, pointerEvents: "none" } }, h(Dimming, { region, record })),
    region
      ? h(
          "div",
          { style: { position: "absolute", inset: 0, zIndex: 2, pointerEvents: "none" } },
          h(
            "div",
            { style: { pointerEvents: "auto" } },
            h(RegionFrame, {
              region,
              onMoveStart: (event) => setDrag({ type: "MoveRegion", origin: point(event), current: point(event), start: region }),
              onResizeStart: (anchor, event) =>
                setDrag({ type: "ResizeRegion", anchor, origin: point(event), current: point(event), start: region }),
            })
          )
        )
      : null,
    region ? h("div", { style: { position: "absolute", left: 0, top: 0, zIndex: 4 } }, h(Toolbar, { region, record, lock })) : null
  );
}

function Root() {
  const [state, setState] = useState(null);
  useEffect(() => {
    const listener = (next) => setState(next);
    window.stateManager.addStateListener(listener);
    return () => window.stateManager.removeStateListener(listener);
  }, []);
  useEffect(() => {
    const keydown = (event) => {
      if (event.key === "Escape") send({ kind: "Cancel" });
      else if (event.key === "Enter") send({ kind: "Confirm" });
    };
    window.addEventListener("keydown", keydown);
    return () => window.removeEventListener("keydown", keydown);
  }, []);
  const record = windowRecord(state, window.WINDOW_ID);
  if (state && state.mode.kind === "Region" && record) return h(RegionEditor, { state, record });
  return h("div", { className: "dark-background loading" }, "Loading...");
}

class ErrorBoundary extends React.Component {
  constructor(props) {
    super(props);
    this.state = { failed: false };
  }
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error) {
    send({ kind: "Error", error: String(error) });
  }
  render() {
    return this.state.failed ? null : this.props.children;
  }
}

export function mount() {
  ReactDOM.createRoot(document.getElementById("root")).render(h(ErrorBoundary, null, h(Root)));
}
