// The checks every text, address and colour passes before it reaches HTML, a src or href, or
// CSS. Pure, so Node tests them as they are. The page scripts in dist/js/ take the same checks
// from window.ZorvChecks (dist/js/theme-init.js); a test keeps the two in step.

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Safe in element text and in attribute values quoted with either quote character.
export function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

// The normalised address of an absolute http(s) URL, else null.
export function safeHttpUrl(text) {
  if (typeof text !== 'string' || !text.trim()) return null;
  let u;
  try {
    u = new URL(text.trim());
  } catch {
    return null;
  }
  return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
}

// A path on our own server: "/uploads/…", never "//host" or "/\host", which browsers read as
// another host.
export function isServerPath(text) {
  return typeof text === 'string' && /^\/(?![/\\])/.test(text.trim());
}

// "#" and 3 to 8 hexadecimal digits, else null.
export function validHexColor(value) {
  return typeof value === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(value) ? value : null;
}

// "#RRGGBB", the form the colour pickers write, else null.
export function hex6Color(value) {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value : null;
}
