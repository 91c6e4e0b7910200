// The content managers of the settings window: the emoji manager with its categories, and the
// sound manager.
import * as E from './emoji.js';
import { openSoundManager } from './sounds.js';

export function install(core) {
  core.hooks({
    openEmojiManager: E.openEmojiManager,
    renderEmojiManager: E.renderEmojiManagerList,
    renderEmojiManagerList: E.renderEmojiManagerList,
    renderEmojiCategories: E.renderEmojiCategories,
    openSoundManager,
  });
  core.onSignOut(() => {
    document.getElementById('emoji-manager-modal')?.remove();
    document.getElementById('sound-manager-modal')?.remove();
  });
  document.addEventListener('click', E.closeMenusOnOutsideClick);
  Object.assign(window, { openEmojiManager: E.openEmojiManager, renderEmojiManager: E.renderEmojiManagerList, openSoundManager });
}
