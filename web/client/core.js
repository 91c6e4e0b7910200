// What a feature hands the core. Each feature exports install(core) and registers there its
// server events, the requests it sends after a connect, what it drops at sign-out and the
// server settings it redraws on; main.js installs the features one by one, and the core runs
// what they registered without naming any of them.
import { registerEvents, registerGameEvent } from './dispatcher.js';
import { registerFeature } from './hooks.js';

const connectSteps = [];
const afterConnectSteps = [];
const popoutConnectSteps = [];
const recheckSteps = [];
const signOutSteps = [];
const settingViews = [];

const list = (v) => new Set(Array.isArray(v) ? v : [v]);

// The object a feature's install(core) receives; `owner` names it in logs and in the tables.
export function coreFor(owner) {
  return Object.freeze({
    owner,
    // Server events: { 'name': fn } or { 'a|b': fn } for one handler under several names.
    events: (handlers) => registerEvents(owner, handlers),
    // Game events: kept by the room window and forwarded to its game pop-out.
    gameEvent: (name, fn) => registerGameEvent(name, fn),
    // Named hooks that the core and other features call when they are set.
    hooks: (hooks) => registerFeature(owner, hooks),
    // Requests of a full window (main, room, DM, media) at every connect: fn(socket), run in
    // install order, so main.js's order is the order the server sees them in.
    onConnect: (fn) => connectSteps.push({ owner, fn }),
    // Loads started after the connect requests, without waiting for them.
    afterConnect: (fn) => afterConnectSteps.push({ owner, fn }),
    // Requests repeated when the window checks its connection again (network back, page shown).
    onRecheck: (fn) => recheckSteps.push({ owner, fn }),
    // What a light pop-out of one of `kinds` asks for at every connect: fn(socket, first).
    onPopoutConnect: (kinds, fn) => popoutConnectSteps.push({ owner, kinds: list(kinds), fn }),
    // What the feature drops when the session ends in this window.
    onSignOut: (fn) => signOutSteps.push({ owner, fn }),
    // A view that follows server settings: called with the settings when the whole set arrives
    // (unless `whole` is false) and when one of `keys` changes.
    onSetting: (keys, fn, { whole = true } = {}) => settingViews.push({ owner, keys: list(keys), fn, whole }),
  });
}

// Installs [name, module] pairs in order; each module exports install(core).
export function installFeatures(features) {
  for (const [name, mod] of features) mod.install(coreFor(name));
}

// One failing step must not stop the others.
function run(kind, { owner, fn }, ...args) {
  try {
    return fn(...args);
  } catch (err) {
    console.error('[' + kind + '] ' + owner + ' failed:', err);
    return undefined;
  }
}

export function runConnectSteps(socket) {
  for (const step of connectSteps) run('connect', step, socket);
}

export function runAfterConnectSteps(socket) {
  for (const step of afterConnectSteps) run('after-connect', step, socket);
}

export function runPopoutConnectSteps(kind, socket, first) {
  for (const step of popoutConnectSteps) if (step.kinds.has(kind)) run('popout-connect', step, socket, first);
}

export function runRecheckSteps(socket) {
  for (const step of recheckSteps) run('recheck', step, socket);
}

export function runSignOutSteps() {
  for (const step of signOutSteps) run('sign-out', step);
}

// All settings at once (key omitted), or one changed key.
export function runSettingViews(settings, key) {
  for (const view of settingViews) {
    if (key === undefined ? view.whole : view.keys.has(key)) run('setting', view, settings, key);
  }
}
