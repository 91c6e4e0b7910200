// The DM window template: each conversation's window is a copy with "-" + code appended to
// every "dm-float-" id. The page shell has no markup for it, so it is added at first use.
import { injectStyle } from '../helpers.js';

const TEMPLATE = `
<div class="dm-float-header" id="dm-float-header" data-drag-region>
  <span class="dm-float-unread-dot" id="dm-float-unread-dot" aria-label="Unread messages" style="display:none"></span>
  <span class="dm-float-avatar" id="dm-float-avatar">💬<span class="dm-float-online-dot" id="dm-float-online-dot" style="display:none"></span></span>
  <span class="dm-float-titles"><span class="dm-float-name" id="dm-float-name">Direct Message</span><span class="dm-float-sub">Direct Message</span></span>
  <span class="dm-float-header-spacer"></span>
  <button type="button" class="dm-float-btn dm-float-addfriend-btn state-add" id="dm-float-addfriend-btn" title="Add Friend" style="display:none" data-no-drag>👤+</button>
  <button type="button" class="dm-float-btn" id="dm-float-delete-btn" title="Delete DM" data-no-drag>🗑</button>
  <button type="button" class="dm-float-btn" id="dm-float-call-btn" title="Video call" data-no-drag>📹</button>
  <button type="button" class="dm-float-btn" id="dm-float-report-btn" title="Report User" data-no-drag>⚑</button>
  <button type="button" class="dm-float-btn" id="dm-float-minimize-btn" title="Minimize" data-no-drag>—</button>
  <button type="button" class="dm-float-btn dm-float-close-btn" id="dm-float-close-btn" title="Close" aria-label="Close DM" data-no-drag>✕</button>
</div>
<div class="dm-float-body" id="dm-float-body">
  <div class="dm-float-status" id="dm-float-status" style="display:none">💬 <span class="dm-float-status-text" id="dm-float-status-text"></span></div>
  <div class="dm-float-messages" id="dm-float-messages" tabindex="-1"></div>
  <div class="dm-float-emoji-picker" id="dm-float-emoji-picker" style="display:none"></div>
  <div class="dm-float-file-queue-bar" id="dm-float-file-queue-bar" style="display:none"></div>
  <div class="dm-float-fmt-toolbar fmt-toolbar" id="dm-float-fmt-toolbar"></div>
  <div class="window-notice dm-float-notice" id="dm-float-notice" hidden></div>
  <div class="dm-float-friends-only" id="dm-float-friends-only"><span class="dm-fo-icon">🔒</span> <span class="dm-fo-text" id="dm-float-friends-only-text">This user only accepts messages from friends. Send them a friend request to start the conversation.</span></div>
  <div class="dm-float-input-area" id="dm-float-input-area">
    <input type="file" id="dm-float-file-input" accept="image/*,video/*,audio/*,.pdf,.zip,.txt" hidden>
    <button type="button" class="dm-float-btn" id="dm-float-emoji-btn" title="Emoji">😊</button>
    <div class="dm-float-input" id="dm-float-input" data-placeholder="Message…" aria-label="Type a message"></div>
    <button type="button" class="dm-float-btn" id="dm-float-attach-btn" title="Attach file">📎</button>
    <button type="button" class="dm-float-btn" id="dm-float-gift-btn" title="Send a Gift">🎁</button>
    <button type="button" class="dm-float-btn" id="dm-float-buzz-btn" title="Buzz">⚡</button>
    <button type="button" class="dm-float-btn dm-float-send-btn" id="dm-float-send-btn" title="Send (Enter)">➤</button>
    <div class="dm-float-emoji-ac emoji-ac" id="dm-float-emoji-ac" style="display:none"></div>
  </div>
</div>`;

const EMPTY_STATE = '<div class="dm-float-empty"><div class="dm-float-empty-icon">💬</div>' +
  '<div class="dm-float-empty-title">No messages yet</div><div class="dm-float-empty-sub">Say hello! 👋</div></div>';

export function emptyStateHtml() {
  return EMPTY_STATE;
}

// A copy of the template for one code, not yet in the page.
export function dmElementFor(code) {
  const el = document.createElement('div');
  el.className = 'dm-float-modal';
  el.id = 'dm-float-modal-' + code;
  el.style.display = 'none';
  el.innerHTML = TEMPLATE;
  for (const node of el.querySelectorAll('[id^="dm-float-"]')) node.id = node.id + '-' + code;
  return el;
}

