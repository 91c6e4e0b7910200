// Meeting points between the core and the feature modules. A feature that is not built yet
// simply has no entry: the core calls what exists and skips the rest, so adding a feature
// never means editing the core.

const features = new Set(['core', 'notifications']);
const hookTable = new Map();

export function registerFeature(name, hooks = {}) {
  features.add(name);
  for (const [hook, fn] of Object.entries(hooks)) setHook(hook, fn);
}

export function hasFeature(name) {
  return features.has(name);
}

export function setHook(name, fn) {
  if (typeof fn === 'function') hookTable.set(name, fn);
}

// The names of the hooks set so far, for the wiring check.
export function hookNames() {
  return Array.from(hookTable.keys());
}

export function hasHook(name) {
  return hookTable.has(name);
}

// Calls a hook when one is set; a failing view must not stop the caller.
export function callHook(name, ...args) {
  const fn = hookTable.get(name);
  if (!fn) return undefined;
  try {
    return fn(...args);
  } catch (err) {
    console.error('[hook] ' + name + ' failed:', err);
    return undefined;
  }
}

// Redraws a list of views, each guarded on its own.
export function redraw(...names) {
  for (const n of names) callHook('redraw:' + n);
}
