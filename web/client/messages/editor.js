// The rich-text editor: styles at the caret, tagged text in both directions, toolbar actions.
import { escapeHtml, hex6Color } from '../helpers.js';
import { localGet, localSet } from '../state.js';
import { getMaxFloatModalZ } from '../helpers.js';
import { sanitizeColor, readableTextColor, chatFontList, chatFontFamily } from './text.js';

export const SIZE_PX = { s: '13.5px', m: '17.55px', l: '22.82px' };
const PX_SIZE = { '13.5px': 's', '17.55px': 'm', '22.82px': 'l' };
const ZWSP = '\u200B';

export function normalizeTextStyle(style) {
  const s = style && typeof style === 'object' ? style : {};
  const size = s.size === 'm' || s.size === 'l' ? s.size : null;
  const color = hex6Color(s.color) ? s.color.toLowerCase() : null;
  const font = typeof s.font === 'string' && /^[A-Za-z0-9-]+$/.test(s.font) ? s.font : null;
  return { size, color, font, bold: !!s.bold, italic: !!s.italic, underline: !!s.underline };
}

export function sameStyle(a, b) {
  const x = normalizeTextStyle(a);
  const y = normalizeTextStyle(b);
  return x.size === y.size && x.color === y.color && x.font === y.font && x.bold === y.bold && x.italic === y.italic &&
    x.underline === y.underline;
}

function hasAnyStyle(s) {
  const n = normalizeTextStyle(s);
  return !!(n.size || n.color || n.font || n.bold || n.italic || n.underline);
}

// "rgb(1, 2, 3)" or "#abc" as lower-case #rrggbb; anything else null.
export function toHex(value) {
  if (!value) return null;
  const v = String(value).trim();
  let m = /^#([0-9a-f]{3})$/i.exec(v);
  if (m) return ('#' + m[1].split('').map((c) => c + c).join('')).toLowerCase();
  if (hex6Color(v)) return v.toLowerCase();
  m = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*[\d.]+\s*)?\)$/i.exec(v);
  if (m) return '#' + [m[1], m[2], m[3]].map((n) => Math.min(255, Number(n)).toString(16).padStart(2, '0')).join('');
  return null;
}

