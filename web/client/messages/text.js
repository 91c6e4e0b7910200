// The message text language: one message's text becomes HTML. Pure apart from the window
// state it reads (the signed-in name, custom emoji, chat fonts), so Node tests run it as is.
import { escapeHtml, resolveUrl, safeHttpUrl, safeMediaUrl } from '../helpers.js';
import { S } from '../state.js';
import { SHORT_CODES } from './shortcodes.js';

// The address checks live in the core; the message views take them from here too.
export { safeHttpUrl, safeMediaUrl };

export const DECRYPT_FAIL_TEXT = '[Encrypted — unable to decrypt]';
export const WAITING_KEY_TEXT = '[Encrypted — waiting for key…]';

const COLOR_WORDS = new Set(('red orange yellow green blue purple pink cyan magenta lime teal indigo violet gold ' +
  'silver black white gray grey brown navy maroon olive coral salmon crimson tomato orchid plum turquoise khaki ' +
  'lavender beige ivory chocolate tan skyblue royalblue hotpink deeppink springgreen forestgreen seagreen ' +
  'steelblue slateblue dodgerblue cornflowerblue mediumpurple darkred darkblue darkgreen darkorange lightblue ' +
  'lightgreen lightpink lightyellow lightgray lightgrey').split(' '));

const COLOR_FORMS = [
  /^#[0-9a-f]{3,8}$/i,
  /^rgba?\(\s*\d{1,3}\s*,\s*\d{1,3}\s*,\s*\d{1,3}\s*(,\s*(0|1|0?\.\d+)\s*)?\)$/i,
  /^hsl\(\s*\d{1,3}(\.\d+)?\s*,\s*\d{1,3}(\.\d+)?%\s*,\s*\d{1,3}(\.\d+)?%\s*\)$/i,
  /^var\(--[A-Za-z0-9-]+\)$/,
];

// A colour that may reach CSS, or null. Only these forms can: nothing else gets into a style.
export function sanitizeColor(text) {
  if (typeof text !== 'string') return null;
  const t = text.trim();
  if (COLOR_FORMS.some((re) => re.test(t))) return t;
  const w = t.toLowerCase();
  return COLOR_WORDS.has(w) ? w : null;
}

function parseRgb(colour) {
  let m = /^#([0-9a-f]{3,8})$/i.exec(colour);
  if (m) {
    let h = m[1];
    if (h.length === 3 || h.length === 4) h = h.split('').map((c) => c + c).join('');
    if (h.length !== 6 && h.length !== 8) return null;
    const a = h.length === 8 ? parseInt(h.slice(6, 8), 16) / 255 : 1;
    return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16) * a);
  }
  m = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*([\d.]+)\s*)?\)$/i.exec(colour);
  if (m) {
    const a = m[4] === undefined ? 1 : Math.min(1, Number(m[4]));
    return [m[1], m[2], m[3]].map((v) => Math.min(255, Number(v)) * a);
  }
  return null;
}

// Painted over black, as the canvas measure does: only for forms we cannot read ourselves.
function canvasRgb(colour) {
  if (typeof document === 'undefined') return null;
  try {
    const c = document.createElement('canvas');
    c.width = 1;
    c.height = 1;
    const ctx = c.getContext('2d');
    ctx.fillStyle = '#000';
    ctx.fillRect(0, 0, 1, 1);
    ctx.fillStyle = colour;
    ctx.fillRect(0, 0, 1, 1);
    const d = ctx.getImageData(0, 0, 1, 1).data;
    return [d[0], d[1], d[2]];
  } catch {
    return null;
  }
}

const readableCache = new Map();

// Black in place of a colour too light to read on the chat background.
export function readableTextColor(colour) {
  if (!colour) return colour;
  if (readableCache.has(colour)) return readableCache.get(colour);
  const rgb = parseRgb(colour) || canvasRgb(colour);
  let out = colour;
  if (rgb) {
    const luma = (0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) / 255;
    if (luma > 0.85) out = '#000000';
  }
  readableCache.set(colour, out);
  return out;
}

// "12 B", "1.5 KB", "3.2 MB" (1024-based), as file cards write sizes.
export function fileSizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return n + ' B';
  if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KB';
  return (n / (1024 * 1024)).toFixed(1) + ' MB';
}

