// Looks of messages, the composer, its toolbar and floating pickers; every window has them.
import { injectStyle } from '../helpers.js';

const CSS = `
.rt-editor{min-height:20px;max-height:140px;overflow-y:auto;outline:none;white-space:pre-wrap;word-break:break-word;padding:6px 8px}
.rt-editor.is-empty:before{content:attr(data-placeholder);color:var(--text-muted,#888);pointer-events:none;position:absolute}
.rt-editor-disabled{opacity:.55;cursor:not-allowed}
.fmt-toolbar{display:flex;gap:2px;align-items:center}
.fmt-btn{border:0;background:transparent;color:inherit;cursor:pointer;padding:2px 6px;border-radius:4px;font:inherit}
.fmt-btn.active{background:var(--bg-hover,rgba(127,127,127,.25))}
.rt-size-btn[data-size="m"]{font-size:1.1em}.rt-size-btn[data-size="l"]{font-size:1.3em}
.rt-color-btn{display:inline-flex;flex-direction:column;align-items:center;line-height:1}
.fmt-color-bar{display:block;width:14px;height:3px;background:currentColor}.fmt-color-bar.muted{opacity:.35}
.rt-font-menu,.fmt-color-picker{background:var(--bg-card,#fff);color:var(--text-primary,#222);border-radius:8px;box-shadow:0 4px 18px rgba(0,0,0,.25);padding:6px}
.rt-font-menu{display:flex;flex-direction:column;min-width:150px}
.rt-font-menu-head,.fmt-cp-head,.fmt-cp-custom-head{font-size:12px;font-weight:600;opacity:.8;padding:2px 4px}
.rt-font-opt{border:0;background:transparent;text-align:left;padding:4px 8px;cursor:pointer;color:inherit;font-size:15px}
.fmt-color-picker{width:220px;box-sizing:border-box}
.fmt-cp-row{display:flex;gap:4px;align-items:center;margin:4px 0}.fmt-cp-hex{width:80px}
.fmt-cp-grid,.fmt-cp-custom{display:flex;flex-wrap:wrap;gap:4px;margin:4px 0}
.fmt-cp-swatch{width:20px;height:20px;border-radius:4px;border:1px solid rgba(0,0,0,.2);cursor:pointer}
.fmt-cp-default{background:linear-gradient(135deg,#fff 45%,#e33 50%,#fff 55%)}
.fmt-cp-remove{border:0;background:transparent;cursor:pointer;font-size:11px;padding:0 2px}
.message{padding:2px 8px}.message-row{display:flex;gap:8px}
.message-avatar{width:32px;height:32px;flex:none;display:flex;align-items:center;justify-content:center;color:#fff;font-weight:600;object-fit:cover}
.avatar-circle{border-radius:50%}.avatar-rounded{border-radius:8px}.avatar-square{border-radius:0}
.message-body{min-width:0;flex:1}.message-header{display:flex;gap:6px;align-items:baseline;font-size:12px}
.message-author{font-weight:600}.message-time{opacity:.6}.edited-tag,.dm-edited-tag{font-size:11px;opacity:.6}
.message-content{word-break:break-word}
.premium-highlight{box-shadow:inset 3px 0 0 var(--premium-highlight)}
.chat-image{max-width:260px;max-height:220px;border-radius:6px;display:block}
.msg-link{color:var(--accent,#3b82f6)}
.mention{color:var(--accent,#3b82f6);font-weight:600}.mention-self{background:rgba(245,179,1,.25);border-radius:3px}
.spoiler{background:currentColor;border-radius:3px;cursor:pointer}.spoiler:hover,.spoiler.revealed{background:transparent}
.code-block pre{margin:4px 0;padding:6px 8px;background:rgba(127,127,127,.15);border-radius:6px;overflow-x:auto}
.chat-heading{font-weight:700}.chat-h1{font-size:1.4em}.chat-h2{font-size:1.2em}.chat-h3{font-size:1.05em}
.chat-blockquote{margin:2px 0;padding-left:8px;border-left:3px solid rgba(127,127,127,.5)}
.chat-list{margin:2px 0;padding-left:20px}.chat-highlight{padding:0 2px;border-radius:2px}
.emoji-only-msg{font-size:2em;line-height:1.2}
.custom-emoji{height:1.6em;vertical-align:middle}.custom-emoji.size-xxs{height:1em}.custom-emoji.size-xs{height:1.2em}
.custom-emoji.size-s{height:1.4em}.custom-emoji.size-l{height:2em}.custom-emoji.size-xl{height:2.6em}.custom-emoji.size-xxl{height:3.2em}
.file-attachment{display:inline-flex;flex-direction:column;gap:4px;padding:6px 8px;border-radius:6px;background:rgba(127,127,127,.12)}
.file-attachment-link{flex-direction:row;align-items:center;gap:6px;text-decoration:none;color:inherit}
.chat-video{max-width:300px}.reply-banner{font-size:12px;opacity:.85;display:flex;gap:6px;align-items:center}
.reply-banner-bar{width:3px;align-self:stretch;background:rgba(127,127,127,.5);border-radius:2px}
.link-preview-card{display:flex;gap:8px;max-width:360px;padding:6px;border-radius:6px;background:rgba(127,127,127,.12);color:inherit;text-decoration:none}
.link-preview-card img{max-width:80px;max-height:80px}.link-preview-no-image .link-preview-image{display:none}
.link-preview-title{font-weight:600}.link-preview-site,.link-preview-desc{font-size:12px;opacity:.75}
.system-message{font-size:12px;opacity:.8;text-align:center;padding:2px 8px}
.system-pill{display:inline-flex;gap:4px;align-items:center;padding:1px 8px;border-radius:10px;background:rgba(127,127,127,.15)}
.system-stream-view.is-ended{opacity:.5}
.whisper-message{background:rgba(150,100,255,.08)}.whisper-tag{font-size:11px;opacity:.85}
.dm-float-msg-wrap{display:flex;gap:6px;padding:2px 8px}.dm-float-msg-wrap-own{justify-content:flex-end}
.dm-float-av-col{width:30px;flex:none}.dm-float-av-circle{width:28px;height:28px;border-radius:50%;overflow:hidden}
.dm-float-av-img{width:100%;height:100%;object-fit:cover}
.dm-float-av-letter{display:flex;width:100%;height:100%;align-items:center;justify-content:center;color:#fff;font-weight:600}
.dm-float-msg{max-width:75%;padding:4px 8px;border-radius:10px;background:rgba(127,127,127,.12)}
.dm-float-msg-meta{font-size:11px;display:flex;gap:6px}.dm-float-msg-name{font-weight:600}.dm-float-grouped-time{font-size:10px;opacity:.5;margin-right:4px}
.e2e-decrypt-fail{cursor:pointer;opacity:.8;font-style:italic}.e2e-fix-hint{text-decoration:underline}
.inline-edit-actions{display:flex;gap:6px;align-items:center;font-size:12px;margin-top:4px}.inline-edit-hint{opacity:.6}
`;

export function installMessageStyles() {
  if (typeof document === 'undefined') return;
  injectStyle('zc-messages-style', CSS);
}
