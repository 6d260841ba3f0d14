// The one receiver of the host's states in a page: states that arrive before
// a listener exists are kept and handed, in order and once, to the first
// listener that comes.
export class ScreenPickerStateManager {
  constructor() {
    this.listeners = [];
    this.queued = [];
  }

  addStateListener(listener) {
    this.listeners.push(listener);
    if (this.queued.length > 0) {
      const queued = this.queued;
      this.queued = [];
      for (const state of queued) listener(state);
    }
  }

  removeStateListener(listener) {
    this.listeners = this.listeners.filter((l) => l !== listener);
  }

  updateState(text) {
    const state = JSON.parse(text);
    if (this.listeners.length === 0) {
      this.queued.push(state);
      return;
    }
    for (const listener of [...this.listeners]) listener(state);
  }
}