export const UPLOADED_PICTURE_RE = /^\/uploads\/[A-Za-z0-9_\-./]+\.(jpg|jpeg|png|gif|webp)(\?\S*)?$/i;
// A picture sent end-to-end encrypted, once its envelope is opened: the picture's type and the
// path of its encrypted file. The encryption feature fetches, decrypts and shows it in place.
export const E2E_PICTURE_RE = /^e2e-img:(image\/(?:png|jpeg|gif|webp)):(\/uploads\/[A-Za-z0-9_.-]+)$/;
const FILE_CARD_RE = /^\[file:([^\]\n]+)\]\(([^|\s)]+)\|([^)\n]+)\)$/;

export function isUploadedPicture(content) {
  return typeof content === 'string' && UPLOADED_PICTURE_RE.test(content.trim());
}

function pictureHtml(src, alt = '') {
  return '<img class="chat-image" src="' + escapeHtml(src) + '" alt="' + alt + '" loading="lazy" decoding="async">';
}

const AUDIO_EXT = new Set(['mp3', 'wav', 'ogg', 'm4a', 'flac']);
const VIDEO_EXT = new Set(['mp4', 'webm', 'mov', 'mkv']);
const ARCHIVE_EXT = new Set(['zip', 'rar', '7z', 'tar', 'gz']);

export function fileCardHtml(name, url, size) {
  const href = safeMediaUrl(url);
  if (!href) return null;
  const ext = (/\.([^.]+)$/.exec(name) || ['', ''])[1].toLowerCase();
  const meta = '<div class="file-attachment-meta"><span class="file-attachment-name">' + escapeHtml(name) +
    '</span> <span class="file-attachment-size">' + escapeHtml(size) + '</span></div>';
  if (AUDIO_EXT.has(ext)) {
    return '<div class="file-attachment"><audio controls preload="metadata" src="' + escapeHtml(href) + '"></audio>' + meta + '</div>';
  }
  if (VIDEO_EXT.has(ext)) {
    return '<div class="file-attachment"><video class="chat-video" controls preload="metadata" src="' + escapeHtml(href) +
      '"></video>' + meta + '</div>';
  }
  const icon = ext === 'pdf' ? '📄' : ARCHIVE_EXT.has(ext) ? '📦' : '📎';
  return '<a class="file-attachment file-attachment-link" href="' + escapeHtml(href) +
    '" target="_blank" rel="noopener noreferrer" download="' + escapeHtml(name) + '"><span class="file-attachment-icon">' +
    icon + '</span><span class="file-attachment-name">' + escapeHtml(name) + '</span><span class="file-attachment-size">' +
    escapeHtml(size) + '</span></a>';
}

const EMOJI_ONLY_RE = /^[\u{1F300}-\u{1FAFF}\u{2600}-\u{27BF}\u{2190}-\u{21FF}\u{2B00}-\u{2BFF}\uFE0F\u200D\s]+$/u;

export function isEmojiOnly(raw) {
  const t = String(raw).trim();
  return t.length >= 1 && t.length <= 24 && EMOJI_ONLY_RE.test(t);
}

// Chat fonts: the server's list once loaded (S.chatFonts), else the four that ship with the client.
const BUILTIN_FONTS = [
  { key: 'vibes', label: 'Great Vibes', family: 'Great Vibes', fallback: 'cursive' },
  { key: 'priestacy', label: 'Priestacy', family: 'Priestacy', fallback: 'cursive' },
  { key: 'rustic', label: 'Rustic Roadway', family: 'Rustic Roadway', fallback: 'cursive' },
  { key: 'segoe', label: 'Segoe Print', family: 'Segoe Print', fallback: 'cursive' },
];

export function chatFontList() {
  return Array.isArray(S.chatFonts) && S.chatFonts.length ? S.chatFonts : BUILTIN_FONTS;
}

