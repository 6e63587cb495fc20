// The page's one event bus. Two kinds of traffic:
// - events (`on` / `dispatch`): any number of listeners, fire and forget;
// - commands (`handle` / `request`): exactly one owner answers, and the caller may await
//   the answer (open the detail dialog, run a recognition pass, resync the library).
export class EventBus {
  #listeners = new Map();
  #handlers = new Map();

  on(name, fn) {
    if (!this.#listeners.has(name)) this.#listeners.set(name, []);
    this.#listeners.get(name).push(fn);
    return () => this.off(name, fn);
  }

  off(name, fn) {
    const list = this.#listeners.get(name);
    if (!list) return;
    const i = list.indexOf(fn);
    if (i >= 0) list.splice(i, 1);
  }

  dispatch(name, detail) {
    for (const fn of [...(this.#listeners.get(name) || [])]) {
      try {
        fn(detail);
      } catch (err) {
        console.error(`事件 ${name} 处理失败`, err);
      }
    }
  }

  handle(name, fn) {
    if (this.#handlers.has(name)) throw new Error(`命令 ${name} 已有处理者`);
    this.#handlers.set(name, fn);
  }

  has(name) {
    return this.#handlers.has(name);
  }

  // The owner's answer as a promise; a command nobody owns rejects.
  request(name, detail) {
    const fn = this.#handlers.get(name);
    if (!fn) return Promise.reject(new Error(`命令 ${name} 没有处理者`));
    try {
      return Promise.resolve(fn(detail));
    } catch (err) {
      return Promise.reject(err);
    }
  }
}
