// Main side of the minimized previews: a strip of minimized windows on the home screen,
// with a preview pop-up of what each one shows.
import { S } from '../state.js';
import { hostEvents, hostWindowFactory } from '../host.js';
import { escapeHtml } from '../helpers.js';
import * as R from './minprev-rules.js';
import { quiet } from './util.js';
import { previewsEnabled } from './minprev.js';


const entries = new Map();
const lastUnread = new Map();
let els = null;
let popLabel = null;
let showTimer = null;
let hideTimer = null;
let refreshTimer = null;
let housekeeping = null;

const el = (id) => document.getElementById(id);
const nameOf = (p) => p.title || R.KIND_NAMES[p.kind] || '';

function avatarHtml(av, cls, kind) {
  if (kind === 'rooms') return `<span class="${cls} home-min-av-letter">#</span>`;
  const src = av && R.safeAvatarSrc(av.src);
  if (src) return `<img class="${cls}" src="${escapeHtml(src)}" alt="">`;
  const bg = av && R.safeColor(av.bg) ? R.safeColor(av.bg) : '';
  const letter = (av && av.letter) || '?';
  return `<span class="${cls} home-min-av-letter"${bg ? ` style="background:${escapeHtml(bg)}"` : ''}>${escapeHtml(letter)}</span>`;
}

function redrawStrip() {
  if (!els) return;
  const list = R.stripOrder(entries);
  els.section.hidden = list.length === 0;
  const count = el('home-minimized-count');
  if (count) count.textContent = String(list.length);
  const all = el('home-minimized-restore-all');
  if (all) all.hidden = list.length < 2;
  els.strip.textContent = '';
  for (const p of list) {
    const unread = Number(p.unread) || 0;
    const chip = document.createElement('div');
    chip.className = 'home-min-chip home-min-kind-' + String(p.kind).replace(/[^a-z]/g, '') + (unread ? ' has-unread' : '');
    chip.dataset.label = p.label;
    const name = nameOf(p);
    chip.innerHTML =
      `<button type="button" class="home-min-open" title="${escapeHtml('Open ' + name)}" aria-label="${escapeHtml(R.chipLabel(p))}">` +
      avatarHtml(p.av, 'home-min-av', p.kind) +
      `<span class="home-min-name">${escapeHtml(name)}</span>` +
      (unread ? `<span class="home-min-badge">${R.unreadBadge(unread)}</span>` : '') +
      `</button><button type="button" class="home-min-close" title="Close window" aria-label="${escapeHtml('Close ' + name)}">×</button>`;
    if (unread > (lastUnread.get(p.label) || 0)) {
      chip.classList.add('is-bumped');
      setTimeout(() => chip.classList.remove('is-bumped'), 700);
    }
    lastUnread.set(p.label, unread);
    const open = chip.querySelector('.home-min-open');
    open.addEventListener('click', () => openEntry(p.label));
    open.addEventListener('mouseenter', () => hoverChip(p.label, false));
    open.addEventListener('focus', () => hoverChip(p.label, true));
    open.addEventListener('mouseleave', leaveChip);
    open.addEventListener('blur', leaveChip);
    chip.querySelector('.home-min-close').addEventListener('click', () => closeEntry(p.label));
    els.strip.appendChild(chip);
  }
  for (const label of Array.from(lastUnread.keys())) if (!entries.has(label)) lastUnread.delete(label);
  if (popLabel && !entries.has(popLabel)) hidePop();
  else if (popLabel) drawPop(popLabel);
  manageHousekeeping();
}

async function windowOf(label) {
  const HW = hostWindowFactory();
  return HW ? HW.getByLabel(label) : null;
}

function removeEntry(label) {
  entries.delete(label);
  hidePop();
  redrawStrip();
}

async function openEntry(label) {
  removeEntry(label);
  try {
    const w = await windowOf(label);
    if (!w) return;
    await quiet(w.unminimize());
    await quiet(w.show());
    await quiet(w.setFocus());
  } catch {
    /* the window is gone */
  }
}

async function closeEntry(label) {
  removeEntry(label);
  try {
    const w = await windowOf(label);
    if (w) await quiet(w.close());
  } catch {
    /* the window is gone */
  }
}

// ---- the preview pop-up ----------------------------------------------------------

function hoverChip(label, atOnce) {
  clearTimeout(hideTimer);
  clearTimeout(showTimer);
  if (atOnce || popLabel) showPop(label);
  else showTimer = setTimeout(() => showPop(label), 160);
}

function leaveChip() {
  clearTimeout(showTimer);
  clearTimeout(hideTimer);
  hideTimer = setTimeout(hidePop, 220);
}

function showPop(label) {
  if (!entries.has(label)) return;
  popLabel = label;
  drawPop(label);
  els.pop.hidden = false;
  clearInterval(refreshTimer);
  refreshTimer = setInterval(() => popLabel && drawPop(popLabel), 30000);
}

function hidePop() {
  clearTimeout(showTimer);
  clearTimeout(hideTimer);
  clearInterval(refreshTimer);
  popLabel = null;
  if (els) els.pop.hidden = true;
}