export function fontFamilyCss(font) {
  const fam = String(font.family || '');
  const fb = /^[A-Za-z-]+$/.test(font.fallback || '') ? font.fallback : 'cursive';
  const name = /^[A-Za-z0-9_-]+$/.test(fam) ? fam : "'" + fam.replace(/'/g, '') + "'";
  return name + ', ' + fb;
}

export function chatFontFamily(key) {
  if (!key) return null;
  const f = chatFontList().find((x) => x && x.key === key);
  return f && f.family ? fontFamilyCss(f) : null;
}

// Custom emoji lookup by code or name (":x:" form, own codes such as "=))").
export function findCustomEmoji(code) {
  const list = Array.isArray(S.customEmojis) ? S.customEmojis : [];
  if (!code) return null;
  const m = /^:(.+):$/.exec(code);
  if (m) {
    const n = m[1].toLowerCase();
    return list.find((e) => e && (e.code === code || String(e.name || '').toLowerCase() === n)) || null;
  }
  return list.find((e) => e && e.code === code) ||
    list.find((e) => e && (e.code === '=' + code + '=' || String(e.name || '').toLowerCase() === code.toLowerCase())) || null;
}

const EMOJI_SIZES = new Set(['xxs', 'xs', 's', 'm', 'l', 'xl', 'xxl']);

export function customEmojiHtml(e) {
  const src = safeMediaUrl(e.url);
  if (!src) return null;
  const size = EMOJI_SIZES.has(e.size) ? e.size : 'm';
  const name = escapeHtml(e.name || '');
  return '<img class="custom-emoji size-' + size + '" src="' + escapeHtml(src) + '" alt="' + name + '" title="' + name +
    '" draggable="false">';
}

// Generated markup is kept out of reach of the later text rules: each tag becomes a
// placeholder of control characters (stripped from the input), put back at the end.
class Stash {
  constructor() {
    this.items = [];
  }
  put(html) {
    const digits = String(this.items.length).replace(/\d/g, (d) => String.fromCharCode(0x10 + Number(d)));
    this.items.push(html);
    return '\u0001' + digits + '\u0002';
  }
  restore(text) {
    let out = text;
    for (let i = 0; i < 4 && out.includes('\u0001'); i++) {
      out = out.replace(/\u0001([\u0010-\u0019]+)\u0002/g, (_, d) => {
        const idx = Number(d.replace(/[\u0010-\u0019]/g, (c) => String(c.charCodeAt(0) - 0x10)));
        return this.items[idx] ?? '';
      });
    }
    return out;
  }
}

const ENTITY_BACK = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };
function unescapeHtml(s) {
  return s.replace(/&(amp|lt|gt|quot|#39);/g, (e) => ENTITY_BACK[e]);
}

function linkOpen(stash, href) {
  return stash.put('<a class="msg-link" href="' + escapeHtml(href) + '" target="_blank" rel="noopener noreferrer nofollow">');
}

function selfName() {
  return S.user && S.user.username ? String(S.user.username).toLowerCase() : '';
}

// Emoji codes inside escaped text: custom emoji, keyword short codes, then the custom
// emoji's own codes (longest first).
export function renderEmojiInText(html, stash = null) {
  const own = stash || new Stash();
  let out = html.replace(/:([A-Za-z0-9_+-]{1,40}):/g, (whole, name) => {
    const e = findCustomEmoji(':' + name + ':');
    const pic = e && customEmojiHtml(e);
    if (pic) return own.put(pic);
    const ch = SHORT_CODES.get(name.toLowerCase());
    return ch || whole;
  });
  const list = Array.isArray(S.customEmojis) ? S.customEmojis : [];
  const codes = list
    .filter((e) => e && typeof e.code === 'string' && e.code && !/^:[^:\s]+:$/.test(e.code))
    .sort((a, b) => b.code.length - a.code.length);
  for (const e of codes) {
    const pic = customEmojiHtml(e);
    if (!pic) continue;
    const code = escapeHtml(e.code).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    const re = e.code.startsWith('=')
      ? new RegExp(code, 'g')
      : new RegExp('(^|[\\s>(\\u0002])' + code + '(?=$|[\\s<.,!?)\\u0001])', 'g');
    out = out.replace(re, (whole, lead) => (e.code.startsWith('=') ? own.put(pic) : lead + own.put(pic)));
  }
  return stash ? out : own.restore(out);
}

function inlineMarks(line) {
  return line
    .replace(/\*\*([^\n]+?)\*\*/g, '<strong>$1</strong>')
    .replace(/(^|[^*])\*(?!\*)([^*\n]+?)\*(?!\*)/g, '$1<em>$2</em>')
    .replace(/~~([^\n]+?)~~/g, '<del>$1</del>')
    .replace(/`([^`\n]+?)`/g, '<code>$1</code>');
}

function lineBlocks(text) {
  const lines = text.split('\n');
  const out = [];
  let i = 0;
  const run = (test) => {
    const items = [];
    while (i < lines.length && test(lines[i])) items.push(lines[i++]);
    return items;
  };
  while (i < lines.length) {
    const line = lines[i];
    let m;
    if ((m = /^(#{1,3}) (.*)$/.exec(line))) {
      out.push('<div class="chat-heading chat-h' + m[1].length + '">' + m[2] + '</div>');
      i++;
    } else if (/^(-{3,}|_{3,})$/.test(line.trim())) {
      out.push('<hr class="chat-hr">');
      i++;
    } else if (line.startsWith('&gt;')) {
      const q = run((l) => l.startsWith('&gt;')).map((l) => l.replace(/^&gt; ?/, ''));
      out.push('<blockquote class="chat-blockquote">' + q.join('<br>') + '</blockquote>');
    } else if (/^- /.test(line)) {
      const items = run((l) => /^- /.test(l)).map((l) => '<li>' + l.slice(2) + '</li>');
      out.push('<ul class="chat-list">' + items.join('') + '</ul>');
    } else if (/^\d+\. /.test(line)) {
      const items = run((l) => /^\d+\. /.test(l)).map((l) => '<li>' + l.replace(/^\d+\. /, '') + '</li>');
      out.push('<ol class="chat-list">' + items.join('') + '</ol>');
    } else {
      const para = run((l) => !/^(#{1,3}) /.test(l) && !/^(-{3,}|_{3,})$/.test(l.trim()) && !l.startsWith('&gt;') &&
        !/^- /.test(l) && !/^\d+\. /.test(l));
      out.push(para.join('<br>'));
    }
  }
  return out.join('');
}

const SIZE_PX = { s: '13.5px', m: '17.55px', l: '22.82px' };

function bbcode(text, stash) {
  const pair = (tag, open, value = null) => {
    const re = value
      ? new RegExp('\\[' + tag + '=(' + value + ')\\]([\\s\\S]*?)\\[\\/' + tag + '\\]', 'gi')
      : new RegExp('\\[' + tag + '\\]([\\s\\S]*?)\\[\\/' + tag + '\\]', 'gi');
    text = text.replace(re, (whole, a, b) => {
      const html = value ? open(a, b) : open(null, a);
      return html === null ? whole : html;
    });
  };
  pair('b', (_, t) => '<strong>' + t + '</strong>');
  pair('i', (_, t) => '<em>' + t + '</em>');
  pair('u', (_, t) => stash.put('<u class="chat-underline">') + t + '</u>');
  pair('sup', (_, t) => '<sup>' + t + '</sup>');
  pair('sub', (_, t) => '<sub>' + t + '</sub>');
  pair('bg', (c, t) => {
    const col = sanitizeColor(unescapeHtml(c));
    return col ? stash.put('<span class="chat-highlight" style="background:' + escapeHtml(col) + '">') + t + '</span>' : null;
  }, '[^\\]\\n]{1,30}');
  pair('color', (c, t) => {
    const col = sanitizeColor(unescapeHtml(c));
    return col ? stash.put('<span class="chat-colored-text" style="color:' + escapeHtml(readableTextColor(col)) + '">') + t +
      '</span>' : null;
  }, '[^\\]\\n]{1,30}');
  pair('size', (s, t) => stash.put('<span class="chat-sized-text" style="font-size:' + SIZE_PX[s.toLowerCase()] + '">') + t +
    '</span>', '[sml]');
  pair('font', (k, t) => {
    const fam = chatFontFamily(k);
    return fam ? stash.put('<span class="chat-cursive-text" style="font-family:' + escapeHtml(fam) + '">') + t + '</span>' : null;
  }, '[A-Za-z0-9-]+');
  return text.replace(/\[\/?(b|i|u|sup|sub|bg|color|size|font)(=[^\]\n]*)?\]/gi, '');
}

const DECRYPT_FAIL_HTML = '<span class="e2e-decrypt-fail" title="This device could not derive the key used for this message — ' +
  'click to try fixing it">🔒 Encrypted — unable to decrypt <span class="e2e-fix-hint">(tap to fix)</span></span>';

export function renderMessageContent(content) {
  if (content === null || content === undefined) return '';
  // Control characters other than tab and line breaks carry nothing and could pose as placeholders.
  const raw = String(content).replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g, '');
  if (raw === DECRYPT_FAIL_TEXT) return DECRYPT_FAIL_HTML;
  const trimmed = raw.trim();
  if (UPLOADED_PICTURE_RE.test(trimmed)) return pictureHtml(resolveUrl(trimmed));
  const sealed = E2E_PICTURE_RE.exec(trimmed);
  if (sealed) {
    return '<span class="e2e-picture" data-e2e-type="' + sealed[1] + '" data-e2e-src="' + escapeHtml(sealed[2]) +
      '">🔒 Encrypted picture…</span>';
  }
  const card = FILE_CARD_RE.exec(trimmed);
  if (card) {
    const html = fileCardHtml(card[1], card[2], card[3]);
    if (html) return html;
  }
  const emojiOnly = isEmojiOnly(raw);
  const stash = new Stash();

  const blocks = [];
  let text = raw.replace(/```([A-Za-z0-9_+-]*)\n?([\s\S]*?)```/g, (_, lang, code) => {
    blocks.push({ lang, code });
    return '\u0000CODEBLOCK_' + (blocks.length - 1) + '\u0000';
  });

  text = escapeHtml(text);

  text = text.replace(/!\[([^\]\n]*)\]\(([^)\s]+)\)/g, (whole, alt, url) => {
    const href = safeHttpUrl(unescapeHtml(url));
    return href ? stash.put(pictureHtml(href, alt)) : whole;
  });
  text = text.replace(/\[([^\]\n]+)\]\(([^)\s]+)\)/g, (whole, label, url) => {
    const href = safeHttpUrl(unescapeHtml(url));
    return href ? linkOpen(stash, href) + label + '</a>' : whole;
  });
  text = text.replace(/(^|[\s(])(https?:\/\/[^\s<[\]]+)/g, (whole, lead, found) => {
    const cut = found.split('&lt;')[0];
    const rest = found.slice(cut.length);
    let url = unescapeHtml(cut);
    const trail = /[.,;:!?)\]]*$/.exec(url)[0];
    url = url.slice(0, url.length - trail.length);
    const href = safeHttpUrl(url);
    if (!href) return whole;
    const isPic = /\.(jpe?g|png|gif|webp)(\?\S*)?$/i.test(url) || /^https:\/\/media\d*\.giphy\.com\//i.test(url);
    const html = isPic ? stash.put(pictureHtml(href)) : linkOpen(stash, href) + escapeHtml(url) + '</a>';
    return lead + html + escapeHtml(trail) + rest;
  });

  const me = selfName();
  text = text.replace(/(^|\s)@(\w{1,30})/g, (_, lead, name) =>
    lead + stash.put('<span class="mention' + (me && name.toLowerCase() === me ? ' mention-self' : '') + '">') + '@' + name + '</span>');

  text = text.replace(/\|\|([\s\S]+?)\|\|/g, (_, inner) => stash.put('<span class="spoiler">') + inner + '</span>');

  text = renderEmojiInText(text, stash);

  const action = /^_([\s\S]+)_$/.exec(text);
  if (action) text = stash.put('<em class="action-text">') + action[1] + '</em>';
  else text = text.split('\n').map(inlineMarks).join('\n');

  text = lineBlocks(text);

  text = text.replace(/\u0000CODEBLOCK_(\d+)\u0000/g, (_, i) => {
    const b = blocks[Number(i)];
    if (!b) return '';
    return stash.put('<div class="code-block" data-lang="' + escapeHtml(b.lang) + '"><pre><code>' + escapeHtml(b.code) +
      '</code></pre></div>');
  });

  text = bbcode(text, stash);
  if (emojiOnly) text = '<span class="emoji-only-msg">' + text + '</span>';
  let html = stash.restore(text);
  // Bare domains and www. addresses are linked by the link-check script, when it is loaded.
  const links = typeof window !== 'undefined' ? window.StatusLinks : null;
  const linkify = links && typeof links.linkifyMessageHtml === 'function' ? links.linkifyMessageHtml : null;
  if (linkify) {
    try {
      html = String(linkify(html));
    } catch {
      /* the link check is an extra; the message shows without it */
    }
  }
  return html;
}

// The plain text of rendered message HTML (reply previews, minimized previews).
export function htmlToPlainText(html) {
  return String(html)
    .replace(/<br\s*\/?>/gi, ' ')
    .replace(/<img[^>]*\balt="([^"]*)"[^>]*>/gi, '$1')
    .replace(/<[^>]*>/g, '')
    .replace(/&(amp|lt|gt|quot|#39);/g, (e) => ENTITY_BACK[e])
    .replace(/\s+/g, ' ')
    .trim();
}
