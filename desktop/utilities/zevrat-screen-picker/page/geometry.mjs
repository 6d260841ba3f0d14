// The picker page's geometry, without the DOM: the rectangle a drag makes,
// where the toolbar goes, how a preset fits the region, and the size fields.
// Rectangles are {x, y, width, height} in page pixels of this window; W and H
// are the page's inner size.

export const MIN_SIDE = 100;
export const TOOLBAR_WIDTH = 440;
export const TOOLBAR_HEIGHT = 56;
export const TOOLBAR_GAP = 12;
export const HANDLE_SIZE = 10;
export const PRESET_TOLERANCE = 0.00001;

export const PRESETS = [
  { id: "16:9", label: "16:9 (Landscape)", ratio: 16 / 9 },
  { id: "9:16", label: "9:16 (Portrait)", ratio: 9 / 16 },
  { id: "1:1", label: "1:1 (Square)", ratio: 1 },
  { id: "4:3", label: "4:3", ratio: 4 / 3 },
  { id: "3:4", label: "3:4", ratio: 3 / 4 },
];

const clamp = (value, low, high) => Math.min(Math.max(value, low), high);

// A lock is a ratio; none (null or undefined) leaves the region free.
const locked = (lock) => typeof lock === "number" && Number.isFinite(lock) && lock > 0;

// Keeps w / h at the lock by shrinking the side that is too long.
function fitLock(rect, lock) {
  if (!locked(lock)) return rect;
  let { width, height } = rect;
  if (width / height > lock) width = height * lock;
  else if (width / height < lock) height = width / lock;
  return { ...rect, width, height };
}

// Drawing a new region from `origin` to `current`; `final` on release, when
// the minimum applies (after the fit, so a click near an edge reaches past it).
export function createRect(origin, current, lock, W, H, final) {
  let x = Math.min(origin.x, current.x);
  let y = Math.min(origin.y, current.y);
  let width = Math.abs(current.x - origin.x);
  let height = Math.abs(current.y - origin.y);
  if (locked(lock)) {
    if (width / height > lock) {
      width = height * lock;
      if (current.x < origin.x) x = origin.x - width;
    } else {
      height = width / lock;
      if (current.y < origin.y) y = origin.y - height;
    }
  }
  x = clamp(x, 0, W);
  y = clamp(y, 0, H);
  width = Math.min(width, W - x);
  height = Math.min(height, H - y);
  if (!final) return { x, y, width, height };
  return fitLock({ x, y, width: Math.max(MIN_SIDE, width), height: Math.max(MIN_SIDE, height) }, lock);
}

// Moving `start` by the mouse offset; it stops at the page's edges and never
// shrinks below the minimum. The lock plays no part.
export function moveRect(start, origin, current, W, H) {
  const dx = current.x - origin.x;
  const dy = current.y - origin.y;
  const x = Math.min(W - start.width, Math.max(0, start.x + dx));
  const y = Math.min(H - start.height, Math.max(0, start.y + dy));
  return {
    x,
    y,
    width: Math.max(MIN_SIDE, Math.min(start.width, W - x)),
    height: Math.max(MIN_SIDE, Math.min(start.height, H - y)),
  };
}

// Resizing `start` by the handle `anchor` ("left", "top-right", ...): a side
// dragged past the opposite one stops there, the minimum and the lock hold
// throughout.
export function resizeRect(anchor, start, origin, current, lock, W, H) {
  const dx = current.x - origin.x;
  const dy = current.y - origin.y;
  let { x, y, width, height } = start;
  const left = anchor.includes("left");
  const right = anchor.includes("right");
  const top = anchor.includes("top");
  const bottom = anchor.includes("bottom");
  if (left) {
    width = Math.max(0, start.width - dx);
    x = Math.min(start.x + start.width, start.x + dx);
  }
  if (right) width = Math.max(0, start.width + dx);
  if (top) {
    height = Math.max(0, start.height - dy);
    y = Math.min(start.y + start.height, start.y + dy);
  }
  if (bottom) height = Math.max(0, start.height + dy);
  if (locked(lock)) {
    if (left || right) {
      height = width / lock;
      if (top) y = start.y + start.height - height;
    } else {
      width = height * lock;
    }
  }
  x = clamp(x, 0, W);
  y = clamp(y, 0, H);
  width = Math.max(MIN_SIDE, Math.min(width, W - x));
  height = Math.max(MIN_SIDE, Math.min(height, H - y));
  return fitLock({ x, y, width, height }, lock);
}

