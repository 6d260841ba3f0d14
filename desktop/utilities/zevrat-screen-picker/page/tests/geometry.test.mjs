// The page's geometry: drags, the minimum, the lock, the toolbar's place,
// the preset fit, the size fields and the events' rounding.
import { test } from "node:test";
import assert from "node:assert/strict";

import {
  createRect,
  fitToPreset,
  matchingPreset,
  moveRect,
  regionOnPage,
  resizeRect,
  sizeFieldValues,
  toolbarPosition,
  typedSizeRect,
  unitFactor,
  updateRegionEvent,
} from "../geometry.mjs";

const W = 1920;
const H = 1080;
const R16_9 = 16 / 9;
const record = { id: 1, display_id: "T-2", x: 1920, y: 0, width: 1920, height: 1080 };

test("a click makes the minimum region at the click point, past the edge near it", () => {
  const cases = [
    { at: { x: 500, y: 300 }, lock: null, rect: { x: 500, y: 300, width: 100, height: 100 } },
    { at: { x: 500, y: 300 }, lock: R16_9, rect: { x: 500, y: 300, width: 100, height: 56.25 } },
    { at: { x: 1880, y: 1050 }, lock: null, rect: { x: 1880, y: 1050, width: 100, height: 100 } },
  ];
  for (const c of cases) assert.deepEqual(createRect(c.at, c.at, c.lock, W, H, true), c.rect);
  const sent = updateRegionEvent(createRect({ x: 500, y: 300 }, { x: 500, y: 300 }, R16_9, W, H, true), record);
  assert.deepEqual(sent.region, { window_id: 1, x: 2420, y: 300, width: 100, height: 56 });
});

test("drawing up and to the left puts the corner at the current point", () => {
  assert.deepEqual(createRect({ x: 800, y: 600 }, { x: 500, y: 400 }, null, W, H, true), {
    x: 500,
    y: 400,
    width: 300,
    height: 200,
  });
  // With a lock the shorter side rules and the corner follows the drag.
  assert.deepEqual(createRect({ x: 800, y: 600 }, { x: 400, y: 400 }, 1, W, H, false), {
    x: 600,
    y: 400,
    width: 200,
    height: 200,
  });
  // While dragging, no minimum; the page's edges bound the rectangle.
  assert.deepEqual(createRect({ x: 1900, y: 10 }, { x: 2500, y: 30 }, null, W, H, false), {
    x: 1900,
    y: 10,
    width: 20,
    height: 20,
  });
});

test("a move stops at the edges and never shrinks the region", () => {
  const start = { x: 1000, y: 500, width: 400, height: 300 };
  const origin = { x: 1100, y: 600 };
  assert.deepEqual(moveRect(start, origin, { x: 3000, y: 600 }, W, H), { x: W - 400, y: 500, width: 400, height: 300 });
  assert.deepEqual(moveRect(start, origin, { x: -3000, y: -3000 }, W, H), { x: 0, y: 0, width: 400, height: 300 });
  const small = { x: 10, y: 10, width: 100, height: 100 };
  assert.deepEqual(moveRect(small, { x: 0, y: 0 }, { x: 5000, y: 5000 }, W, H), {
    x: W - 100,
    y: H - 100,
    width: 100,
    height: 100,
  });
});

test("resizing past the opposite edge stops there at the minimum", () => {
  const start = { x: 500, y: 400, width: 300, height: 200 };
  const origin = { x: 500, y: 500 };
  const cases = [
    { anchor: "left", to: { x: 1200, y: 500 }, rect: { x: 800, y: 400, width: 100, height: 200 } },
    { anchor: "right", to: { x: 0, y: 500 }, rect: { x: 500, y: 400, width: 100, height: 200 } },
    { anchor: "top", to: { x: 500, y: 900 }, rect: { x: 500, y: 600, width: 300, height: 100 } },
    { anchor: "bottom-right", to: { x: 600, y: 550 }, rect: { x: 500, y: 400, width: 400, height: 250 } },
    { anchor: "top-left", to: { x: 400, y: 450 }, rect: { x: 400, y: 350, width: 400, height: 250 } },
    { anchor: "right", to: { x: 5000, y: 500 }, rect: { x: 500, y: 400, width: W - 500, height: 200 } },
  ];
  for (const c of cases) assert.deepEqual(resizeRect(c.anchor, start, origin, c.to, null, W, H), c.rect, c.anchor);
});

