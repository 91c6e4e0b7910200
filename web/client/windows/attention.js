// A pop-out the user is not looking at (minimized, hidden or behind others): its title counts
// the messages that came meanwhile, and a message meant for the user (a mention, a DM) asks
// the desktop for attention (urgency hint) and shows a desktop notification. Looking at the
// window again clears the count.
import { S, localGet } from '../state.js';
import { renderMessageContent } from '../messages/index.js';
import { requestWindowAttention } from './opener.js';
import { previewsEnabled } from './minprev.js';
import { stripTitlePrefix, titleWithUnread } from './minprev-rules.js';

let unseen = 0;
let watching = false;

export function userIsLooking() {
  return typeof document !== 'undefined' && !document.hidden && document.hasFocus();
}

function setTitle(title) {
  if (document.title === title) return;
  document.title = title;
  const w = S.currentWindow;
  if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle(title)).catch(() => {});
}

// The minimized-window previews keep the title themselves while they run.
function ownsTitle() {
  return !previewsEnabled();
}

function seen() {
  if (!unseen || !userIsLooking()) return;
  unseen = 0;
  if (ownsTitle()) setTitle(stripTitlePrefix(document.title));
}

function watch() {
  if (watching) return;
  watching = true;
  window.addEventListener('focus', seen);
  document.addEventListener('visibilitychange', seen);
}

// A message's text as a notification shows it: formatting gone, one line, short.
export function plainMessageText(content) {
  const box = document.createElement('div');
  box.innerHTML = renderMessageContent(content);
  const text = box.textContent.replace(/\s+/g, ' ').trim();
  return text.length > 140 ? text.slice(0, 139) + '…' : text;
}

function desktopNotification(title, body, tag) {
  const N = typeof window !== 'undefined' ? window.Notification : undefined;
  if (typeof N !== 'function') return;
  const show = () => {
    try {
      const n = new N(title, { body, tag });
      n.onclick = () => {
        const w = S.currentWindow;
        if (w) Promise.resolve().then(() => w.unminimize && w.unminimize()).then(() => w.show && w.show())
          .then(() => w.setFocus && w.setFocus()).catch(() => {});
        window.focus();
        n.close();
      };
    } catch {
      /* a desktop without notifications still has the urgency hint */
    }
  };
  if (N.permission === 'granted') show();
  else if (N.permission === 'default' && typeof N.requestPermission === 'function') {
    Promise.resolve(N.requestPermission()).then((p) => p === 'granted' && show()).catch(() => {});
  }
}

// Another user's message reached this pop-out. `notice` {title, body, tag} when it is meant
// for the user.
export function noteUnseenMessage(notice = null) {
  if (!S.isPopout || userIsLooking()) return;
  watch();
  unseen += 1;
  if (ownsTitle()) setTitle(titleWithUnread(stripTitlePrefix(document.title), true, unseen));
  if (!notice || localGet('lumet_notif_enabled') === 'false') return;
  requestWindowAttention(S.currentWindow);
  desktopNotification(notice.title, notice.body, notice.tag);
}
