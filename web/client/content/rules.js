// Pure rules of the content managers: counts, upload summaries, emoji codes and sound rows.

export const SIZES = ['xxs', 'xs', 's', 'm', 'l', 'xl', 'xxl'];
export const MAX_CODE = 20;

const plural = (n, one, many) => n + (n === 1 ? one : many);

// The emoji manager's header: "3 emojis · 2 categories", hidden ("") without emojis.
export function headerCount(emojis, categories) {
  if (!emojis) return '';
  return plural(emojis, ' emoji', ' emojis') + (categories ? ' · ' + plural(categories, ' category', ' categories') : '');
}

// The files of a bulk upload split by the size limit (bytes).
export function splitBySize(files, limitBytes) {
  const keep = [];
  const skipped = [];
  for (const f of files) (f.size > limitBytes ? skipped : keep).push(f);
  return { keep, skipped };
}

// The entry after a bulk upload: {text, type}.
export function uploadSummary(uploaded, serverErrors, oversized) {
  const skipped = serverErrors + oversized;
  return {
    text: plural(uploaded, ' emoji', ' emojis') + ' uploaded' + (skipped > 0 ? ' (' + skipped + ' skipped)' : ''),
    type: uploaded > 0 ? 'success' : 'error',
  };
}

// The answer to the code question, trimmed and without any white space; null when cancelled.
export const cleanCode = (answer) => (answer === null || answer === undefined ? null : String(answer).replace(/\s+/g, ''));

// How a saved code is reported: between colons when it is a plain word, else as it is.
export function codeReport(code) {
  if (!code) return 'Code cleared';
  return 'Code set: ' + (/^[A-Za-z0-9_+-]+$/.test(code) ? ':' + code + ':' : code);
}

// The shortcut shown on a row: its code, else ":" + name + ":".
export const shortcutOf = (e) => (e && e.code) || ':' + ((e && e.name) || '') + ':';

// The code question's prefilled value: the code without the colons around it.
export const codeForEdit = (code) => String(code || '').replace(/^:(.*):$/, '$1');

export function matchesEmoji(e, query) {
  const q = String(query || '').trim().toLowerCase();
  if (!q) return true;
  return String(e.name || '').toLowerCase().includes(q) || String(e.code || '').toLowerCase().includes(q);
}

// Category rows after moving row `i` by `step`: the new order, or null when it cannot move.
export function moved(list, i, step) {
  const j = i + step;
  if (j < 0 || j >= list.length) return null;
  const out = list.slice();
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

// A sound may be deleted only when it was uploaded (its address under /uploads/).
export const isUploadedSound = (s) => !!s && typeof s.url === 'string' && s.url.startsWith('/uploads/');

// The display name a font file suggests: no extension, runs of "_" and "-" as one space, 40 at most.
export function fontLabelFromFile(name) {
  return String(name || '').replace(/\.[^.]*$/, '').replace(/[_-]+/g, ' ').trim().slice(0, 40);
}
