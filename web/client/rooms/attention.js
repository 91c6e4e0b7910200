// A room pop-out that the user is not looking at: its title counts the messages that came
// meanwhile, and a mention asks the desktop for attention (urgency hint) and shows a desktop
// notification. Looking at the window again clears both.
import { S, localGet } from '../state.js';
import { renderMessageContent } from '../messages/index.js';
import { requestWindowAttention } from '../windows/opener.js';
import { previewsEnabled } from '../windows/minprev.js';
import { stripTitlePrefix, titleWithUnread } from '../windows/minprev-rules.js';
import { findChannel, isRoomPopout } from './state.js';

let unseen = 0;
let watching = false;

function looking() {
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

function showCount() {
  if (ownsTitle()) setTitle(titleWithUnread(stripTitlePrefix(document.title), true, unseen));
}

function seen() {
  if (!unseen || !looking()) return;
  unseen = 0;
  if (ownsTitle()) setTitle(stripTitlePrefix(document.title));
}

function watch() {
  if (watching) return;
  watching = true;
  window.addEventListener('focus', seen);
  document.addEventListener('visibilitychange', seen);
}

function plainText(content) {
  const box = document.createElement('div');
  box.innerHTML = renderMessageContent(content);
  const text = box.textContent.replace(/\s+/g, ' ').trim();
  return text.length > 140 ? text.slice(0, 139) + '…' : text;
}

function desktopNotification(title, body, code) {
  const N = typeof window !== 'undefined' ? window.Notification : undefined;
  if (typeof N !== 'function') return;
  const show = () => {
    try {
      const n = new N(title, { body, tag: 'zc-mention-' + code });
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

// Another user's ordinary message reached the room pop-out of `code`.
export function noteRoomMessage(message, code, mentioned) {
  if (!isRoomPopout(code) || looking()) return;
  watch();
  unseen += 1;
  showCount();
  if (!mentioned || localGet('lumet_notif_enabled') === 'false') return;
  requestWindowAttention(S.currentWindow);
  const ch = findChannel(code);
  const who = message.display_name || message.username || 'Someone';
  desktopNotification(who + ' mentioned you in #' + ((ch && ch.name) || code), plainText(message.content), code);
}
