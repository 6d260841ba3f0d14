// The page's state manager: states before the first listener wait and come
// once, in order; later ones go to every listener.
import { test } from "node:test";
import assert from "node:assert/strict";

import { ScreenPickerStateManager } from "../state_manager.mjs";

test("queued states reach the first listener in order, once", () => {
  const manager = new ScreenPickerStateManager();
  manager.updateState('{"n":1}');
  manager.updateState('{"n":2}');
  const first = [];
  const second = [];
  manager.addStateListener((s) => first.push(s.n));
  manager.addStateListener((s) => second.push(s.n));
  assert.deepEqual(first, [1, 2]);
  assert.deepEqual(second, []);
  manager.updateState('{"n":3}');
  assert.deepEqual(first, [1, 2, 3]);
  assert.deepEqual(second, [3]);
});

test("a removed listener hears nothing more, and states queue again without listeners", () => {
  const manager = new ScreenPickerStateManager();
  const heard = [];
  const listener = (s) => heard.push(s.n);
  manager.addStateListener(listener);
  manager.addStateListener(listener);
  manager.updateState('{"n":1}');
  assert.deepEqual(heard, [1, 1]);
  manager.removeStateListener(listener);
  manager.updateState('{"n":2}');
  assert.deepEqual(heard, [1, 1]);
  assert.deepEqual(manager.queued, [{ n: 2 }]);
  assert.throws(() => manager.updateState("hello"), SyntaxError);
});
