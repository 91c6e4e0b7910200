// The frame both game panels share. In a game window the panel fills `game-popout-view` and its
// header gets the pin button; in the page it floats 460 × 560 px centred over the room window,
// 16 px inside the page and 5 above the room window, dragged by its header (left button, not on
// its buttons or inputs). A panel with a grip can also be resized by it (at least 380 × 400, up to
// 16 px before the page's right and bottom edges) and comes to the front on any press.
import { S } from '../state.js';
import { el, getMaxFloatModalZ } from '../helpers.js';
import { addGamePinButton } from '../windows/index.js';
import { inGameWindow } from './relay.js';

const WIDTH = 460;
const HEIGHT = 560;
const MIN_WIDTH = 380;
const MIN_HEIGHT = 400;
const MARGIN = 16;

// The header: the title, then `parts` (empty ones left out), then the close button.
export function gamePanelHead(prefix, title, parts, onClose) {
  const close = el('button', { type: 'button', class: prefix + '-close', title: 'Close', onclick: onClose }, '✕');
  const head = el('div', { class: prefix + '-head', 'data-drag-region': '' }, el('span', { class: prefix + '-title' }, title),
    ...parts.filter(Boolean), close);
  return { head, close };
}

// Follows the mouse from a left-button press until its release.
function track(e, panel, apply) {
  if (e.button !== 0) return;
  e.preventDefault();
  const start = { x: e.clientX, y: e.clientY, left: panel.offsetLeft, top: panel.offsetTop, w: panel.offsetWidth, h: panel.offsetHeight };
  const move = (m) => apply(start, m.clientX - start.x, m.clientY - start.y);
  const up = () => {
    document.removeEventListener('mousemove', move);
    document.removeEventListener('mouseup', up);
  };
  document.addEventListener('mousemove', move);
  document.addEventListener('mouseup', up);
}

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

function float(code, panel, head, grip) {
  const win = S.roomModals && S.roomModals[code];
  const box = win ? win.getBoundingClientRect() : { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight };
  panel.style.position = 'fixed';
  panel.style.left = clamp(box.left + (box.width - WIDTH) / 2, MARGIN, window.innerWidth - WIDTH - MARGIN) + 'px';
  panel.style.top = clamp(box.top + (box.height - HEIGHT) / 2, MARGIN, window.innerHeight - HEIGHT - MARGIN) + 'px';
  panel.style.zIndex = String((parseInt(win && getComputedStyle(win).zIndex, 10) || getMaxFloatModalZ()) + 5);
  head.addEventListener('mousedown', (e) => {
    if (e.target.closest('button,input')) return;
    track(e, panel, (s, dx, dy) => {
      panel.style.left = clamp(s.left + dx, MARGIN, window.innerWidth - panel.offsetWidth - MARGIN) + 'px';
      panel.style.top = clamp(s.top + dy, MARGIN, window.innerHeight - panel.offsetHeight - MARGIN) + 'px';
    });
  });
  if (grip) {
    panel.append(grip);
    grip.addEventListener('mousedown', (e) => track(e, panel, (s, dx, dy) => {
      panel.style.width = clamp(s.w + dx, MIN_WIDTH, window.innerWidth - s.left - MARGIN) + 'px';
      panel.style.height = clamp(s.h + dy, MIN_HEIGHT, window.innerHeight - s.top - MARGIN) + 'px';
    }));
    panel.addEventListener('mousedown', () => { panel.style.zIndex = String(getMaxFloatModalZ() + 1); });
  }
  document.body.appendChild(panel);
}

// Puts the panel where this window shows it; `gripClass` makes a floating panel resizable.
export function mountGamePanel(code, panel, head, close, { gripClass = null } = {}) {
  if (!inGameWindow()) {
    float(code, panel, head, gripClass ? el('div', { class: gripClass }) : null);
    return;
  }
  let view = document.getElementById('game-popout-view');
  if (!view) {
    view = el('div', { id: 'game-popout-view' });
    document.body.appendChild(view);
  }
  view.replaceChildren(panel);
  addGamePinButton(head, close);
}
