// The greeter editor's content as styled segments, and back. Reading walks the editor's nodes
// in order and takes each text's style from its ancestors.
import { hex6Color } from '../checks.js';

const plain = () => ({ color: null, bold: false, italic: false, underline: false });

// "#RGB", "#RRGGBB" or "rgb(r, g, b)" as lower-case "#rrggbb"; anything else: null.
export function hexColor(value) {
  const s = String(value || '').trim().toLowerCase();
  let m = /^#([0-9a-f]{6})$/.exec(s);
  if (m) return '#' + m[1];
  m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(s);
  if (m) return '#' + m[1] + m[1] + m[2] + m[2] + m[3] + m[3];
  m = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*[\d.]+\s*)?\)$/.exec(s);
  if (m) return '#' + [m[1], m[2], m[3]].map((n) => Math.min(255, Number(n)).toString(16).padStart(2, '0')).join('');
  return null;
}

function styleOf(el, outer) {
  const st = { ...outer };
  const tag = el.tagName;
  const inline = el.style || {};
  const colour = inline.color ? hexColor(inline.color) : (tag === 'FONT' && el.getAttribute('color') ? hexColor(el.getAttribute('color')) : null);
  if (colour) st.color = colour;
  const weight = String(inline.fontWeight || '');
  if (tag === 'B' || tag === 'STRONG' || weight === 'bold' || weight === 'bolder' || Number(weight) >= 600) st.bold = true;
  if (tag === 'I' || tag === 'EM' || inline.fontStyle === 'italic') st.italic = true;
  const deco = String(inline.textDecoration || '') + ' ' + String(inline.textDecorationLine || '');
  if (tag === 'U' || /underline/.test(deco)) st.underline = true;
  return st;
}

const sameStyle = (a, b) => a.color === b.color && a.bold === b.bold && a.italic === b.italic && a.underline === b.underline;

function push(out, text, st) {
  if (!text) return;
  const last = out[out.length - 1];
  if (last && sameStyle(last, st)) last.text += text;
  else out.push({ text, color: st.color, bold: st.bold, italic: st.italic, underline: st.underline });
}

function walk(node, st, out) {
  for (const child of node.childNodes) {
    if (child.nodeType === 3) {
      push(out, child.nodeValue, st);
    } else if (child.nodeType === 1) {
      if (child.tagName === 'BR') {
        push(out, '\n', plain());
        continue;
      }
      if ((child.tagName === 'DIV' || child.tagName === 'P') && child.previousSibling && out.length) push(out, '\n', plain());
      walk(child, styleOf(child, st), out);
    }
  }
}

export function readSegments(editor) {
  const out = [];
  if (editor) walk(editor, plain(), out);
  return out;
}

export function segmentsLength(segments) {
  return (segments || []).reduce((n, s) => n + String((s && s.text) || '').length, 0);
}

// The inline style of a segment's run; a colour only when it is a six-digit hex colour.
export function segmentStyle(s) {
  const css = [];
  if (s && hex6Color(s.color)) css.push('color:' + s.color);
  if (s && s.bold) css.push('font-weight:bold');
  if (s && s.italic) css.push('font-style:italic');
  if (s && s.underline) css.push('text-decoration:underline');
  return css.join(';');
}

// The stored config's segments and picture; unparsable or absent: none.
export function parseGreeterConfig(text) {
  let cfg = text;
  if (typeof text === 'string') {
    try {
      cfg = text ? JSON.parse(text) : null;
    } catch {
      cfg = null;
    }
  }
  if (!cfg || typeof cfg !== 'object') return { segments: [], image_url: null };
  const segments = Array.isArray(cfg.segments) ? cfg.segments.filter((s) => s && typeof s.text === 'string') : [];
  return { segments, image_url: typeof cfg.image_url === 'string' && cfg.image_url ? cfg.image_url : null };
}
