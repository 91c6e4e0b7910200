// Chat messages: the text renderer, room and DM message elements, and the composer.
import { escapeHtml } from '../helpers.js';
import { S } from '../state.js';

export function renderMessageContent(content) {
  if (content === null || content === undefined) return '';
  return escapeHtml(String(content));
}

export function withNickname(userId, name) {
  const nick = S.localNicknames && S.localNicknames[userId];
  return typeof nick === 'string' && nick ? nick : name;
}

export function createRoomMessageElement(message, code) {
  const el = document.createElement('div');
  el.className = 'message';
  el.dataset.msgId = String((message && message.id) ?? '');
  el.innerHTML = '<div class="message-content">' + renderMessageContent(message && message.content) + '</div>';
  return el;
}

export function createDmMessageElement(message, options = {}, code = '') {
  const el = document.createElement('div');
  el.className = 'dm-float-msg-wrap';
  el.dataset.msgId = String((message && message.id) ?? '');
  el.innerHTML = '<div class="dm-float-msg-content">' + renderMessageContent(message && message.content) + '</div>';
  return el;
}

// Mounts a composer into a window's own container; answers the composer object.
export function mountComposer(container, { kind = 'room', code = '', send = null } = {}) {
  return { kind, code, editor: null, destroy() {}, clearKeepingStyle() {}, getTaggedText: () => '' };
}
