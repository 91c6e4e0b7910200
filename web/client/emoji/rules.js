// Pure emoji rules: short codes, recents, the ":" suggestions, picker search and tabs.
import { KEYWORD_TABLE } from './table.js';

export const RECENTS_KEY = 'lumet_global_recent_emojis';
export const MAX_RECENTS = 10;

export const BUILTIN_CATEGORIES = [
  { key: 'Yahoo', name: 'Yahoo', icon: '=))' },
  { key: 'cuties', name: 'Cuties', icon: ':biggrin:' },
  { key: 'whities', name: 'Whities', icon: ':jump:' },
  { key: 'Others', name: 'Others', icon: ':bilis:' },
];

// The first entry of each first keyword keeps the short code.
export const SHORT_CODE_MAP = (() => {
  const m = new Map();
  for (const [emoji, words] of KEYWORD_TABLE) {
    const w = words.split(' ')[0].toLowerCase();
    if (!m.has(w)) m.set(w, emoji);
  }
  return m;
})();

export function parseRecents(raw) {
  try {
    const v = JSON.parse(raw);
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string' && x).slice(0, MAX_RECENTS) : [];
  } catch {
    return [];
  }
}

// The value a chosen emoji is remembered (and inserted) as.
export function emojiValue(item) {
  if (typeof item === 'string') return item;
  if (!item || typeof item !== 'object') return '';
  return item.code || (item.name ? ':' + item.name + ':' : '');
}

export function pushRecent(list, item) {
  const v = emojiValue(item);
  if (!v) return list.slice(0, MAX_RECENTS);
  return [v, ...list.filter((x) => x !== v)].slice(0, MAX_RECENTS);
}

export function categoryLabel(category) {
  if (!category || category === 'others') return 'Others';
  if (category === 'ym') return 'Yahoo';
  return String(category);
}

export function categoryList(serverCategories) {
  return Array.isArray(serverCategories) && serverCategories.length ? serverCategories : BUILTIN_CATEGORIES;
}

// The text before the caret that the ":" list answers: the query and how far back the ":" is.
export function suggestionQuery(before) {
  const at = before.lastIndexOf(':');
  if (at < 0) return null;
  const rest = before.slice(at + 1);
  if (/\s/.test(rest) || rest.length < 2) return null;
  return { query: rest.toLowerCase(), back: rest.length + 1 };
}

// Suggestions: custom emoji by name first, then built-in ones by keyword; at most 10.
export function suggestionsFor(query, customs) {
  const out = [];
  for (const e of Array.isArray(customs) ? customs : []) {
    const name = String((e && e.name) || '');
    if (!name || name.startsWith('=') || !name.toLowerCase().includes(query)) continue;
    out.push({ custom: e, name, value: e.code || ':' + name + ':' });
  }
  for (const [emoji, words] of KEYWORD_TABLE) {
    if (out.length >= 20) break;
    if (words.includes(query)) out.push({ emoji, name: words.split(' ')[0], value: emoji });
  }
  return out.slice(0, 10);
}

// Picker search: every built-in emoji whose keywords hold the text, then custom emoji by name or code.
export function searchEmoji(text, customs) {
  const q = text.toLowerCase();
  const seen = new Set();
  const out = [];
  for (const [emoji, words] of KEYWORD_TABLE) {
    if (words.includes(q) && !seen.has(emoji)) {
      seen.add(emoji);
      out.push({ emoji });
    }
  }
  for (const e of Array.isArray(customs) ? customs : []) {
    if (!e || !e.name) continue;
    if (String(e.name).toLowerCase().includes(q) || String(e.code || '').toLowerCase().includes(q)) out.push({ custom: e });
  }
  return out;
}

// Picker tabs: favourites (when any exist), then each category that holds custom emoji; an
// emoji of no known category counts as "Others".
export function pickerTabs(customs, serverCategories, picks) {
  const list = Array.isArray(customs) ? customs.filter((e) => e && e.name) : [];
  const cats = categoryList(serverCategories);
  const keys = new Set(cats.map((c) => c.key));
  const others = cats.find((c) => String(c.key).toLowerCase() === 'others');
  const othersKey = others ? others.key : 'Others';
  const tabs = [];
  const byName = new Map(list.map((e) => [String(e.name).toLowerCase(), e]));
  const favs = (Array.isArray(picks) ? picks : []).map((n) => byName.get(String(n).toLowerCase())).filter(Boolean);
  if (favs.length) tabs.push({ key: '__picks', label: 'Favorites', icon: '★', items: favs });
  const labelOf = (e) => {
    const l = categoryLabel(e.category);
    if (keys.has(l)) return l;
    const ci = cats.find((c) => String(c.key).toLowerCase() === l.toLowerCase());
    return ci ? ci.key : othersKey;
  };
  for (const c of cats) {
    const items = list.filter((e) => labelOf(e) === c.key);
    if (items.length) tabs.push({ key: c.key, label: c.name || c.key, icon: c.icon || '', items });
  }
  if (!cats.some((c) => c.key === othersKey)) {
    const items = list.filter((e) => labelOf(e) === othersKey);
    if (items.length) tabs.push({ key: othersKey, label: 'Others', icon: '', items });
  }
  return tabs;
}

// The standard emoji of the keyword table, each once, as the picker's last tab: a picker of a
// community without custom emoji still shows something to pick without a search.
export const STANDARD_TAB_KEY = '__standard';

export function standardTab() {
  const emoji = [...new Set(KEYWORD_TABLE.map(([e]) => e))].map((e) => ({ emoji: e }));
  return { key: STANDARD_TAB_KEY, label: 'Emoji', icon: '😀', items: emoji, standard: true };
}

export function openingTab(tabs, last, kind) {
  if (last && tabs.some((t) => t.key === last)) return last;
  if (tabs.some((t) => t.key === '__picks')) return '__picks';
  if (kind === 'room' && tabs.some((t) => t.key === 'cuties')) return 'cuties';
  return tabs.length ? tabs[0].key : null;
}