const two = (n) => String(n).padStart(2, '0');
const clock = (ts) => {
  if (!ts) return '';
  const d = new Date(Number(ts));
  return Number.isNaN(d.getTime()) ? '' : two(d.getHours()) + ':' + two(d.getMinutes());
};

function itemsHtml(p) {
  const items = Array.isArray(p.items) ? p.items.slice(0, R.MAX_ITEMS) : [];
  if (!items.length) return `<div class="home-minprev-empty">${p.kind === 'rooms' ? 'No rooms listed' : 'No messages yet'}</div>`;
  let prev = null;
  return items.map((it) => {
    if (!it || typeof it !== 'object') return '';
    if (it.sys) {
      prev = null;
      return `<div class="home-minprev-sys">${escapeHtml(it.text || '')}</div>`;
    }
    const who = it.own ? 'You' : it.name || '';
    const grouped = prev !== null && prev === who;
    prev = who;
    const colour = !it.own && R.safeColor(it.color) ? ` style="color:${escapeHtml(it.color)}"` : '';
    const tags = (it.whisper ? '<span class="home-minprev-tag">whisper</span>' : '') +
      (it.buzz ? '<span class="home-minprev-tag">buzz</span>' : '');
    return `<div class="home-minprev-item${grouped ? ' is-grouped' : ''}${it.fresh ? ' is-fresh' : ''}">` +
      (grouped ? '' : avatarHtml(it.av, 'home-minprev-item-av', p.kind === 'rooms' ? 'room' : p.kind) +
        `<span class="home-minprev-who"${colour}>${escapeHtml(who)}</span>${tags}<span class="home-minprev-time">${clock(it.ts)}</span>`) +
      `<div class="home-minprev-text">${escapeHtml(it.text || '')}</div></div>`;
  }).join('');
}

function drawPop(label) {
  const p = entries.get(label);
  if (!p || !els) return;
  const kindName = R.KIND_NAMES[p.kind] || '';
  let sub;
  if (p.kind === 'dm') sub = (p.online ? '<span class="home-minprev-online"></span>' : '') + escapeHtml(p.subtitle || 'Direct message');
  else sub = escapeHtml(kindName + (p.subtitle && p.subtitle !== kindName ? ' · ' + p.subtitle : ''));
  const unread = Number(p.unread) || 0;
  els.pop.innerHTML =
    `<div class="home-minprev-head">${avatarHtml(p.av, 'home-minprev-av', p.kind)}<div class="home-minprev-titles">` +
    `<div class="home-minprev-title">${escapeHtml(nameOf(p))}</div><div class="home-minprev-sub">${sub}</div></div>` +
    (unread ? `<span class="home-minprev-unread">${unread} new</span>` : '') + '</div>' +
    `<div class="home-minprev-items">${itemsHtml(p)}</div>` +
    `<div class="home-minprev-foot"><span class="home-minprev-age">Minimized ${R.ageText(Date.now() - (Number(p.since) || Date.now()))}</span>` +
    '<button type="button" class="home-minprev-open">Open</button></div>';
  els.pop.querySelector('.home-minprev-open').addEventListener('click', () => openEntry(label));
  const items = els.pop.querySelector('.home-minprev-items');
  items.scrollTop = items.scrollHeight;
}

// ---- housekeeping ----------------------------------------------------------------

function manageHousekeeping() {
  if (entries.size && !housekeeping) housekeeping = setInterval(sweep, 5000);
  else if (!entries.size && housekeeping) {
    clearInterval(housekeeping);
    housekeeping = null;
  }
}

async function sweep() {
  let changed = false;
  for (const label of Array.from(entries.keys())) {
    try {
      const w = await windowOf(label);
      if (!w || !(await w.isMinimized())) {
        entries.delete(label);
        changed = true;
      }
    } catch {
      /* a failed query keeps the entry */
    }
  }
  if (changed) redrawStrip();
}

export function startMinimizedStrip() {
  if (S.isPopout || !hostWindowFactory() || !previewsEnabled()) return false;
  const section = el('home-minimized');
  const strip = el('home-minimized-strip');
  const pop = el('home-minprev-pop');
  if (!section || !strip || !pop) return false;
  els = { section, strip, pop };
  pop.hidden = true;
  pop.addEventListener('mouseenter', () => clearTimeout(hideTimer));
  pop.addEventListener('mouseleave', leaveChip);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && popLabel) hidePop();
  });
  const all = el('home-minimized-restore-all');
  if (all) all.addEventListener('click', () => R.stripOrder(entries).forEach((p) => openEntry(p.label)));
  redrawStrip();
  const bus = hostEvents();
  Promise.resolve(bus.listen(R.PREVIEW_EVENT, (e) => {
    if (R.applyReport(entries, e && e.payload)) redrawStrip();
  })).then(() => quiet(bus.emit(R.PREVIEW_REQUEST_EVENT, {}))).catch(() => {});
  return true;
}
