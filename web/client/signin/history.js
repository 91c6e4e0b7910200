// The accounts used on this machine, newest first: pure list rules, so Node tests them.
export const HISTORY_KEY = 'zorvchat_login_history';
export const HISTORY_MAX = 15;

const same = (a, b) => String(a).toLowerCase() === String(b).toLowerCase();

export function parseHistory(raw) {
  try {
    const v = JSON.parse(raw || '[]');
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string' && x) : [];
  } catch {
    return [];
  }
}

export function withRemembered(list, name) {
  return [name, ...list.filter((n) => !same(n, name))].slice(0, HISTORY_MAX);
}

export function withoutName(list, name) {
  return list.filter((n) => !same(n, name));
}

export function filterHistory(list, filter) {
  const f = String(filter || '').toLowerCase();
  return f ? list.filter((n) => n.toLowerCase().includes(f)) : list.slice();
}

// The remembered spelling of a typed name, or null.
export function rememberedName(list, typed) {
  const t = String(typed || '');
  return (t && list.find((n) => same(n, t))) || null;
}