test("with a lock a resize keeps the ratio", () => {
  const start = { x: 500, y: 400, width: 200, height: 200 };
  // 1:1, bottom edge: the width follows the height, x stays.
  assert.deepEqual(resizeRect("bottom", start, { x: 600, y: 600 }, { x: 600, y: 700 }, 1, W, H), {
    x: 500,
    y: 400,
    width: 300,
    height: 300,
  });
  // A left side with a top: the top moves with the new height.
  assert.deepEqual(resizeRect("top-left", start, { x: 500, y: 400 }, { x: 400, y: 400 }, 1, W, H), {
    x: 400,
    y: 300,
    width: 300,
    height: 300,
  });
  // The minimum and the lock hold while dragging.
  const tiny = resizeRect("right", start, { x: 700, y: 500 }, { x: 0, y: 500 }, R16_9, W, H);
  assert.equal(tiny.width, 100 * 1);
  assert.equal(tiny.height, 100 / R16_9);
});

test("a preset fits the region and the lock matches it", () => {
  assert.deepEqual(fitToPreset({ x: 0, y: 0, width: 60, height: 50 }, 1, W, H), { x: 0, y: 0, width: 100, height: 100 });
  assert.deepEqual(fitToPreset({ x: 1800, y: 1000, width: 100, height: 50 }, 1, W, H), {
    x: 1800,
    y: 1000,
    width: 80,
    height: 80,
  });
  assert.deepEqual(fitToPreset({ x: 0, y: 0, width: 400, height: 400 }, R16_9, W, H), {
    x: 0,
    y: 0,
    width: 400,
    height: 225,
  });
  // The page's edge rules last: a region near it may end below the minimum.
  assert.deepEqual(fitToPreset({ x: 1900, y: 0, width: 100, height: 100 }, 9 / 16, W, H), {
    x: 1900,
    y: 0,
    width: 20,
    height: 20 / (9 / 16),
  });
  assert.equal(matchingPreset(Math.fround(R16_9)).id, "16:9");
  assert.equal(matchingPreset(Math.fround(4 / 3)).id, "4:3");
  assert.equal(matchingPreset(1.5), null);
  assert.equal(matchingPreset(null), null);
});

test("the toolbar goes below, above, beside or inside the region", () => {
  const cases = [
    { rect: { x: 700, y: 300, width: 400, height: 200 }, at: { x: 680, y: 512 } },
    { rect: { x: 700, y: 800, width: 400, height: 250 }, at: { x: 680, y: 732 } },
    { rect: { x: 100, y: 0, width: 400, height: 1060 }, at: { x: 512, y: 502 } },
    { rect: { x: 1400, y: 0, width: 400, height: 1060 }, at: { x: 948, y: 502 } },
    { rect: { x: 0, y: 0, width: W, height: H }, at: { x: 740, y: 512 } },
    { rect: { x: 0, y: 100, width: 100, height: 100 }, at: { x: 0, y: 212 } },
  ];
  for (const c of cases) assert.deepEqual(toolbarPosition(c.rect, W, H), c.at, JSON.stringify(c.rect));
});

test("size fields show and take values in the unit mode", () => {
  const factor = unitFactor("physical", 1.5);
  assert.equal(unitFactor("logical", 1.5), 1);
  assert.equal(unitFactor("physical", undefined), 1);
  const rect = { x: 10, y: 20, width: 200, height: 100 };
  const shown = sizeFieldValues(rect, factor);
  assert.deepEqual(shown, { width: 300, height: 150 });
  assert.equal(typedSizeRect(rect, "300", "150", shown, factor, W, H), null);
  assert.deepEqual(typedSizeRect(rect, "600", "150", shown, factor, W, H), { x: 10, y: 20, width: 400, height: 100 });
  // Clamped to the minimum and the page, moved to stay on it.
  assert.deepEqual(typedSizeRect({ x: 1800, y: 20, width: 200, height: 100 }, "30", "99999", shown, 1, W, H), {
    x: 1800,
    y: 0,
    width: 100,
    height: H,
  });
  // Not a number: NaN, which the event's JSON carries as null.
  const typed = typedSizeRect(rect, "abc", "150", shown, factor, W, H);
  assert.ok(Number.isNaN(typed.width));
  assert.equal(JSON.parse(JSON.stringify(updateRegionEvent(typed, record))).region.width, null);
});

test("events round halves up and add the window's corner", () => {
  const event = updateRegionEvent({ x: -2.5, y: 2.5, width: 100.5, height: 99.49 }, { ...record, x: 0, y: 0 });
  assert.deepEqual(event, { kind: "UpdateRegion", region: { window_id: 1, x: -2, y: 3, width: 101, height: 99 } });
  const state = {
    windows: [record, { ...record, id: 0, x: 0 }],
    current_region: { window_id: 1, x: 2000, y: 30, width: 300, height: 200 },
  };
  assert.deepEqual(regionOnPage(state, 1), { x: 80, y: 30, width: 300, height: 200 });
  assert.equal(regionOnPage(state, 0), null);
  assert.equal(regionOnPage(null, 0), null);
});
