// The room window template: every room window is a copy of it with the code appended to
// each id. The page shell carries no markup for it, so it is added once at start.
import { injectStyle } from '../helpers.js';

const TEMPLATE = `
<div class="room-float-header" id="room-float-header">
  <span class="room-float-unread-dot" id="room-float-unread-dot" style="display:none"></span>
  <span class="room-float-icon" id="room-float-icon"></span>
  <span class="room-float-cat cat-general" id="room-float-cat" title="General Room">G</span>
  <span class="room-float-name" id="room-float-name"></span>
  <span class="room-float-chip room-float-owner" id="room-float-owner" title="Kapitan"><span class="catalog-icon" data-catalog-icon="kapitan" data-icon-fallback="👑">👑</span> <span class="room-float-owner-name" id="room-float-owner-name">—</span></span>
  <span class="room-float-chip" id="room-float-usercount" title="Online Users">👥 <span id="room-float-user-count">0</span></span>
  <span class="room-float-chip" id="room-float-cam-count" title="Cameras On" style="display:none"><span class="catalog-icon" data-catalog-icon="camera_dark" data-icon-fallback="📷">📷</span> <span id="room-float-cam-num">0</span></span>
  <span class="room-float-chip" id="room-float-hand-count" title="Hands Raised" style="display:none"><span class="catalog-icon" data-catalog-icon="raise_hand" data-icon-fallback="✋">✋</span> <span id="room-float-hand-num">0</span></span>
  <span class="room-float-header-spacer"></span>
  <button type="button" class="room-float-btn room-float-fav-btn" id="room-float-fav-btn" title="Favorite">♥</button>
  <span class="room-float-size-switch">
    <button type="button" class="room-float-btn room-float-size-btn" id="room-float-size-default" data-size="default" title="Default size" aria-pressed="true">▭</button>
    <button type="button" class="room-float-btn room-float-size-btn" id="room-float-size-compact" data-size="compact" title="Compact size" aria-pressed="false">▫</button>
  </span>
  <button type="button" class="room-float-btn" id="room-float-min-btn" title="Minimize">—</button>
  <button type="button" class="room-float-btn room-float-popout-only" id="room-float-max-btn" title="Maximize">▢</button>
  <button type="button" class="room-float-btn room-float-popout-only" id="room-float-fs-btn" title="Full Screen (F11)">⛶</button>
  <button type="button" class="room-float-btn room-float-close-btn" id="room-float-close-btn" title="Close">✕</button>
</div>
<div class="room-float-menubar" id="room-float-menubar">
  <button type="button" class="room-float-tool" id="room-float-invite-btn" title="Invite online friends to this room">Invite</button>
  <button type="button" class="room-float-tool" id="room-float-join-rooms-btn">Join Rooms</button>
  <button type="button" class="room-float-tool room-float-btn-messenger" id="room-float-btn-messenger" title="Open Messenger (main window)" style="display:none">Messenger</button>
</div>
<div class="room-float-topic" id="room-float-topic" style="display:none"></div>
<div class="room-float-conn-banner" id="room-float-conn-banner" style="display:none"></div>
<div class="room-float-content" id="room-float-content">
  <div class="room-float-main" id="room-float-main">
    <div class="room-float-messages" id="room-float-messages" tabindex="-1"></div>
    <button type="button" class="room-float-jump" id="room-float-jump" hidden>New messages ↓</button>
    <div class="room-float-typing" id="room-float-typing" style="display:none"></div>
    <div class="window-notice room-float-notice" id="room-float-notice" hidden></div>
    <div class="room-float-composer" id="room-float-composer"><div class="room-float-composer-tools">
      <button type="button" class="room-float-btn" id="room-float-attach-btn" title="Attach a file">📎</button>
      <button type="button" class="room-float-btn" id="room-float-emoji-btn" title="Emoji">😊</button>
      <input type="file" id="room-float-file-input" hidden>
    </div></div>
  </div>
</div>
<div class="room-float-sidebar" id="room-float-sidebar">
  <div class="room-float-sidebar-handle" id="room-float-sidebar-handle"></div>
  <div class="room-float-sidebar-head">Online <span class="room-float-sidebar-count" id="room-float-sidebar-count">0</span></div>
  <div class="room-float-sidebar-users" id="room-float-sidebar-users" tabindex="-1"></div>
</div>
<div class="room-float-resize" data-edge="left"></div><div class="room-float-resize" data-edge="right"></div>
<div class="room-float-resize" data-edge="top"></div><div class="room-float-resize" data-edge="bottom"></div>
<div class="room-float-resize" data-edge="nw"></div><div class="room-float-resize" data-edge="ne"></div>
<div class="room-float-resize" data-edge="sw"></div><div class="room-float-resize" data-edge="se"></div>`;

