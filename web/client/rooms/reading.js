// Reading back in a room: while the user is scrolled up, new messages neither pull the list
// down nor push the page being read; a "New messages" line marks where they begin and a
// button leads down to them.
import { getRoomModalState, roomEl } from './state.js';

function jumpButton(code) {
  return roomEl(code, 'room-float-jump');
}

function showJump(code, on) {
  const b = jumpButton(code);
  if (b) b.hidden = !on;
}

export function watchReading(code) {
  const list = roomEl(code, 'room-float-messages');
  if (!list || list.dataset.readingWatched) return;
  list.dataset.readingWatched = '1';
  // The list's own scroll handler (registered first) keeps `readingBack`; this one follows it.
  let was = false;
  list.addEventListener('scroll', () => {
    const back = !!getRoomModalState(code).readingBack;
    if (back === was) return;
    was = back;
    if (!back) showJump(code, false);
    // A new stretch of reading starts with the old line gone, once everything below it was seen.
    else if (jumpButton(code) && jumpButton(code).hidden) clearMarker(code);
  }, { passive: true });
  const b = jumpButton(code);
  if (b) b.addEventListener('click', () => jumpToEnd(code));
}

export function jumpToEnd(code) {
  const list = roomEl(code, 'room-float-messages');
  const st = getRoomModalState(code);
  st.readingBack = false;
  showJump(code, false);
  if (list) list.scrollTop = list.scrollHeight;
}


// A message of someone else was just placed in the list.
export function noteArrival(code, messageId) {
  const st = getRoomModalState(code);
  if (!st.readingBack) return;
  const list = roomEl(code, 'room-float-messages');
  if (!list) return;
  if (!list.querySelector('.room-float-new-marker')) {
    const el = list.querySelector('.message[data-msg-id="' + String(messageId).replace(/["\\]/g, '') + '"]');
    if (el) {
      const marker = document.createElement('div');
      marker.className = 'room-float-new-marker';
      marker.innerHTML = '<span>New messages</span>';
      el.before(marker);
    }
  }
  showJump(code, true);
}

// The user spoke: from here on the marker says nothing new.
export function clearMarker(code) {
  const list = roomEl(code, 'room-float-messages');
  const m = list && list.querySelector('.room-float-new-marker');
  if (m) m.remove();
}
