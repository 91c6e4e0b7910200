// The host bridge: what the desktop host offers the pages of its own origin.
//
// The host injects this script, with Qt's web-channel client, into every page of
// zorvchat://app before the page's own scripts run. A plain browser has none of it, so
// page code tests `window.hostBridge` before using anything here. Remote pages (the
// video-watch windows) never get it.
//
// Every call returns a Promise. Calls made before the channel to the host is up are
// queued and sent once it is. A refused or failed call rejects with a plain string.
//
//   hostBridge.invoke(name, args)      host command -> Promise<JSON answer>
//   hostBridge.openUrl(url)            system browser / mail program
//   hostBridge.revealItemInDir(path)   show a file in its folder
//   hostBridge.label, hostBridge.version, hostBridge.app.*
//   hostEvents.emit / emitTo / listen / once
//   HostWindow                         windows: create, look up, operate
//
// Wire format (host side: src/shell/bridge.cpp): zcHost.call(id, op, argsJson) is
// answered by the signal reply(id, ok, resultJson); events arrive through the signal
// event(kind, name, payloadJson, source) with kind "bus" (the event bus) or "window"
// (an event of this window: focus, close request, ...).
/* global __zcHostConfig, QWebChannel, qt */
(function installHostBridge() {
  'use strict';
  if (window.hostBridge) return;
  const config = typeof __zcHostConfig === 'object' && __zcHostConfig ? __zcHostConfig : {};

  let host = null;
  const queue = [];
  let nextId = 1;
  const pending = new Map();
  const busListeners = new Map(); // event name -> Set of handlers
  const windowListeners = new Map(); // window event name -> Set of handlers

  function send(op, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      const text = JSON.stringify(args === undefined ? {} : args);
      if (host) host.call(id, op, text);
      else queue.push([id, op, text]);
    });
  }

  function onReply(id, ok, resultJson) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let value = null;
    try {
      value = resultJson === '' ? null : JSON.parse(resultJson);
    } catch (_) {
      value = resultJson;
    }
    if (ok) p.resolve(value);
    else p.reject(typeof value === 'string' ? value : String(value));
  }

  function dispatch(map, name, evt) {
    const set = map.get(name);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        handler(evt);
      } catch (e) {
        console.error('[HostBridge] listener of "' + name + '" failed:', e);
      }
    }
  }

  function onEvent(kind, name, payloadJson, source) {
    let payload = null;
    try {
      payload = payloadJson === '' ? null : JSON.parse(payloadJson);
    } catch (_) {
      payload = null;
    }
    if (kind === 'bus') {
      dispatch(busListeners, name, { event: name, payload, source });
    } else if (kind === 'window') {
      if (name === 'close-requested') runCloseRequested();
      else dispatch(windowListeners, name, { event: name, payload, source });
    }
  }

  function addListener(map, name, handler) {
    if (!map.has(name)) map.set(name, new Set());
    map.get(name).add(handler);
    return () => {
      const set = map.get(name);
      if (set) set.delete(handler);
    };
  }

  if (typeof QWebChannel === 'function' && typeof qt === 'object' && qt.webChannelTransport) {
    // eslint-disable-next-line no-new
    new QWebChannel(qt.webChannelTransport, (channel) => {
      host = channel.objects.zcHost;
      host.reply.connect(onReply);
      host.event.connect(onEvent);
      for (const [id, op, text] of queue.splice(0)) host.call(id, op, text);
    });
  }

  // ---- hostBridge -------------------------------------------------------------------

  const hostBridge = {
    isHost: true,
    // This window's label ("main", "room-ABC", ...).
    label: String(config.label || ''),
    // The installed application version ("4.7.1").
    version: String(config.version || ''),
    // Runs a host command: resolves with its JSON answer or rejects with its error text.
    // Unknown names and missing or ill-typed arguments reject with the host's own error.
    invoke(name, args) {
      return send('invoke', { name: String(name), args: args === undefined ? {} : args });
    },
    // Opens a mailto:, tel:, http:// or https:// address outside the app; other schemes reject.
    openUrl(url) {
      return send('opener.openUrl', { url: String(url) });
    },
    // Shows a file in its folder in the file manager.
    revealItemInDir(path) {
      return send('opener.revealItemInDir', { path: String(path) });
    },
    app: {
      getName: () => send('app.name'),
      getVersion: () => send('app.version'),
      getIdentifier: () => send('app.identifier'),
      getShellVersion: () => send('app.shellVersion'),
    },
  };

  // ---- hostEvents: the event bus between the host and every window -----------------

  const hostEvents = {
    // Sends {event, payload, source: this window's label} to every window (this one too).
    emit(event, payload) {
      return send('event.emit', { event: String(event), payload: payload === undefined ? null : payload });
    },
    // Sends to the window with this label only (resolves even when it does not exist).
    emitTo(label, event, payload) {
      return send('event.emitTo', {
        target: String(label),
        event: String(event),
        payload: payload === undefined ? null : payload,
      });
    },
    // handler({event, payload, source}); resolves with a function that stops listening.
    // Host events ("quit-requested", "update-download-progress") come with source "".
    listen(event, handler) {
      return Promise.resolve(addListener(busListeners, String(event), handler));
    },
    once(event, handler) {
      const off = addListener(busListeners, String(event), (evt) => {
        off();
        handler(evt);
      });
      return Promise.resolve(off);
    },
  };

  // ---- HostWindow -------------------------------------------------------------------

  // Close requests of this window: handlers run in order; unless one calls
  // evt.preventDefault(), the window is destroyed afterwards.
  const closeHandlers = new Set();
  async function runCloseRequested() {
    let prevented = false;
    const evt = { event: 'close-requested', preventDefault: () => { prevented = true; } };
    for (const handler of Array.from(closeHandlers)) {
      try {
        await handler(evt);
      } catch (e) {
        console.error('[HostBridge] close handler failed:', e);
      }
    }
    if (!prevented) send('window.destroy', { label: hostBridge.label }).catch(() => {});
  }

  const windows = new Map(); // label -> HostWindow, so each label has one object

  class HostWindow {
    // Creates a window. options: the window description in camelCase
    // (url: an app page such as "index.html?popout=room&code=X", or an https:// address for
    // a remote page; title, width, height, minWidth, minHeight, center, x, y, resizable,
    // maximizable, minimizable, closable, decorations, transparent, shadow, visible, focus,
    // alwaysOnTop, skipTaskbar, theme ("light"/"dark"), backgroundThrottling ("disabled"),
    // parent). `created` resolves once the window exists, or rejects with the error;
    // once('created' | 'error', handler) is the same as events.
    constructor(label, options) {
      this.label = String(label);
      windows.set(this.label, this);
      if (options === undefined) {
        this.created = Promise.resolve(this);
        return;
      }
      this.created = send('webview.create', { label: this.label, options: options || {} }).then(
        () => this
      );
      this.created.catch(() => {});
    }

    once(what, handler) {
      if (what === 'created') this.created.then(() => handler({ event: what, payload: null }), () => {});
      else if (what === 'error') this.created.catch((e) => handler({ event: what, payload: e }));
      return Promise.resolve(() => {});
    }

    static getCurrent() {
      return HostWindow._of(hostBridge.label);
    }
    static _of(label) {
      return windows.get(label) || new HostWindow(label);
    }
    // Every window of the host, as HostWindow objects.
    static async getAll() {
      const labels = await send('window.list');
      return labels.map((l) => HostWindow._of(l));
    }
    // The window with this label, or null.
    static async getByLabel(label) {
      const labels = await send('window.list');
      return labels.includes(String(label)) ? HostWindow._of(String(label)) : null;
    }
    // Monitors: {name, position: {x, y}, size: {width, height}, scaleFactor,
    // workArea: {position, size}} in physical pixels.
    static availableMonitors() { return send('window.availableMonitors'); }
    static primaryMonitor() { return send('window.primaryMonitor'); }
    static monitorFromPoint(x, y) { return send('window.monitorFromPoint', { x, y }); }
    static cursorPosition() { return send('window.cursorPosition'); }

    _op(op, extra) { return send(op, Object.assign({ label: this.label }, extra || {})); }
    _state() { return this._op('window.state'); }

    show() { return this._op('window.show'); }
    hide() { return this._op('window.hide'); }
    // Asks to close: the window's close-requested handlers may keep it open.
    close() { return this._op('window.close'); }
    // Closes at once, without asking.
    destroy() { return this._op('window.destroy'); }
    minimize() { return this._op('window.minimize'); }
    unminimize() { return this._op('window.unminimize'); }
    maximize() { return this._op('window.maximize'); }
    unmaximize() { return this._op('window.unmaximize'); }
    toggleMaximize() { return this._op('window.toggleMaximize'); }
    center() { return this._op('window.center'); }
    setFocus() { return this._op('window.setFocus'); }
    setAlwaysOnTop(on) { return this._op('window.setAlwaysOnTop', { on: !!on }); }
    setFullscreen(on) { return this._op('window.setFullscreen', { on: !!on }); }
    setTitle(title) { return this._op('window.setTitle', { title: String(title) }); }
    // "light", "dark" or null (the system's).
    setTheme(theme) { return this._op('window.setTheme', { theme: theme == null ? null : String(theme) }); }
    // Outer position in physical pixels: {x, y}.
    setPosition(pos) { return this._op('window.setPosition', { x: Math.round(pos.x), y: Math.round(pos.y) }); }
    // Inner size in logical pixels: {width, height}; {type: "Physical"} for physical ones.
    setSize(size) {
      return this._op('window.setSize', {
        width: size.width,
        height: size.height,
        physical: size.type === 'Physical',
      });
    }
    // Moves the window with the pressed mouse button (call from a pointerdown).
    startDragging() { return this._op('window.startDragging'); }
    // direction: "North", "South", "East", "West", "NorthEast", "NorthWest", "SouthEast", "SouthWest".
    startResizeDragging(direction) { return this._op('window.startResizeDragging', { direction: String(direction) }); }
    // type: 1 (critical) or 2 (informational); null stops the request.
    requestUserAttention(type) { return this._op('window.requestUserAttention', { type: type == null ? null : type }); }

    // Positions {x, y} and sizes {width, height} in physical pixels.
    async outerPosition() { return (await this._state()).outerPosition; }
    async innerPosition() { return (await this._state()).innerPosition; }
    async outerSize() { return (await this._state()).outerSize; }
    async innerSize() { return (await this._state()).innerSize; }
    async scaleFactor() { return (await this._state()).scaleFactor; }
    async title() { return (await this._state()).title; }
    async theme() { return (await this._state()).theme; }
    async isVisible() { return (await this._state()).visible; }
    async isFocused() { return (await this._state()).focused; }
    async isMinimized() { return (await this._state()).minimized; }
    async isMaximized() { return (await this._state()).maximized; }
    async isFullscreen() { return (await this._state()).fullscreen; }
    async isDecorated() { return (await this._state()).decorated; }
    async isResizable() { return (await this._state()).resizable; }
    async isEnabled() { return (await this._state()).enabled; }
    async isClosable() { return (await this._state()).closable; }
    async isMaximizable() { return (await this._state()).maximizable; }
    async isMinimizable() { return (await this._state()).minimizable; }
    async isAlwaysOnTop() { return (await this._state()).alwaysOnTop; }
    // The monitor the window is on (see availableMonitors).
    currentMonitor() { return this._op('window.currentMonitor'); }

    // Events of this window only (the current window; other windows' objects reject):
    // handler({event, payload}); each resolves with a function that stops listening.
    //   onFocusChanged: payload true/false; onResized: {width, height}; onMoved: {x, y}
    //   onCloseRequested: handler(evt) may call evt.preventDefault() to keep the window.
    onFocusChanged(handler) { return this._listen('focus-changed', handler); }
    onResized(handler) { return this._listen('resized', handler); }
    onMoved(handler) { return this._listen('moved', handler); }
    onCloseRequested(handler) {
      if (this.label !== hostBridge.label) return Promise.reject('only the current window');
      closeHandlers.add(handler);
      return send('window.listenClose', { label: this.label, on: true }).then(() => () => {
        closeHandlers.delete(handler);
        if (!closeHandlers.size) send('window.listenClose', { label: this.label, on: false }).catch(() => {});
      });
    }
    _listen(name, handler) {
      if (this.label !== hostBridge.label) return Promise.reject('only the current window');
      return Promise.resolve(addListener(windowListeners, name, handler));
    }
    // Host event to this window only.
    emit(event, payload) { return hostEvents.emitTo(this.label, event, payload); }
  }

  Object.defineProperty(window, 'hostBridge', { value: Object.freeze(hostBridge), enumerable: true });
  Object.defineProperty(window, 'hostEvents', { value: Object.freeze(hostEvents), enumerable: true });
  Object.defineProperty(window, 'HostWindow', { value: HostWindow, enumerable: true });
})();
