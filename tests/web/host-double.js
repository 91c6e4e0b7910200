// A stand-in for the desktop host's bridge (dist/js/host-bridge.js) in browser tests.
// Load it before the page's scripts (Playwright: page.addInitScript({ path })). It offers
// the same window.hostBridge, window.hostEvents and window.HostWindow, answers host
// commands from a table the test can change, records every call, and carries the event
// bus between the pages of one browser context over a BroadcastChannel.
//
// Test controls, on window.__hostDouble:
//   label                         this page's window label (from __hostDoubleConfig.label,
//                                 or the URL: ?popout=KIND&code=CODE -> "KIND-CODE", else "main")
//   commands[name] = fn(args, label) -> value | Promise   (throw a string to reject)
//   calls                         [{ name, args, label }] of hostBridge.invoke
//   ops                           [{ op, args }] of window and opener calls
//   windows                       Map label -> { label, options, visible, minimized, ... }
//   emitHost(event, payload)      a host event ("quit-requested", ...) to every page
//   closeRequest()                simulates the user closing this window
//   download = { state, error }   how the next downloads of this page end ("completed" by
//                                 default); each one is answered with "download-finished"
// Set window.__hostDoubleConfig = { label, commands: {name: value} } before it loads to
// start with other answers.
(function installHostDouble() {
  'use strict';
  if (window.hostBridge) return;
  const cfg = window.__hostDoubleConfig || {};

  function labelFromUrl() {
    const q = new URLSearchParams(location.search);
    const kind = q.get('popout');
    if (!kind) return 'main';
    return kind + '-' + String(q.get('code') || '').replace(/[^A-Za-z0-9_-]/g, '_');
  }
  const label = String(cfg.label || labelFromUrl());
  const version = String(cfg.version || '4.7.1');

  const defaults = {
    quit_app: () => null,
    confirm_quit: () => true,
    is_app_store: () => false,
    os_perf_tier: () => 'modern',
    low_end_info: () => ({ active: false, pref: 'auto', detected: false, launchActive: false, ramMb: 16384, cores: 8 }),
    set_low_end_pref: (a) => {
      if (typeof a.pref !== 'string') throw 'invalid args `pref` for command `set_low_end_pref`: expected a string';
      if (!['on', 'off', 'auto'].includes(a.pref)) throw 'invalid pref';
      return null;
    },
    show_main_window: () => {
      const w = windows.get('main');
      if (w) Object.assign(w, { visible: true, minimized: false, alwaysOnTop: false });
      return null;
    },
    get_mac_addresses: () => ['02:00:00:00:00:01'],
    default_server_url: () => cfg.serverUrl || location.origin,
    set_window_pinned: (a, from) => {
      if (typeof a.pinned !== 'boolean') throw 'invalid args `pinned` for command `set_window_pinned`: expected a boolean';
      const w = windows.get(from);
      if (w) w.alwaysOnTop = a.pinned;
      return null;
    },
    create_secondary_window: () => {
      throw 'create_secondary_window: not a secondary macOS instance';
    },
    acquire_login_lock: () => true,
    release_login_lock: () => null,
    get_saved_password: () => null,
    save_saved_password: () => null,
    delete_saved_password: () => null,
    save_image_to_downloads: () => '/home/user/Downloads/image.png',
    download_and_install_update: () => new Promise(() => {}),
    grant_media_permissions: () => true,
    begin_remote_input: () => true,
    end_remote_input: () => null,
    inject_input_event: () => null,
    accessibility_trusted: () => true,
    open_accessibility_settings: () => null,
    open_microphone_settings: () => null,
  };
  const commands = Object.assign({}, defaults);
  for (const [name, value] of Object.entries(cfg.commands || {})) commands[name] = () => value;

  const calls = [];
  const ops = [];
  const windows = new Map();
  const newWindow = (l, options) => ({
    label: l,
    options: options || {},
    visible: !(options && options.visible === false),
    minimized: false,
    maximized: false,
    fullscreen: false,
    focused: false,
    alwaysOnTop: !!(options && options.alwaysOnTop),
    title: (options && options.title) || '',
    theme: (options && options.theme) || null,
    size: { width: (options && options.width) || 800, height: (options && options.height) || 600 },
    position: { x: 0, y: 0 },
  });
  windows.set(label, newWindow(label, label === 'main' ? { width: 384, height: 488, visible: false } : {}));

  const tick = (v) => new Promise((resolve) => setTimeout(() => resolve(v), 0));
  const fail = (e) => new Promise((_, reject) => setTimeout(() => reject(e), 0));

  // ---- event bus across the pages of the browser context ----
  const listeners = new Map();
  const windowListeners = new Map();
  const channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel('zc-host-double') : null;
  function deliver(msg) {
    if (msg.target && msg.target !== label) return;
    const set = listeners.get(msg.event);
    if (!set) return;
    for (const h of Array.from(set)) {
      try {
        h({ event: msg.event, payload: msg.payload, source: msg.source });
      } catch (e) {
        console.error('[HostDouble] listener failed:', e);
      }
    }
  }
  if (channel) channel.onmessage = (e) => deliver(e.data);
  function post(msg) {
    const copy = JSON.parse(JSON.stringify(msg));
    if (channel) channel.postMessage(copy);
    setTimeout(() => deliver(copy), 0);
  }
  const add = (map, name, h) => {
    if (!map.has(name)) map.set(name, new Set());
    map.get(name).add(h);
    return () => map.get(name).delete(h);
  };

  const hostBridge = {
    isHost: true,
    label,
    version,
    invoke(name, args) {
      const a = args === undefined ? {} : JSON.parse(JSON.stringify(args));
      calls.push({ name, args: a, label });
      const fn = Object.prototype.hasOwnProperty.call(commands, name) ? commands[name] : null;
      if (!fn) return fail('command ' + name + ' not found');
      try {
        return Promise.resolve(fn(a, label)).then(tick, (e) => fail(String(e)));
      } catch (e) {
        return fail(String(e));
      }
    },
    openUrl(url) {
      ops.push({ op: 'opener.openUrl', args: { url } });
      return /^(mailto:|tel:|https?:\/\/)\S+$/i.test(String(url)) ? tick(null) : fail('not allowed to open url ' + url);
    },
    revealItemInDir(path) {
      ops.push({ op: 'opener.revealItemInDir', args: { path } });
      return tick(null);
    },
    app: {
      getName: () => tick('ZorvChat'),
      getVersion: () => tick(version),
      getIdentifier: () => tick('com.zorvchat.native'),
      getShellVersion: () => tick('6.4.2'),
    },
  };

  const hostEvents = {
    emit: (event, payload) => (post({ event, payload: payload === undefined ? null : payload, source: label }), tick(null)),
    emitTo: (target, event, payload) =>
      (post({ event, payload: payload === undefined ? null : payload, source: label, target }), tick(null)),
    listen: (event, h) => Promise.resolve(add(listeners, event, h)),
    once: (event, h) => {
      const off = add(listeners, event, (e) => {
        off();
        h(e);
      });
      return Promise.resolve(off);
    },
  };

  const closeHandlers = new Set();
  const objects = new Map();
  class HostWindow {
    constructor(l, options) {
      this.label = String(l);
      objects.set(this.label, this);
      if (options === undefined) {
        this.created = Promise.resolve(this);
        return;
      }
      ops.push({ op: 'webview.create', args: { label: this.label, options } });
      if (windows.has(this.label)) {
        this.created = fail('a window with the label `' + this.label + '` already exists');
        this.created.catch(() => {});
        return;
      }
      windows.set(this.label, newWindow(this.label, options));
      this.created = tick(this);
    }
    once(what, h) {
      if (what === 'created') this.created.then(() => h({ event: what, payload: null }), () => {});
      else if (what === 'error') this.created.catch((e) => h({ event: what, payload: e }));
      return Promise.resolve(() => {});
    }
    static getCurrent() { return HostWindow._of(label); }
    static _of(l) { return objects.get(l) || new HostWindow(l); }
    static getAll() { return tick(Array.from(windows.keys()).map((l) => HostWindow._of(l))); }
    static getByLabel(l) { return tick(windows.has(l) ? HostWindow._of(l) : null); }
    static availableMonitors() { return tick([monitor()]); }
    static primaryMonitor() { return tick(monitor()); }
    static monitorFromPoint() { return tick(monitor()); }
    static cursorPosition() { return tick({ x: 0, y: 0 }); }

    _w() { return windows.get(this.label); }
    _op(op, change) {
      ops.push({ op, args: { label: this.label } });
      const w = this._w();
      if (!w) return fail('window not found: ' + this.label);
      if (change) change(w);
      return tick(null);
    }
    _get(fn) {
      const w = this._w();
      return w ? tick(fn(w)) : fail('window not found: ' + this.label);
    }
    show() { return this._op('window.show', (w) => (w.visible = true)); }
    hide() { return this._op('window.hide', (w) => (w.visible = false)); }
    close() { return this._op('window.close', () => windows.delete(this.label)); }
    destroy() { return this._op('window.destroy', () => windows.delete(this.label)); }
    minimize() { return this._op('window.minimize', (w) => (w.minimized = true)); }
    unminimize() { return this._op('window.unminimize', (w) => (w.minimized = false)); }
    maximize() { return this._op('window.maximize', (w) => (w.maximized = true)); }
    unmaximize() { return this._op('window.unmaximize', (w) => (w.maximized = false)); }
    toggleMaximize() { return this._op('window.toggleMaximize', (w) => (w.maximized = !w.maximized)); }
    center() { return this._op('window.center'); }
    setFocus() { return this._op('window.setFocus', (w) => (w.focused = true)); }
    setAlwaysOnTop(on) { return this._op('window.setAlwaysOnTop', (w) => (w.alwaysOnTop = !!on)); }
    setFullscreen(on) { return this._op('window.setFullscreen', (w) => (w.fullscreen = !!on)); }
    setTitle(t) { return this._op('window.setTitle', (w) => (w.title = String(t))); }
    setTheme(t) { return this._op('window.setTheme', (w) => (w.theme = t == null ? null : String(t))); }
    setPosition(p) { return this._op('window.setPosition', (w) => (w.position = { x: p.x, y: p.y })); }
    setSize(s) { return this._op('window.setSize', (w) => (w.size = { width: s.width, height: s.height })); }
    startDragging() { return this._op('window.startDragging'); }
    startResizeDragging() { return this._op('window.startResizeDragging'); }
    requestUserAttention() { return this._op('window.requestUserAttention'); }
    outerPosition() { return this._get((w) => w.position); }
    innerPosition() { return this._get((w) => w.position); }
    outerSize() { return this._get((w) => w.size); }
    innerSize() { return this._get((w) => w.size); }
    scaleFactor() { return tick(1); }
    title() { return this._get((w) => w.title); }
    theme() { return this._get((w) => w.theme); }
    isVisible() { return this._get((w) => w.visible); }
    isFocused() { return this._get((w) => w.focused); }
    isMinimized() { return this._get((w) => w.minimized); }
    isMaximized() { return this._get((w) => w.maximized); }
    isFullscreen() { return this._get((w) => w.fullscreen); }
    isDecorated() { return this._get((w) => w.options.decorations !== false); }
    isResizable() { return this._get((w) => w.options.resizable !== false); }
    isEnabled() { return tick(true); }
    isClosable() { return tick(true); }
    isMaximizable() { return this._get((w) => w.options.maximizable !== false); }
    isMinimizable() { return tick(true); }
    isAlwaysOnTop() { return this._get((w) => w.alwaysOnTop); }
    currentMonitor() { return tick(monitor()); }
    onFocusChanged(h) { return Promise.resolve(add(windowListeners, 'focus-changed', h)); }
    onResized(h) { return Promise.resolve(add(windowListeners, 'resized', h)); }
    onMoved(h) { return Promise.resolve(add(windowListeners, 'moved', h)); }
    onCloseRequested(h) {
      closeHandlers.add(h);
      return Promise.resolve(() => closeHandlers.delete(h));
    }
    emit(event, payload) { return hostEvents.emitTo(this.label, event, payload); }
  }
  function monitor() {
    const s = window.screen || { width: 1280, height: 800, availWidth: 1280, availHeight: 800 };
    return {
      name: 'double',
      position: { x: 0, y: 0 },
      size: { width: s.width, height: s.height },
      scaleFactor: 1,
      workArea: { position: { x: 0, y: 0 }, size: { width: s.availWidth, height: s.availHeight } },
    };
  }

  window.__hostDouble = {
    label,
    commands,
    calls,
    ops,
    windows,
    emitHost: (event, payload) => post({ event, payload: payload === undefined ? null : payload, source: '' }),
    // Sends this window a window event ("focus-changed" with true/false, "resized", "moved").
    windowEvent(name, payload) {
      for (const h of Array.from(windowListeners.get(name) || [])) h({ event: name, payload });
    },
    async closeRequest() {
      let prevented = false;
      const evt = { event: 'close-requested', preventDefault: () => (prevented = true) };
      for (const h of Array.from(closeHandlers)) await h(evt);
      if (!prevented) windows.delete(label);
      return !prevented;
    },
  };
  // Like the host, a download a page starts (a link with `download`) is answered to that window.
  window.addEventListener('click', (e) => {
    const a = e.target && e.target.closest ? e.target.closest('a[download]') : null;
    if (!a) return;
    const { state = 'completed', error = '' } = window.__hostDouble.download || {};
    const payload = { url: a.href, state };
    if (state === 'completed') payload.path = '/home/test/Downloads/' + (a.getAttribute('download') || 'download');
    else payload.error = error;
    ops.push({ op: 'download', args: payload });
    setTimeout(() => post({ event: 'download-finished', payload, source: '', target: label }), 20);
  }, true);
  Object.defineProperty(window, 'hostBridge', { value: Object.freeze(hostBridge), enumerable: true });
  Object.defineProperty(window, 'hostEvents', { value: Object.freeze(hostEvents), enumerable: true });
  Object.defineProperty(window, 'HostWindow', { value: HostWindow, enumerable: true });
})();