const CSS = `
.dm-float-modal{position:fixed;right:16px;bottom:16px;width:360px;height:520px;display:none;flex-direction:column;
  background:var(--bg-secondary,#1e1f24);color:var(--text-primary,#e8e8ea);border-radius:10px;overflow:hidden;
  box-shadow:0 8px 30px rgba(0,0,0,.35);font-size:14px}
.dm-float-modal.standalone{position:fixed;inset:0;width:auto;height:auto;right:0;bottom:0;border-radius:0}
.dm-float-slide-in{animation:dm-slide-in .18s ease-out}
@keyframes dm-slide-in{from{transform:translateY(12px);opacity:.4}to{transform:none;opacity:1}}
.dm-float-header{display:flex;align-items:center;gap:6px;padding:6px 8px;user-select:none;border-bottom:1px solid rgba(255,255,255,.06)}
.dm-float-unread-dot{min-width:18px;height:18px;border-radius:9px;background:#e74c3c;color:#fff;font-size:11px;align-items:center;justify-content:center;padding:0 4px}
.dm-float-avatar{position:relative;width:30px;height:30px;border-radius:50%;display:inline-flex;align-items:center;justify-content:center;font-weight:600;color:#fff;flex:none}
.dm-float-avatar-img{width:30px;height:30px;border-radius:50%;object-fit:cover}
.dm-float-online-dot{position:absolute;right:-1px;bottom:-1px;width:9px;height:9px;border-radius:50%;background:#2ecc71;border:2px solid var(--bg-secondary,#1e1f24)}
.dm-float-online-dot.away{background:#f1c40f}.dm-float-online-dot.dnd{background:#e74c3c}
.dm-float-titles{display:flex;flex-direction:column;min-width:0}
.dm-float-name{font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.dm-float-sub{font-size:11px;opacity:.6}
.dm-float-header-spacer{flex:1}
.dm-float-btn{background:none;border:0;color:inherit;cursor:pointer;padding:4px 5px;border-radius:5px;font-size:13px}
.dm-float-btn:hover{background:rgba(255,255,255,.08)}
.dm-float-btn:disabled{opacity:.4;cursor:default}
.dm-float-buzz-btn.buzz-sent,[id^="dm-float-buzz-btn"].buzz-sent{background:#f1c40f;color:#000}
.dm-float-body{flex:1;display:flex;flex-direction:column;min-height:0;position:relative}
.dm-float-status{padding:4px 10px;font-size:12px;opacity:.8;border-bottom:1px solid rgba(255,255,255,.05)}
.dm-float-messages{flex:1;overflow-y:auto;padding:8px 10px}
.dm-float-empty{text-align:center;opacity:.7;margin-top:30%}
.dm-float-empty-icon{font-size:34px}.dm-float-empty-title{font-weight:600;margin-top:6px}
.dm-float-date-sep{text-align:center;font-size:11px;opacity:.6;margin:10px 0 6px}
.dm-float-unread-marker{display:flex;align-items:center;gap:6px;margin:8px 0;color:#e74c3c;font-size:11px}
.dm-float-unread-marker::before,.dm-float-unread-marker::after{content:"";flex:1;height:1px;background:#e74c3c}
.dm-float-history-loading{text-align:center;font-size:12px;opacity:.6;padding:4px}
.dm-seen-indicator{display:block;font-size:10px;opacity:.6;text-align:right;margin-top:2px}
.dm-float-friends-only{display:none;padding:8px 10px;font-size:12px;background:rgba(241,196,15,.12)}
.dm-friends-locked .dm-float-friends-only{display:block}
.dm-friends-locked .dm-float-input-area{opacity:.5;pointer-events:none}
.dm-float-input-area{display:flex;align-items:flex-end;gap:2px;padding:6px;position:relative;border-top:1px solid rgba(255,255,255,.06)}
.dm-float-input-area .rt-editor,.dm-float-input{flex:1;min-height:22px;max-height:120px;overflow-y:auto;padding:5px 8px;border-radius:8px;background:rgba(255,255,255,.06);outline:none}
.dm-float-body.drag-over{outline:2px dashed #3498db;outline-offset:-4px}
.dm-float-file-queue-bar{padding:4px 10px;font-size:12px}
.dm-buzz-shake{animation:dm-shake .5s}
.dm-buzz-flash{animation:dm-flash .7s}
@keyframes dm-shake{0%,100%{transform:none}20%{transform:translateX(-6px)}40%{transform:translateX(6px)}60%{transform:translateX(-4px)}80%{transform:translateX(4px)}}
@keyframes dm-flash{0%,100%{box-shadow:none}30%{box-shadow:inset 0 0 0 3px #f1c40f}}
.dm-float-msg-wrap-buzz .dm-float-msg{background:rgba(241,196,15,.15)}
.dm-gift-menu{position:fixed;background:var(--bg-tertiary,#2a2b31);border-radius:8px;padding:4px;box-shadow:0 6px 20px rgba(0,0,0,.35);min-width:170px}
.dm-gift-menu button{display:block;width:100%;text-align:left;background:none;border:0;color:inherit;padding:6px 8px;border-radius:5px;cursor:pointer;white-space:pre}
.dm-gift-menu button:hover{background:rgba(255,255,255,.08)}
.dm-gift-menu .dm-gift-empty{padding:6px 8px;font-size:12px;opacity:.8}
`;

export function addDmStyles() {
  injectStyle('zc-dm-style', CSS);
}
