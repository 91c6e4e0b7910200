// Chat fonts in every window: the server's catalogue replaces the four built-in fonts when it
// lists any, the font faces are written into the page, and composers redraw on
// "chat-fonts-changed". The family map itself is the messages feature's (`chatFontFamily`).
import { S } from '../state.js';
import { api } from '../http.js';
import * as R from './rules.js';

export async function loadChatFonts() {
  const r = await api('/api/fonts');
  const fonts = r.ok ? R.takeFonts(r.body.fonts) : [];
  // An empty or failed answer keeps the current list.
  if (fonts.length) S.chatFonts = fonts;
  let style = document.getElementById('rt-chat-font-faces');
  if (!style) {
    style = document.createElement('style');
    style.id = 'rt-chat-font-faces';
    document.head.appendChild(style);
  }
  style.textContent = R.fontFaceCss(Array.isArray(S.chatFonts) ? S.chatFonts : [], S.apiBase);
  try {
    document.dispatchEvent(new Event('chat-fonts-changed'));
  } catch { /* a failing listener does not stop the load */ }
  return S.chatFonts;
}

export function install(core) {
  core.hooks({ loadChatFonts });
  core.afterConnect(() => loadChatFonts());
  core.events({ 'fonts-updated': () => loadChatFonts() });
  window.loadChatFonts = loadChatFonts;
}
