// Pure rules of the chat fonts: which catalogue entries are taken, and the @font-face rules of
// the taken ones. A family name and a file address reach CSS only in these checked forms.

// Letters, digits, blanks, "_" and "-": nothing that could end a CSS string or rule.
export const FAMILY_RE = /^[A-Za-z0-9 _-]{1,64}$/;
const KEY_RE = /^[A-Za-z0-9-]{1,40}$/;
const FORMAT_RE = /^[a-z0-9-]{1,20}$/;
const FALLBACK_RE = /^[a-z-]{1,20}$/;
// A path on the server (or the front end's own "/fonts/"): no scheme, no "..", no quotes.
const PATH_RE = /^\/?(?!.*\.\.)[A-Za-z0-9_./-]{1,200}$/;

// The catalogue entries a window uses: checked key, label, family and optional server path.
export function takeFonts(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const f of list) {
    if (!f || typeof f !== 'object' || !KEY_RE.test(String(f.key || '')) || !FAMILY_RE.test(String(f.family || ''))) continue;
    const font = { key: f.key, label: String(f.label || f.family).slice(0, 60), family: f.family,
      fallback: FALLBACK_RE.test(String(f.fallback || '')) ? f.fallback : 'cursive' };
    if (typeof f.src_url === 'string' && PATH_RE.test(f.src_url)) font.src_url = f.src_url;
    if (typeof f.format === 'string' && FORMAT_RE.test(f.format)) font.format = f.format;
    out.push(font);
  }
  return out;
}

// One @font-face rule per font with a file: the family without quotes, the file at the server's
// base URL (the path as it stands when it starts with "/"), its format when given. The built-in
// fonts' files ship with the front end under "/fonts/" and load from the page's own origin.
export function fontFaceCss(fonts, base) {
  const root = String(base || '').replace(/\/+$/, '');
  return fonts.filter((f) => f.src_url && FAMILY_RE.test(f.family) && PATH_RE.test(f.src_url)).map((f) => {
    const url = f.src_url.startsWith('/fonts/') ? f.src_url : root + (f.src_url.startsWith('/') ? '' : '/') + f.src_url;
    return "@font-face{font-family:'" + f.family + "';src:url(\"" + url + '")' + (f.format ? ' format("' + f.format + '")' : '') +
      ';font-weight:400;font-style:normal;font-display:swap}';
  }).join('\n');
}
