// The content managers of the settings window: the emoji manager with its categories, the chat
// font manager and the sound manager.
import * as E from './emoji.js';
import { openSoundManager } from './sounds.js';
import * as F from './fonts.js';

export function install(core) {
  core.hooks({
    openEmojiManager: E.openEmojiManager,
    renderEmojiManager: E.renderEmojiManagerList,
    renderEmojiManagerList: E.renderEmojiManagerList,
    renderEmojiCategories: E.renderEmojiCategories,
    openSoundManager,
    openFontManager: F.openFontManager,
    renderFontManager: F.renderFontManager,
  });
  core.events({ 'fonts-updated': F.onFontsUpdated });
  core.onSignOut(() => {
    document.getElementById('emoji-manager-modal')?.remove();
    document.getElementById('sound-manager-modal')?.remove();
    document.getElementById('font-manager-modal')?.remove();
  });
  document.addEventListener('click', E.closeMenusOnOutsideClick);
  Object.assign(window, { openEmojiManager: E.openEmojiManager, renderEmojiManager: E.renderEmojiManagerList, openSoundManager,
    openFontManager: F.openFontManager, renderFontManager: F.renderFontManager });
}
