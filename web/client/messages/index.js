// Chat messages: the text renderer, room and DM message elements, the live message events
// and the composer that room and DM windows mount.
import { installMessageEvents } from './events.js';
import { installMessageStyles } from './styles.js';
import * as text from './text.js';
import * as elements from './elements.js';
import * as events from './events.js';
import * as editor from './editor.js';
import * as composer from './composer.js';

export {
  renderMessageContent, sanitizeColor, safeHttpUrl, readableTextColor, fileSizeText, isEmojiOnly, renderEmojiInText,
  findCustomEmoji, customEmojiHtml, chatFontFamily, htmlToPlainText, DECRYPT_FAIL_TEXT, WAITING_KEY_TEXT,
} from './text.js';
export {
  createRoomMessageElement, createDmMessageElement, withNickname, replyBannerHtml, linkPreviewHtml, whisperTagHtml,
  applyMessageStyles, isEnvelope, messageTime,
} from './elements.js';
export { handleRoomMessage, mentionsUser } from './events.js';
export {
  createRichComposer, getTaggedText, taggedTextToHtml, richToolbarHtml, normalizeTextStyle, sanitizePastedHtml, styleAtNode,
} from './editor.js';
export {
  mountComposer, sendRoomMessage, sendDmMessage, startReply, clearRoomModalReply, startWhisper, cancelWhisper,
  editRoomMessage, editDmMessage, handleComposerPaste, copyMessageSelection, applyRoomTextDefaults, roomComposerFormat,
} from './composer.js';

export function install(core) {
  installMessageEvents(core);
  installMessageStyles();
  core.hooks({
    withNickname: elements.withNickname,
    // The private nickname alone ('' for none), for views that show it beside the name.
    nicknameOf: (userId) => (elements.withNickname(userId, '') || ''),
    applyRoomTextDefaults: composer.applyRoomTextDefaults,
    roomComposerFormat: composer.roomComposerFormat,
  });
  // The sibling scripts (and tests) reach the renderer and the composer through one object.
  window.ZCMessages = Object.assign(window.ZCMessages || {}, messagesApi());
}

function messagesApi() {
  return {
    renderMessageContent: text.renderMessageContent, sanitizeColor: text.sanitizeColor, safeHttpUrl: text.safeHttpUrl,
    readableTextColor: text.readableTextColor, createRoomMessageElement: elements.createRoomMessageElement,
    createDmMessageElement: elements.createDmMessageElement, withNickname: elements.withNickname,
    linkPreviewHtml: elements.linkPreviewHtml, handleRoomMessage: events.handleRoomMessage,
    getTaggedText: editor.getTaggedText, taggedTextToHtml: editor.taggedTextToHtml, sanitizePastedHtml: editor.sanitizePastedHtml,
    mountComposer: composer.mountComposer, sendRoomMessage: composer.sendRoomMessage, sendDmMessage: composer.sendDmMessage,
    startReply: composer.startReply, clearRoomModalReply: composer.clearRoomModalReply, startWhisper: composer.startWhisper,
    cancelWhisper: composer.cancelWhisper,
    editRoomMessage: composer.editRoomMessage, editDmMessage: composer.editDmMessage,
    copyMessageSelection: composer.copyMessageSelection, handleComposerPaste: composer.handleComposerPaste,
  };
}
