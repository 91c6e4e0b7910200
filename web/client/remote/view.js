// Remote control, the DOM half: the controller's inline card and modal, the target's consent
// card and banner. Every name reaches the page as text.
import { injectStyle } from '../helpers.js';

const CSS = `
.remote-control-inline-card{margin:6px auto;max-width:340px;padding:8px 12px;border-radius:10px;
  background:var(--bg-secondary,#f1f1f4);opacity:1}
.remote-control-inline-card .rc-line{font-size:12px}
.remote-control-inline-card .rc-line:first-child{font-weight:600}
.rc-consent .rc-title{font-weight:600;margin-bottom:4px}
.rc-consent .rc-text,.rc-consent .rc-count{font-size:12px;opacity:.85}
.rc-consent .rc-buttons{display:flex;gap:8px;justify-content:center;margin-top:8px}
.rc-consent button,.remote-control-modal button,.remote-control-banner button{border:0;border-radius:6px;
  padding:5px 12px;cursor:pointer;font:inherit}
.rc-consent .rc-accept{background:#2e9d5b;color:#fff}
#remote-control-request-modal{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;
  background:rgba(0,0,0,.45)}
#remote-control-request-modal .rc-consent{background:var(--bg-primary,#fff);color:var(--text-primary,#111);
  padding:16px 18px;border-radius:12px;max-width:360px;text-align:center}
.remote-control-modal{position:fixed;inset:0;display:flex;flex-direction:column;background:#000;color:#fff}
.remote-control-modal .rc-head{display:flex;align-items:center;justify-content:space-between;padding:6px 10px;
  background:#1c1c22}
.remote-control-modal video{flex:1;min-height:0;width:100%;object-fit:contain;outline:none;background:#000}
.remote-control-modal .rc-status{position:absolute;top:50%;left:0;right:0;text-align:center}
.remote-control-banner{position:fixed;top:6px;left:50%;transform:translateX(-50%);display:flex;gap:10px;
  align-items:center;padding:6px 12px;border-radius:18px;background:#b3261e;color:#fff;font-size:13px}
.remote-control-banner .rc-dot{width:9px;height:9px;border-radius:50%;background:#fff;
  animation:rc-pulse 1.2s ease-in-out infinite}
@keyframes rc-pulse{50%{opacity:.25}}
`;

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function button(className, text) {
  const b = el('button', className, text);
  b.type = 'button';
  return b;
}

export function inlineCard(lines) {
  injectStyle('remote-control-styles', CSS);
  const card = el('div', 'system-message remote-control-inline-card');
  setCardLines(card, lines);
  return card;
}

export function setCardLines(card, lines) {
  card.replaceChildren(...lines.map((l) => el('div', 'rc-line', l)));
}

export function controllingModal(name) {
  injectStyle('remote-control-styles', CSS);
  const root = el('div', 'remote-control-modal');
  root.id = 'remote-control-modal';
  const head = el('div', 'rc-head');
  const stop = button('rc-stop', 'Stop');
  head.append(el('span', 'rc-title', 'Controlling ' + name + '\u2019s screen'), stop);
  const video = document.createElement('video');
  video.className = 'rc-video';
  video.autoplay = true;
  video.muted = true;
  video.playsInline = true;
  video.tabIndex = 0;
  const status = el('div', 'rc-status', 'Connecting\u2026');
  root.append(head, video, status);
  return { root, stop, video, status };
}

export function setStatus(modal, text) {
  modal.status.hidden = !text;
  if (text) modal.status.textContent = text;
}

// `floating`: a centred modal when the room's list is not in this window.
export function consentCard(name, seconds, floating) {
  injectStyle('remote-control-styles', CSS);
  const card = el('div', floating ? 'rc-consent' : 'system-message remote-control-inline-card rc-consent');
  const count = el('div', 'rc-count');
  const decline = button('rc-decline', 'Decline');
  const accept = button('rc-accept', 'Accept');
  const buttons = el('div', 'rc-buttons');
  buttons.append(decline, accept);
  card.append(el('div', 'rc-title', name + ' wants to control your screen'),
    el('div', 'rc-text', 'They\u2019ll be able to move your mouse and type on your keyboard until you stop it.'),
    count, buttons);
  const consent = { root: card, count, decline, accept };
  setCountdown(consent, seconds);
  if (floating) {
    const wrap = el('div');
    wrap.id = 'remote-control-request-modal';
    wrap.appendChild(card);
    consent.root = wrap;
  }
  return consent;
}

export function setCountdown(consent, seconds) {
  consent.count.textContent = 'Auto-declining in ' + seconds + 's';
}

export function banner(name, offerEnable) {
  injectStyle('remote-control-styles', CSS);
  const root = el('div', 'remote-control-banner');
  root.id = 'remote-control-banner';
  const stop = button('rc-stop', 'Stop');
  root.append(el('span', 'rc-dot'), el('span', 'rc-who', 'Being controlled by ' + name));
  let enable = null;
  if (offerEnable) {
    enable = button('rc-enable', 'Enable Mouse/Keyboard Control\u2026');
    root.append(enable);
  }
  root.append(stop);
  return { root, stop, enable };
}