function fontKeyOfFamily(family) {
  if (!family) return null;
  const first = String(family).split(',')[0].trim().replace(/^["']|["']$/g, '').toLowerCase();
  const f = chatFontList().find((x) => x && String(x.family || '').replace(/'/g, '').toLowerCase() === first);
  return f ? f.key : null;
}

// The style of the text at a node: the innermost explicit value of each part wins, and the
// editor element's own colour, size and family count last.
export function styleAtNode(node, editor) {
  const out = { size: null, color: null, font: null, bold: null, italic: null, underline: null };
  let el = node && node.nodeType === 3 ? node.parentNode : node;
  if (el && el !== editor && el.nodeType === 1 && el.tagName === 'IMG') el = el.parentNode;
  while (el && el.nodeType === 1) {
    const tag = el.tagName;
    const st = el.style || {};
    if (out.bold === null) {
      if (tag === 'B' || tag === 'STRONG') out.bold = true;
      else if (st.fontWeight) out.bold = st.fontWeight === 'bold' || st.fontWeight === 'bolder' || Number(st.fontWeight) >= 600;
    }
    if (out.italic === null) {
      if (tag === 'I' || tag === 'EM') out.italic = true;
      else if (st.fontStyle) out.italic = st.fontStyle === 'italic';
    }
    if (out.underline === null) {
      if (tag === 'U') out.underline = true;
      else if (st.textDecoration || st.textDecorationLine) out.underline = /underline/.test(st.textDecoration + ' ' + st.textDecorationLine);
    }
    if (out.color === null) out.color = toHex(st.color) || (tag === 'FONT' ? toHex(el.getAttribute('color')) : null);
    if (out.size === null && st.fontSize && PX_SIZE[st.fontSize] && PX_SIZE[st.fontSize] !== 's') out.size = PX_SIZE[st.fontSize];
    if (out.font === null && st.fontFamily) out.font = fontKeyOfFamily(st.fontFamily);
    if (el === editor) break;
    el = el.parentNode;
  }
  return normalizeTextStyle(out);
}

// A custom emoji picture's code: its title or alt when written as a code, else ":" + name + ":".
export function emojiCodeOfImage(img) {
  const title = img.getAttribute('title') || '';
  const alt = img.getAttribute('alt') || '';
  const isCode = (t) => /^[:=].+[:=]$/.test(t);
  if (isCode(title)) return title;
  if (isCode(alt)) return alt;
  return ':' + (title || alt) + ':';
}

const URL_ONLY_RE = /^\s*https?:\/\/\S+\s*$/;

export function wrapPiece(text, style) {
  if (URL_ONLY_RE.test(text)) return text;
  const s = normalizeTextStyle(style);
  let out = text;
  if (s.bold) out = '[b]' + out + '[/b]';
  if (s.italic) out = '[i]' + out + '[/i]';
  if (s.underline) out = '[u]' + out + '[/u]';
  if (s.color) out = '[color=' + s.color + ']' + out + '[/color]';
  if (s.size) out = '[size=' + s.size + ']' + out + '[/size]';
  if (s.font) out = '[font=' + s.font + ']' + out + '[/font]';
  return out;
}

const BLOCK_TAGS = new Set(['DIV', 'P']);

export function getTaggedText(editor) {
  const lines = [[]];
  const add = (text, style) => {
    const line = lines[lines.length - 1];
    const last = line[line.length - 1];
    if (last && sameStyle(last.style, style)) last.text += text;
    else line.push({ text, style });
  };
  const walk = (parent) => {
    for (const child of parent.childNodes) {
      if (child.nodeType === 3) {
        const t = child.data.replace(/\u200B/g, '');
        if (t) add(t, styleAtNode(child, editor));
      } else if (child.nodeType === 1) {
        const tag = child.tagName;
        if (tag === 'BR') lines.push([]);
        else if (tag === 'IMG') {
          if (child.classList.contains('custom-emoji') || child.classList.contains('yahoo-emoji')) {
            add(emojiCodeOfImage(child), styleAtNode(child, editor));
          }
        } else if (tag === 'SCRIPT' || tag === 'STYLE') {
          /* never text */
        } else {
          if (BLOCK_TAGS.has(tag) && child.previousSibling) lines.push([]);
          walk(child);
        }
      }
    }
  };
  if (editor) walk(editor);
  return lines.map((pieces) => pieces.map((p) => wrapPiece(p.text, p.style)).join('')).join('\n');
}

// Tagged text back to editor HTML, for editing a sent message in place.
export function taggedTextToHtml(text) {
  let html = escapeHtml(text === null || text === undefined ? '' : String(text));
  const rep = (re, fn) => {
    let prev;
    do {
      prev = html;
      html = html.replace(re, fn);
    } while (html !== prev);
  };
  rep(/\[size=([^\]\n]*)\]([\s\S]*?)\[\/size\]/gi, (_, s, t) =>
    SIZE_PX[s.toLowerCase()] ? '<span style="font-size:' + SIZE_PX[s.toLowerCase()] + '">' + t + '</span>' : t);
  rep(/\[font=([^\]\n]*)\]([\s\S]*?)\[\/font\]/gi, (_, k, t) => {
    const fam = /^[A-Za-z0-9-]+$/.test(k) ? chatFontFamily(k) : null;
    return fam ? '<span style="font-family:' + escapeHtml(fam) + '">' + t + '</span>' : t;
  });
  rep(/\[color=([^\]\n]{1,30})\]([\s\S]*?)\[\/color\]/gi, (_, c, t) => {
    const col = sanitizeColor(c.replace(/&#39;/g, "'").replace(/&quot;/g, '"').replace(/&amp;/g, '&'));
    return col ? '<span style="color:' + escapeHtml(readableTextColor(col)) + '">' + t + '</span>' : t;
  });
  rep(/\[u\]([\s\S]*?)\[\/u\]/gi, '<u>$1</u>');
  rep(/\[i\]([\s\S]*?)\[\/i\]/gi, '<em>$1</em>');
  rep(/\[b\]([\s\S]*?)\[\/b\]/gi, '<strong>$1</strong>');
  return html.replace(/\n/g, '<br>');
}

export function richToolbarHtml() {
  return '<button type="button" class="fmt-btn" data-cmd="bold" title="Bold"><b>B</b></button>' +
    '<button type="button" class="fmt-btn" data-cmd="italic" title="Italic"><i>I</i></button>' +
    '<button type="button" class="fmt-btn" data-cmd="underline" title="Underline"><u>U</u></button>' +
    '<button type="button" class="fmt-btn rt-cursive-btn" title="Font">Aa</button>' +
    '<button type="button" class="fmt-btn rt-size-btn" data-size="s" title="Normal text">A</button>' +
    '<button type="button" class="fmt-btn rt-size-btn" data-size="m" title="Large text">A</button>' +
    '<button type="button" class="fmt-btn rt-size-btn" data-size="l" title="Extra large text">A</button>' +
    '<button type="button" class="fmt-btn rt-color-btn" title="Text color"><span class="rt-color-a">A</span>' +
    '<span class="fmt-color-bar"></span></button>';
}

const DARK_PALETTE = [['White', '#ffffff'], ['Light Grey', '#e2e4f0'], ['Soft Red', '#f8b4b4'], ['Sky Blue', '#b4d4f8'],
  ['Mint Green', '#b4f8c8'], ['Pale Gold', '#f8e4b4'], ['Lavender', '#d4b4f8'], ['Rose', '#f8d4f4'], ['Cornflower', '#82aaff']];
const LIGHT_PALETTE = [['Near Black', '#111111'], ['Warm Brown', '#2c2418'], ['Dark Red', '#7b0000'], ['Navy Blue', '#003366'],
  ['Forest Green', '#005522'], ['Dark Gold', '#5a3e00'], ['Deep Purple', '#3d006e'], ['Dark Magenta', '#5a0050'], ['Deep Blue', '#1a3a5c']];
const LIGHT_THEMES = new Set(['daylight', 'cloudy', 'win95', 'scripture', 'chapel', 'gospel']);

export function textColorPalette() {
  const theme = typeof document !== 'undefined' ? document.documentElement.getAttribute('data-theme') : null;
  return (LIGHT_THEMES.has(theme) ? LIGHT_PALETTE : DARK_PALETTE).map(([label, hex]) => ({ label, hex }));
}

export function textColorName(hex) {
  if (!hex) return 'Default';
  const e = textColorPalette().find((p) => p.hex === String(hex).toLowerCase());
  return e ? e.label : String(hex).toUpperCase();
}

export function customTextColors() {
  try {
    const v = JSON.parse(localGet('lumet_fmt_custom_colors') || '[]');
    return Array.isArray(v) ? v.filter((c) => hex6Color(c)).slice(0, 5) : [];
  } catch {
    return [];
  }
}

export function addCustomTextColor(hex) {
  const list = customTextColors();
  if (!hex6Color(hex)) return list;
  const c = hex.toLowerCase();
  const next = [c, ...list.filter((x) => x.toLowerCase() !== c)].slice(0, 5);
  localSet('lumet_fmt_custom_colors', JSON.stringify(next));
  return next;
}

export function removeCustomTextColor(hex) {
  const c = String(hex || '').toLowerCase();
  const next = customTextColors().filter((x) => x.toLowerCase() !== c);
  localSet('lumet_fmt_custom_colors', JSON.stringify(next));
  return next;
}

function styleSpan(style) {
  const s = normalizeTextStyle(style);
  const span = document.createElement('span');
  if (s.size) span.style.fontSize = SIZE_PX[s.size];
  if (s.font && chatFontFamily(s.font)) span.style.fontFamily = chatFontFamily(s.font);
  if (s.color) span.style.color = s.color;
  span.style.fontWeight = s.bold ? 'bold' : 'normal';
  span.style.fontStyle = s.italic ? 'italic' : 'normal';
  span.style.textDecoration = s.underline ? 'underline' : 'none';
  if (!span.getAttribute('style')) span.removeAttribute('style');
  span.textContent = ZWSP;
  return span;
}

export function editorIsEmpty(editor) {
  return !editor.textContent.replace(/\u200B/g, '').trim() && !editor.querySelector('img');
}

export function createRichComposer(toolbar, editor, code) {
  let base = normalizeTextStyle({});
  let caret = normalizeTextStyle({});
  let savedRange = null;
  let typingSpan = null;
  let fontMenu = null;
  let picker = null;
  let destroyed = false;
  const doc = editor.ownerDocument;
  const win = doc.defaultView;

  const inEditor = (node) => node && (node === editor || editor.contains(node));
  const selectionRange = () => {
    const sel = win.getSelection();
    if (!sel || !sel.rangeCount) return null;
    const r = sel.getRangeAt(0);
    return inEditor(r.commonAncestorContainer) ? r : null;
  };
  const saveSelection = () => {
    const r = selectionRange();
    if (r) savedRange = r.cloneRange();
  };
  const restoreSelection = () => {
    if (!savedRange || !inEditor(savedRange.commonAncestorContainer)) return false;
    const sel = win.getSelection();
    sel.removeAllRanges();
    sel.addRange(savedRange);
    return true;
  };
  const updateEmpty = () => editor.classList.toggle('is-empty', editorIsEmpty(editor));
  const caretNode = () => {
    const r = selectionRange();
    return r ? r.startContainer : null;
  };
  const styleAtCaret = () => {
    const n = caretNode();
    return n ? styleAtNode(n, editor) : caret;
  };

  const applyBaseToEditor = () => {
    editor.style.fontSize = base.size ? SIZE_PX[base.size] : '';
    editor.style.color = base.color || '';
    editor.style.fontFamily = base.font && chatFontFamily(base.font) ? chatFontFamily(base.font) : '';
  };

  const placeCaretAtEnd = (node) => {
    const r = doc.createRange();
    r.selectNodeContents(node);
    r.collapse(false);
    const sel = win.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    savedRange = r.cloneRange();
  };

  const makeTypingSpan = () => {
    const span = styleSpan(caret);
    const r = selectionRange() || (restoreSelection() && selectionRange());
    if (!r) {
      editor.appendChild(span);
    } else {
      r.collapse(true);
      const container = r.startContainer;
      if (container === editor || container.parentNode === editor) {
        r.insertNode(span);
      } else {
        let top = container;
        while (top.parentNode && top.parentNode !== editor) top = top.parentNode;
        top.after(span);
      }
    }
    typingSpan = span;
    placeCaretAtEnd(span.firstChild);
    return span;
  };

  const refreshToolbar = () => {
    if (!toolbar) return;
    const inside = !!selectionRange();
    const s = inside ? styleAtCaret() : caret;
    for (const b of toolbar.querySelectorAll('.fmt-btn[data-cmd]')) b.classList.toggle('active', !!s[b.dataset.cmd]);
    for (const b of toolbar.querySelectorAll('.rt-size-btn')) b.classList.toggle('active', (s.size || 's') === b.dataset.size);
    const fb = toolbar.querySelector('.rt-cursive-btn');
    if (fb) {
      fb.classList.toggle('active', !!s.font);
      fb.style.fontFamily = s.font && chatFontFamily(s.font) ? chatFontFamily(s.font) : '';
    }
    const bar = toolbar.querySelector('.fmt-color-bar');
    if (bar) {
      bar.style.background = s.color || '';
      bar.classList.toggle('muted', !s.color);
    }
  };

  const afterAction = () => {
    refreshToolbar();
    editor.dispatchEvent(new Event('input', { bubbles: true }));
  };

  // Focusing the editor may move the caret; the range the user chose is put back.
  const ensureFocus = () => {
    const cur = selectionRange();
    const keep = cur ? cur.cloneRange() : savedRange;
    if (doc.activeElement !== editor) editor.focus({ preventScroll: true });
    if (keep && inEditor(keep.commonAncestorContainer)) {
      const sel = win.getSelection();
      sel.removeAllRanges();
      sel.addRange(keep);
    }
  };

  const toggleMark = (cmd) => {
    ensureFocus();
    const r = selectionRange();
    const now = styleAtCaret();
    const value = !now[cmd];
    if (!r || r.collapsed) {
      caret = normalizeTextStyle({ ...now, [cmd]: value });
      makeTypingSpan();
    } else {
      doc.execCommand('styleWithCSS', false, true);
      doc.execCommand(cmd, false, null);
    }
    base = normalizeTextStyle({ ...base, [cmd]: value });
    afterAction();
  };

  const clearInside = (r, prop) => {
    const frag = r.commonAncestorContainer.nodeType === 1 ? r.commonAncestorContainer : r.commonAncestorContainer.parentNode;
    for (const el of frag.querySelectorAll('*')) {
      if (r.intersectsNode(el) && el.style) el.style[prop] = '';
      if (el.getAttribute && el.getAttribute('style') === '') el.removeAttribute('style');
    }
  };

  const setSize = (size) => {
    ensureFocus();
    const step = size === 'm' || size === 'l' ? size : null;
    base = normalizeTextStyle({ ...base, size: step });
    applyBaseToEditor();
    const r = selectionRange();
    if (!r || r.collapsed) {
      caret = normalizeTextStyle({ ...styleAtCaret(), size: step });
      makeTypingSpan();
    } else {
      clearInside(r, 'fontSize');
      if (step) {
        doc.execCommand('styleWithCSS', false, false);
        doc.execCommand('fontSize', false, '7');
        const made = [];
        for (const f of editor.querySelectorAll('font[size="7"]')) {
          const span = doc.createElement('span');
          span.style.fontSize = SIZE_PX[step];
          while (f.firstChild) span.appendChild(f.firstChild);
          f.replaceWith(span);
          made.push(span);
        }
        if (made.length) {
          const nr = doc.createRange();
          nr.setStartBefore(made[0]);
          nr.setEndAfter(made[made.length - 1]);
          const sel = win.getSelection();
          sel.removeAllRanges();
          sel.addRange(nr);
          savedRange = nr.cloneRange();
        }
      }
    }
    afterAction();
  };

  const setFont = (key) => {
    ensureFocus();
    base = normalizeTextStyle({ ...base, font: key });
    applyBaseToEditor();
    const r = selectionRange();
    if (!r || r.collapsed) {
      caret = normalizeTextStyle({ ...styleAtCaret(), font: key });
      makeTypingSpan();
    } else {
      clearInside(r, 'fontFamily');
      const fam = key ? chatFontFamily(key) : null;
      if (fam) {
        const span = doc.createElement('span');
        span.style.fontFamily = fam;
        span.appendChild(r.extractContents());
        r.insertNode(span);
      }
    }
    afterAction();
  };

  const setColor = (hex) => {
    ensureFocus();
    const colour = hex ? String(hex).toLowerCase() : null;
    base = normalizeTextStyle({ ...base, color: colour });
    applyBaseToEditor();
    const r = selectionRange();
    if (!r || r.collapsed) {
      caret = normalizeTextStyle({ ...styleAtCaret(), color: colour });
      makeTypingSpan();
    } else if (colour) {
      doc.execCommand('styleWithCSS', false, true);
      doc.execCommand('foreColor', false, colour);
    } else {
      clearInside(r, 'color');
    }
    afterAction();
  };

  const closeFloating = () => {
    if (fontMenu) fontMenu.remove();
    if (picker) picker.remove();
    fontMenu = null;
    picker = null;
  };

  const onOutside = (ev) => {
    if (fontMenu && !fontMenu.contains(ev.target) && !ev.target.closest('.rt-cursive-btn')) {
      fontMenu.remove();
      fontMenu = null;
    }
    if (picker && !picker.contains(ev.target) && !ev.target.closest('.rt-color-btn')) {
      picker.remove();
      picker = null;
    }
  };

  const placeAbove = (el, btn, w, h, rightAlign) => {
    const b = btn.getBoundingClientRect();
    const width = el.offsetWidth || w;
    const height = el.offsetHeight || h;
    let left = rightAlign ? b.right - width : b.left;
    let top = b.top - height - 8;
    left = Math.max(4, Math.min(left, win.innerWidth - width - 4));
    top = Math.max(4, top);
    el.style.left = left + 'px';
    el.style.top = top + 'px';
  };

  const openFontMenu = (btn) => {
    if (fontMenu && fontMenu.isConnected) {
      closeFloating();
      return;
    }
    closeFloating();
    const active = caret.font || base.font;
    fontMenu = doc.createElement('div');
    fontMenu.className = 'rt-font-menu';
    fontMenu.style.position = 'fixed';
    fontMenu.style.zIndex = String(getMaxFloatModalZ() + 500);
    const opts = [{ key: null, label: 'Default' }, ...chatFontList().map((f) => ({ key: f.key, label: f.label || f.key }))];
    fontMenu.innerHTML = '<div class="rt-font-menu-head">Font</div>' + opts.map((o) =>
      '<button type="button" class="rt-font-opt" data-font="' + escapeHtml(o.key || '') + '"' +
      (o.key && chatFontFamily(o.key) ? ' style="font-family:' + escapeHtml(chatFontFamily(o.key)) + '"' : '') + '>' +
      ((o.key || null) === (active || null) ? '✓ ' : '') + escapeHtml(o.label) + '</button>').join('');
    fontMenu.addEventListener('mousedown', (e) => e.preventDefault());
    fontMenu.addEventListener('click', (e) => {
      const opt = e.target.closest('.rt-font-opt');
      if (!opt) return;
      const key = opt.dataset.font || null;
      closeFloating();
      restoreSelection();
      setFont(key);
    });
    doc.body.appendChild(fontMenu);
    placeAbove(fontMenu, btn, 160, 180, false);
  };

  const openPicker = (btn) => {
    if (picker && picker.isConnected) {
      closeFloating();
      return;
    }
    closeFloating();
    picker = doc.createElement('div');
    picker.className = 'fmt-color-picker';
    picker.style.position = 'fixed';
    picker.style.zIndex = String(getMaxFloatModalZ() + 500);
    const draw = () => {
      const cur = caret.color || base.color;
      const custom = customTextColors();
      picker.innerHTML = '<div class="fmt-cp-head">Text Color <span class="fmt-cp-name">' + escapeHtml(textColorName(cur)) +
        '</span></div><div class="fmt-cp-row"><input type="color" class="fmt-cp-input" value="' + escapeHtml(cur || '#000000') +
        '"><input type="text" class="fmt-cp-hex" placeholder="#000000" maxlength="7" value="' + escapeHtml(cur || '') +
        '"><button type="button" class="fmt-cp-add" title="Add to custom colors">+</button></div>' +
        (custom.length ? '<div class="fmt-cp-custom-head">Custom (' + custom.length + '/5)</div><div class="fmt-cp-custom">' +
          custom.map((c) => '<span class="fmt-cp-custom-item"><button type="button" class="fmt-cp-swatch" data-color="' + c +
            '" style="background:' + c + '" title="' + c.toUpperCase() + '"></button><button type="button" class="fmt-cp-remove" data-color="' +
            c + '">×</button></span>').join('') + '</div>' : '') +
        '<div class="fmt-cp-grid"><button type="button" class="fmt-cp-swatch fmt-cp-default" data-color="" title="Default color"></button>' +
        textColorPalette().map((p) => '<button type="button" class="fmt-cp-swatch" data-color="' + p.hex + '" style="background:' +
          p.hex + '" title="' + escapeHtml(p.label) + '"></button>').join('') + '</div>';
    };
    draw();
    picker.addEventListener('mousedown', (e) => {
      if (!e.target.closest('input')) e.preventDefault();
    });
    picker.addEventListener('click', (e) => {
      const rm = e.target.closest('.fmt-cp-remove');
      if (rm) {
        removeCustomTextColor(rm.dataset.color);
        draw();
        return;
      }
      if (e.target.closest('.fmt-cp-add')) {
        const v = picker.querySelector('.fmt-cp-input').value;
        addCustomTextColor(v);
        draw();
        return;
      }
      const sw = e.target.closest('.fmt-cp-swatch');
      if (sw) {
        const c = sw.dataset.color || null;
        closeFloating();
        restoreSelection();
        setColor(c);
        editor.focus();
      }
    });
    picker.addEventListener('input', (e) => {
      if (e.target.classList.contains('fmt-cp-input')) {
        restoreSelection();
        setColor(e.target.value);
      } else if (e.target.classList.contains('fmt-cp-hex')) {
        const raw = e.target.value.trim();
        const v = raw.startsWith('#') ? raw : '#' + raw;
        if (hex6Color(v)) {
          restoreSelection();
          setColor(v);
        }
      }
    });
    doc.body.appendChild(picker);
    placeAbove(picker, btn, 220, 220, true);
  };

  const onToolbarDown = (e) => {
    if (e.target.closest('button')) e.preventDefault();
  };
  const onToolbarClick = (e) => {
    const btn = e.target.closest('button');
    if (!btn || !toolbar.contains(btn) || editor.classList.contains('rt-editor-disabled')) return;
    if (btn.dataset.cmd) toggleMark(btn.dataset.cmd);
    else if (btn.classList.contains('rt-size-btn')) setSize(btn.dataset.size);
    else if (btn.classList.contains('rt-cursive-btn')) openFontMenu(btn);
    else if (btn.classList.contains('rt-color-btn')) openPicker(btn);
  };

  const onBeforeInput = (e) => {
    if (e.inputType !== 'insertText' && e.inputType !== 'insertCompositionText') return;
    const r = selectionRange();
    if (!r || !r.collapsed || !hasAnyStyle(caret)) return;
    if (typingSpan && typingSpan.isConnected && typingSpan.contains(r.startContainer)) return;
    if (sameStyle(caret, styleAtNode(r.startContainer, editor))) return;
    makeTypingSpan();
  };

  const NAV_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);
  const onKeyUp = (e) => {
    saveSelection();
    if (NAV_KEYS.has(e.key) && !editorIsEmpty(editor)) caret = { ...base };
    refreshToolbar();
  };
  const onMouseUp = () => {
    saveSelection();
    if (!editorIsEmpty(editor)) caret = { ...base };
    refreshToolbar();
  };
  const onFocus = () => {
    saveSelection();
    if (editorIsEmpty(editor) && hasAnyStyle(caret) && !(typingSpan && typingSpan.isConnected)) {
      makeTypingSpan();
      editor.classList.add('is-empty');
    }
  };
  const onSelectionChange = () => {
    if (destroyed) return;
    if (!editor.isConnected) {
      api.destroy();
      return;
    }
    if (selectionRange()) {
      saveSelection();
      refreshToolbar();
    }
  };
  const onFontsChanged = () => {
    if (destroyed) return;
    if (!editor.isConnected) {
      api.destroy();
      return;
    }
    applyBaseToEditor();
    refreshToolbar();
  };

  if (toolbar) {
    toolbar.addEventListener('mousedown', onToolbarDown);
    toolbar.addEventListener('click', onToolbarClick);
  }
  editor.addEventListener('beforeinput', onBeforeInput);
  editor.addEventListener('keyup', onKeyUp);
  editor.addEventListener('mouseup', onMouseUp);
  editor.addEventListener('focus', onFocus);
  editor.addEventListener('input', updateEmpty);
  doc.addEventListener('selectionchange', onSelectionChange);
  doc.addEventListener('chat-fonts-changed', onFontsChanged);
  doc.addEventListener('mousedown', onOutside, true);

  const api = {
    code,
    editor,
    toolbar,
    restoreSelection,
    getFormat: () => ({ ...base }),
    getCaretStyle: () => ({ ...caret }),
    applyDefault(style) {
      base = normalizeTextStyle(style);
      caret = { ...base };
      applyBaseToEditor();
      if (editorIsEmpty(editor)) {
        editor.innerHTML = '';
        typingSpan = null;
        if (hasAnyStyle(caret)) {
          typingSpan = styleSpan(caret);
          editor.appendChild(typingSpan);
          // A caret left in the bare editor would type outside the span and show the old style.
          if (selectionRange() || doc.activeElement === editor) placeCaretAtEnd(typingSpan.firstChild);
        }
      }
      updateEmpty();
      refreshToolbar();
    },
    clearKeepingStyle() {
      editor.innerHTML = '';
      typingSpan = null;
      savedRange = null;
      if (hasAnyStyle(caret)) {
        typingSpan = styleSpan(caret);
        editor.appendChild(typingSpan);
        if (doc.activeElement === editor) placeCaretAtEnd(typingSpan.firstChild);
      }
      updateEmpty();
    },
    getTaggedText: () => getTaggedText(editor),
    refreshToolbar,
    destroy() {
      if (destroyed) return;
      destroyed = true;
      closeFloating();
      if (toolbar) {
        toolbar.removeEventListener('mousedown', onToolbarDown);
        toolbar.removeEventListener('click', onToolbarClick);
      }
      editor.removeEventListener('beforeinput', onBeforeInput);
      editor.removeEventListener('keyup', onKeyUp);
      editor.removeEventListener('mouseup', onMouseUp);
      editor.removeEventListener('focus', onFocus);
      editor.removeEventListener('input', updateEmpty);
      doc.removeEventListener('selectionchange', onSelectionChange);
      doc.removeEventListener('chat-fonts-changed', onFontsChanged);
      doc.removeEventListener('mousedown', onOutside, true);
    },
  };
  updateEmpty();
  refreshToolbar();
  return api;
}

// Pasted HTML rebuilt from what a message may carry: text, breaks, marks, coloured spans and
// the server's own custom emoji pictures. Everything else is dropped or unwrapped.
const DROP = new Set(['SCRIPT', 'STYLE', 'IFRAME', 'OBJECT', 'EMBED', 'NOSCRIPT', 'TEMPLATE', 'LINK', 'META']);
const LINE_BEFORE = new Set(['DIV', 'P', 'LI', 'TR', 'BLOCKQUOTE', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'SECTION', 'ARTICLE']);
const KEEP = new Set(['B', 'STRONG', 'I', 'EM', 'U']);

export function sanitizePastedHtml(html, serverBase = '') {
  const parsed = new DOMParser().parseFromString(String(html || ''), 'text/html');
  const out = document.createElement('div');
  const copyInto = (src, dst) => {
    for (const node of src.childNodes) {
      if (node.nodeType === 3) {
        dst.appendChild(document.createTextNode(node.data));
        continue;
      }
      if (node.nodeType !== 1) continue;
      const tag = node.tagName;
      if (DROP.has(tag)) continue;
      if (tag === 'BR') {
        dst.appendChild(document.createElement('br'));
      } else if (tag === 'IMG') {
        const isEmoji = node.classList.contains('custom-emoji') || node.classList.contains('yahoo-emoji');
        if (!isEmoji) continue;
        const src0 = node.getAttribute('src') || '';
        if (serverBase && src0.startsWith(serverBase) && /^https?:\/\//i.test(src0)) {
          const img = document.createElement('img');
          img.setAttribute('src', src0);
          img.className = Array.from(node.classList).filter((c) => /^[A-Za-z0-9_-]+$/.test(c)).join(' ');
          if (node.hasAttribute('alt')) img.setAttribute('alt', node.getAttribute('alt'));
          if (node.hasAttribute('title')) img.setAttribute('title', node.getAttribute('title'));
          dst.appendChild(img);
        } else {
          dst.appendChild(document.createTextNode(emojiCodeOfImage(node)));
        }
      } else if (KEEP.has(tag)) {
        const el = document.createElement(tag.toLowerCase());
        copyInto(node, el);
        dst.appendChild(el);
      } else if (tag === 'SPAN' || tag === 'FONT') {
        const st = node.style || {};
        const colour = sanitizeColor(st.color || (tag === 'FONT' ? node.getAttribute('color') || '' : ''));
        const span = document.createElement('span');
        if (colour) span.style.color = colour;
        if (st.fontWeight === 'bold' || st.fontWeight === 'bolder' || Number(st.fontWeight) >= 600) span.style.fontWeight = 'bold';
        if (st.fontStyle === 'italic') span.style.fontStyle = 'italic';
        if (/underline/.test(st.textDecoration || '')) span.style.textDecoration = 'underline';
        if (PX_SIZE[st.fontSize]) span.style.fontSize = st.fontSize;
        if (span.getAttribute('style')) {
          copyInto(node, span);
          dst.appendChild(span);
        } else {
          copyInto(node, dst);
        }
      } else {
        // One break before a block when something precedes it, never two in a row for nested blocks.
        if (LINE_BEFORE.has(tag) && (out.textContent || out.querySelector('img'))) {
          let last = out;
          while (last.lastChild) last = last.lastChild;
          if (last.nodeName !== 'BR') dst.appendChild(document.createElement('br'));
        }
        copyInto(node, dst);
      }
    }
  };
  copyInto(parsed.body, out);
  return out.innerHTML;
}

// Pasted HTML trimmed of leading and trailing blanks and line breaks.
export function trimPastedHtml(html) {
  return String(html).replace(/^(\s|&nbsp;|<br>)+/, '').replace(/(\s|&nbsp;|<br>)+$/, '');
}
