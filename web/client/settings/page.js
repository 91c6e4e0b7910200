// What the settings pages share: the section builders and page hooks, and the small element
// helpers every page draws with.
import { el } from '../helpers.js';

const builders = new Map();
const pageHooks = new Map();

// Sections a page builds itself: id -> (container) => fill. Others come from hooks.
export function addSectionBuilder(id, fill) {
  builders.set(id, fill);
}
export const sectionBuilder = (id) => builders.get(id);

// Runs when the page is opened (its data loads then).
export function onPageOpened(id, fn) {
  pageHooks.set(id, fn);
}
export function pageOpened(id) {
  const fn = pageHooks.get(id);
  if (fn) fn();
}

export const $ = (id) => document.getElementById(id);

export function status(id, text, kind = 'error') {
  const line = $(id);
  if (!line) return;
  line.textContent = text || '';
  line.className = 'settings-status ' + (kind === 'ok' ? 'ok' : kind === 'info' ? 'info' : 'error');
}

export function section(id, title, ...children) {
  return el('section', { id, class: 'settings-section' }, title ? el('h3', { class: 'settings-section-title', text: title }) : null, ...children);
}

export function button(id, text, onclick, cls = '') {
  return el('button', { type: 'button', id, class: 'settings-btn ' + cls, text, onclick });
}

export function toggle(id, label, on, onchange, hint) {
  const input = el('input', { type: 'checkbox', id, checked: on });
  input.addEventListener('change', () => onchange(input.checked, input));
  return el('label', { class: 'settings-toggle' }, input, el('span', { text: label }), hint ? el('small', { class: 'settings-hint', text: hint }) : null);
}

export const NETWORK = 'Network error — please try again.';