const CSS = `
.room-float-modal{position:fixed;right:24px;bottom:24px;width:716px;height:560px;min-width:460px;min-height:340px;display:none;
  flex-direction:column;background:var(--card,#1e1f24);color:var(--text,#e8e8ea);border:1px solid var(--border,#333);
  border-radius:10px;box-shadow:0 10px 40px rgba(0,0,0,.35);overflow:hidden;z-index:10000010;font-family:var(--font-ui,inherit)}
.room-float-modal.standalone{inset:0;width:auto;height:auto;border-radius:0;border:0;box-shadow:none}
.room-float-modal.room-float-size-compact:not(.standalone){width:573px;height:538px}
.room-float-modal.room-float-minimized{height:auto!important;min-height:0}
.room-float-header{display:flex;align-items:center;gap:6px;padding:6px 8px;background:var(--bg-secondary,rgba(255,255,255,.04));
  border-bottom:1px solid var(--border,#333);user-select:none;color:var(--room-header-fg,inherit)}
.room-float-modal[data-room-sub="1"] .room-float-header{background:linear-gradient(180deg,rgba(255,255,255,.18),rgba(0,0,0,.18)),var(--room-accent)}
.room-float-name{font-weight:700;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;max-width:220px}
.room-float-cat{font-size:10px;font-weight:700;border-radius:4px;padding:1px 4px;background:rgba(127,127,127,.25)}
.room-float-cat.cat-adult{background:#c0392b;color:#fff}.room-float-cat.cat-private{background:#8e44ad;color:#fff}
.room-float-chip{font-size:12px;padding:1px 6px;border-radius:10px;background:rgba(127,127,127,.18);color:var(--room-header-fg-muted,inherit)}
.room-float-icon img{width:20px;height:20px;border-radius:50%;object-fit:cover;cursor:pointer}
.room-float-header-spacer{flex:1}
.room-float-btn{background:none;border:0;color:inherit;cursor:pointer;padding:2px 6px;border-radius:4px;font-size:13px}
.room-float-btn:hover{background:rgba(127,127,127,.2)}
.room-float-btn.active,.room-float-size-btn.active{color:var(--accent,#e74c3c)}
.room-float-modal:not(.standalone) .room-float-popout-only{display:none}
.room-float-unread-dot{min-width:16px;height:16px;border-radius:8px;background:var(--danger,#e74c3c);color:#fff;font-size:10px;text-align:center;line-height:16px;padding:0 4px}
.room-float-menubar{display:flex;gap:4px;padding:4px 8px;border-bottom:1px solid var(--border,#333)}
.room-float-tool{background:rgba(127,127,127,.14);border:0;color:inherit;border-radius:4px;padding:3px 8px;cursor:pointer;font-size:12px}
.room-float-topic{padding:4px 10px;font-size:12px;color:var(--text-muted,#999);border-bottom:1px solid var(--border,#333)}
.room-float-content{flex:1;display:flex;min-height:0}
.room-float-main{flex:1;display:flex;flex-direction:column;min-width:0;position:relative}
.room-float-jump{position:absolute;left:50%;transform:translateX(-50%);bottom:96px;z-index:2;border:0;border-radius:999px;padding:4px 12px;
  font-size:12px;font-weight:600;background:var(--accent,#3ECFAC);color:#fff;box-shadow:0 2px 10px rgba(0,0,0,.3);cursor:pointer}
.room-float-jump[hidden]{display:none}
.room-float-new-marker{display:flex;align-items:center;gap:8px;margin:6px 0;color:var(--danger,#e74c3c);font-size:11px;font-weight:700}
.room-float-new-marker::before,.room-float-new-marker::after{content:"";flex:1;height:1px;background:currentColor;opacity:.6}
.room-float-messages{flex:1;overflow-y:auto;padding:6px 10px;outline:none}
.room-float-typing{font-size:11px;color:var(--text-muted,#999);padding:0 10px 2px;font-style:italic}
.room-float-composer{border-top:1px solid var(--border,#333);padding:6px 8px}
.room-float-composer-tools{display:flex;gap:2px;margin-bottom:2px}
.room-float-composer .composer-row{display:flex;gap:6px;align-items:flex-end}
.room-float-composer .rt-editor{flex:1;min-height:22px;max-height:120px;overflow-y:auto;padding:6px 8px;border:1px solid var(--border,#333);border-radius:6px;outline:none}
.room-float-sidebar{position:relative;width:260px;flex:none;border-left:1px solid var(--border,#333);display:flex;flex-direction:column;min-height:0}
.room-float-sidebar-handle{position:absolute;left:-3px;top:0;bottom:0;width:6px;cursor:col-resize}
.room-float-sidebar-head{font-size:11px;text-transform:uppercase;color:var(--text-muted,#999);padding:6px 10px}
.room-float-sidebar-users{flex:1;overflow-y:auto;outline:none}
.room-float-sidebar-users .user-item{display:flex;align-items:center;gap:6px;padding:4px 10px;cursor:default}
.room-float-sidebar-users .user-item.offline{opacity:.55}
.room-float-sidebar-users .user-item.kbd-nav-selected{background:rgba(127,127,127,.22)}
.room-float-sidebar-users .member-avatar{position:relative;width:26px;height:26px;flex:none}
.room-float-sidebar-users .member-avatar img,.room-float-sidebar-users .member-avatar .member-letter{width:26px;height:26px;border-radius:50%;display:flex;align-items:center;justify-content:center;color:#fff;font-weight:700;object-fit:cover}
.room-float-sidebar-users .avatar-square img,.room-float-sidebar-users .avatar-square .member-letter{border-radius:4px}
.room-float-sidebar-users .status-dot{position:absolute;right:-1px;bottom:-1px;width:9px;height:9px;border-radius:50%;background:#2ecc71;border:2px solid var(--card,#1e1f24)}
.room-float-sidebar-users .status-dot.away{background:#f1c40f}.room-float-sidebar-users .status-dot.dnd{background:#e74c3c}.room-float-sidebar-users .status-dot.invisible{background:#95a5a6}
.room-float-sidebar-users .room-role-badge{position:absolute;left:-4px;top:-6px;font-size:11px}
.room-float-sidebar-users .member-name{flex:1;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.room-float-sidebar-users .member-btn{background:none;border:0;cursor:pointer;padding:0 2px;opacity:.6}
.room-float-sidebar-users .member-btn:hover{opacity:1}
.room-float-sidebar-users .raise-hand-indicator--empty,.room-float-sidebar-users .member-cam-badge[hidden]{display:none}
.room-float-sidebar-users .restriction-badge{color:var(--danger,#e74c3c);font-size:11px}
.room-cam-group-head{font-size:11px;padding:4px 10px;color:var(--text-muted,#999)}
.room-float-date-sep{text-align:center;font-size:11px;color:var(--text-muted,#999);margin:8px 0}
.room-float-history-loading{text-align:center;font-size:12px;opacity:.6;padding:4px}
.room-float-placeholder{text-align:center;color:var(--text-muted,#999);margin-top:40px}
.room-float-placeholder .ph-icon{font-size:28px;font-weight:700}
.room-float-modal.hide-join-leave .join-leave-msg{display:none}
.room-admin-announcement{border:1px solid var(--accent,#e74c3c);border-radius:8px;padding:6px 10px;margin:6px 0}
.room-admin-announcement .ann-banner{max-width:100%;border-radius:6px;cursor:pointer}
.room-float-resize{position:absolute;z-index:2}
.room-float-modal.standalone .room-float-resize{display:none}
.room-float-resize[data-edge=left]{left:0;top:6px;bottom:6px;width:5px;cursor:ew-resize}
.room-float-resize[data-edge=right]{right:0;top:6px;bottom:6px;width:5px;cursor:ew-resize}
.room-float-resize[data-edge=top]{top:0;left:6px;right:6px;height:5px;cursor:ns-resize}
.room-float-resize[data-edge=bottom]{bottom:0;left:6px;right:6px;height:5px;cursor:ns-resize}
.room-float-resize[data-edge=nw]{left:0;top:0;width:8px;height:8px;cursor:nwse-resize}
.room-float-resize[data-edge=se]{right:0;bottom:0;width:8px;height:8px;cursor:nwse-resize}
.room-float-resize[data-edge=ne]{right:0;top:0;width:8px;height:8px;cursor:nesw-resize}
.room-float-resize[data-edge=sw]{left:0;bottom:0;width:8px;height:8px;cursor:nesw-resize}
.room-float-modal.room-float-slide-in{animation:roomSlideIn .18s ease-out}
.room-float-modal.room-float-slide-out{animation:roomSlideOut .3s ease-in forwards}
@keyframes roomSlideIn{from{transform:translateY(12px);opacity:0}to{transform:none;opacity:1}}
@keyframes roomSlideOut{to{transform:translateY(12px);opacity:0}}
.room-modal-backdrop{position:fixed;inset:0;background:rgba(0,0,0,.45);display:flex;align-items:center;justify-content:center}
.room-modal-card{background:var(--card,#1e1f24);color:var(--text,#e8e8ea);border-radius:10px;padding:18px 20px;max-width:380px;text-align:center;box-shadow:0 10px 40px rgba(0,0,0,.4)}
.room-modal-card .room-modal-icon{font-size:30px}.room-modal-card .room-modal-title{font-weight:700;margin:6px 0}
.room-modal-card .room-modal-buttons{display:flex;gap:8px;justify-content:center;margin-top:12px}
.room-modal-card button{border:0;border-radius:6px;padding:6px 14px;cursor:pointer;background:rgba(127,127,127,.25);color:inherit}
.room-modal-card button.primary{background:var(--accent,#e74c3c);color:#fff}
`;

// Adds the template (hidden) and the room styles once.
export function ensureRoomTemplate() {
  if (typeof document === 'undefined' || !document.body) return null;
  injectStyle('zc-rooms-css', CSS);
  let tpl = document.getElementById('room-float-modal');
  if (!tpl) {
    tpl = document.createElement('div');
    tpl.id = 'room-float-modal';
    tpl.className = 'room-float-template';
    tpl.style.display = 'none';
    tpl.innerHTML = TEMPLATE;
    document.body.appendChild(tpl);
  }
  return tpl;
}