// The rectangle of a drag in progress ({type, origin, current, start,
// anchor}), final on release.
export function dragRect(drag, lock, W, H, final) {
  switch (drag.type) {
    case "CreateRegion":
      return createRect(drag.origin, drag.current, lock, W, H, final);
    case "MoveRegion":
      return moveRect(drag.start, drag.origin, drag.current, W, H);
    case "ResizeRegion":
      return resizeRect(drag.anchor, drag.start, drag.origin, drag.current, lock, W, H);
    default:
      return null;
  }
}

// The toolbar's corner for a region: below it, else above, else right, else
// left, else inside; always kept on the page.
export function toolbarPosition(rect, W, H) {
  let x = rect.x + (rect.width - TOOLBAR_WIDTH) / 2;
  let y = rect.y + rect.height + TOOLBAR_GAP;
  if (y + TOOLBAR_HEIGHT > H) {
    if (rect.y - TOOLBAR_HEIGHT - TOOLBAR_GAP >= 0) {
      y = rect.y - TOOLBAR_HEIGHT - TOOLBAR_GAP;
    } else {
      const side = rect.y + (rect.height - TOOLBAR_HEIGHT) / 2;
      if (rect.x + rect.width + TOOLBAR_GAP + TOOLBAR_WIDTH <= W) {
        x = rect.x + rect.width + TOOLBAR_GAP;
        y = side;
      } else if (rect.x - TOOLBAR_WIDTH - TOOLBAR_GAP >= 0) {
        x = rect.x - TOOLBAR_WIDTH - TOOLBAR_GAP;
        y = side;
      } else {
        x = rect.x + (rect.width - TOOLBAR_WIDTH) / 2;
        y = side;
      }
    }
  }
  return { x: clamp(x, 0, W - TOOLBAR_WIDTH), y: clamp(y, 0, H - TOOLBAR_HEIGHT) };
}

// The region fitted to a newly chosen lock, kept on the page.
export function fitToPreset(rect, lock, W, H) {
  let w = rect.width;
  let h = rect.height;
  if (w >= h) h = w / lock;
  else w = h * lock;
  if (w < MIN_SIDE) {
    w = MIN_SIDE;
    h = MIN_SIDE / lock;
  }
  if (h < MIN_SIDE) {
    h = MIN_SIDE;
    w = MIN_SIDE * lock;
  }
  if (w > W - rect.x) {
    w = W - rect.x;
    h = w / lock;
  }
  if (h > H - rect.y) {
    h = H - rect.y;
    w = h * lock;
  }
  let x = rect.x;
  let y = rect.y;
  let moved = false;
  if (x + w > W) {
    x = W - w;
    moved = true;
  }
  if (y + h > H) {
    y = H - h;
    moved = true;
  }
  if (moved) {
    x = Math.max(0, x);
    y = Math.max(0, y);
  }
  return { x, y, width: w, height: h };
}

// The preset the lock matches, or null.
export function matchingPreset(lock) {
  if (!locked(lock)) return null;
  return PRESETS.find((preset) => Math.abs(preset.ratio - lock) < PRESET_TOLERANCE) ?? null;
}

// Page pixels per unit shown in the size fields.
export function unitFactor(unitMode, devicePixelRatio) {
  return unitMode === "physical" ? devicePixelRatio || 1 : 1;
}

// What the size fields show for a region.
export function sizeFieldValues(rect, factor) {
  return { width: Math.round(rect.width * factor), height: Math.round(rect.height * factor) };
}

// The region after typed sizes, or null when they are what was shown. The
// lock is not applied to typed sizes.
export function typedSizeRect(rect, typedWidth, typedHeight, shown, factor, W, H) {
  const width = parseInt(typedWidth, 10);
  const height = parseInt(typedHeight, 10);
  if (width === shown.width && height === shown.height) return null;
  const w = clamp(width / factor, MIN_SIDE, W);
  const h = clamp(height / factor, MIN_SIDE, H);
  return { x: clamp(rect.x, 0, W - w), y: clamp(rect.y, 0, H - h), width: w, height: h };
}

// The region this window shows in page coordinates: the state's region when
// it lies on this window.
export function regionOnPage(state, windowId) {
  const record = windowRecord(state, windowId);
  const region = state && state.current_region;
  if (!record || !region || region.window_id !== windowId) return null;
  return { x: region.x - record.x, y: region.y - record.y, width: region.width, height: region.height };
}

export function windowRecord(state, windowId) {
  return (state && state.windows.find((w) => w.id === windowId)) || null;
}

// The UpdateRegion event for a page rectangle of this window.
export function updateRegionEvent(rect, record) {
  return {
    kind: "UpdateRegion",
    region: {
      window_id: record.id,
      x: Math.round(rect.x + record.x),
      y: Math.round(rect.y + record.y),
      width: Math.round(rect.width),
      height: Math.round(rect.height),
    },
  };
}
