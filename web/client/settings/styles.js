// The settings dialog's own styles: the list and page views, sections, pickers and save bars.
export const SETTINGS_CSS = `
#native-settings-modal{position:fixed;inset:0;z-index:900;background:rgba(0,0,0,.45);display:flex;align-items:stretch;justify-content:center}
#native-settings-modal[hidden]{display:none}
.settings-dialog{background:var(--bg-primary,#1e1f22);color:var(--text-primary,#eee);display:flex;flex-direction:column;width:100%;max-width:1100px;min-height:0;font-size:14px}
.settings-head{display:flex;align-items:center;justify-content:space-between;padding:10px 16px;border-bottom:1px solid var(--border-color,#3a3a3a)}
.settings-head h1{margin:0;font-size:18px}
.settings-sub{opacity:.65;font-size:12px}
.settings-close{background:none;border:0;color:inherit;font-size:18px;cursor:pointer}
.settings-main{display:flex;flex:1;min-height:0}
.settings-nav{width:220px;flex:none;overflow:auto;padding:10px;border-right:1px solid var(--border-color,#3a3a3a)}
.settings-search{width:100%;box-sizing:border-box;margin-bottom:8px;padding:6px 8px;border-radius:6px;border:1px solid var(--border-color,#444);background:var(--bg-secondary,#2b2d31);color:inherit}
.settings-nav-header{font-size:11px;text-transform:uppercase;opacity:.6;margin:10px 4px 4px}
.settings-nav-item{display:flex;gap:8px;align-items:center;padding:6px 8px;border-radius:6px;cursor:pointer}
.settings-nav-item:hover,.settings-nav-item:focus{background:var(--bg-hover,rgba(255,255,255,.06));outline:none}
.settings-nav-item.active{background:var(--accent,#5865f2);color:#fff}
.settings-nav-item[hidden],.settings-nav-group[hidden],.nav-filtered-out{display:none!important}
.settings-nav-empty{opacity:.7;padding:6px}
.settings-body{flex:1;overflow:auto;padding:12px 20px;position:relative}
.settings-page-head{display:flex;gap:10px;align-items:center;margin-bottom:8px}
.settings-page-title{margin:0;font-size:18px}
.settings-kicker{font-size:11px;opacity:.6;text-transform:uppercase}
.settings-back{display:none;background:none;border:0;color:inherit;font-size:22px;cursor:pointer}
.settings-page-part{display:none}
.settings-page-part.current{display:block}
.settings-section{margin-bottom:16px;display:flex;flex-direction:column;gap:8px;align-items:flex-start}
.settings-section h3{margin:4px 0;font-size:15px}
.settings-section h4{margin:8px 0 0;font-size:13px}
.settings-btn{padding:6px 12px;border-radius:6px;border:1px solid var(--border-color,#555);background:var(--bg-secondary,#2b2d31);color:inherit;cursor:pointer}
.settings-btn.primary{background:var(--accent,#5865f2);border-color:transparent;color:#fff}
.settings-btn.danger{background:var(--color-danger,#d83c3e);border-color:transparent;color:#fff}
.settings-btn.active{outline:2px solid var(--accent,#5865f2)}
.settings-btn:disabled{opacity:.5;cursor:default}
.settings-picker{display:flex;gap:6px;flex-wrap:wrap}
.settings-toggle{display:flex;gap:8px;align-items:center;flex-wrap:wrap}
.settings-toggle small{flex-basis:100%;margin-left:24px}
.settings-row{display:flex;gap:10px;align-items:center}
.settings-hint{opacity:.7;font-size:12px}
.settings-input{padding:6px 8px;border-radius:6px;border:1px solid var(--border-color,#444);background:var(--bg-secondary,#2b2d31);color:inherit;min-width:260px}
.settings-status{min-height:16px;font-size:13px}
.settings-status.error{color:var(--color-danger,#e74c3c)}
.settings-status.ok{color:var(--accent,#5865f2)}
.settings-codes{background:var(--bg-secondary,#2b2d31);padding:8px 12px;border-radius:6px;user-select:text}
.settings-qr{width:180px;height:180px;background:#fff;image-rendering:pixelated}
.settings-sub-block{margin-left:24px}
.settings-sub-block.is-off{opacity:.45;pointer-events:none}
.settings-save-bar{position:sticky;bottom:0;display:flex;gap:10px;align-items:center;padding:10px 0;background:var(--bg-primary,#1e1f22);border-top:1px solid var(--border-color,#3a3a3a)}
.settings-save-bar[hidden]{display:none}
.settings-tag{font-size:11px;padding:1px 6px;border-radius:8px;border:1px solid currentColor;opacity:.7}
.settings-roles-preview{display:flex;flex-wrap:wrap}
.settings-icon{width:48px;height:48px;display:inline-flex;align-items:center;justify-content:center;border:1px dashed var(--border-color,#555);border-radius:8px;font-size:22px}
.settings-icon-img{width:48px;height:48px;object-fit:cover;border-radius:8px}
.settings-gate-results{border:1px solid var(--border-color,#444);border-radius:6px;min-width:260px}
.settings-gate-results[hidden]{display:none}
.settings-gate-result{display:flex;justify-content:space-between;padding:4px 8px;cursor:pointer}
.settings-gate-result.invited{opacity:.5;cursor:default}
#native-settings-modal[data-view="list"] .settings-body{display:none}
#native-settings-modal[data-view="list"] .settings-nav{width:auto;flex:1;border:0}
#native-settings-modal[data-view="page"] .settings-back{display:none}
@media (max-width:720px){
  #native-settings-modal[data-view="page"] .settings-nav{display:none}
  #native-settings-modal[data-view="page"] .settings-back{display:block}
}`;

// What the Layout page's choices change in every window.
export const LAYOUT_CSS = `
html[data-density="compact"] .message{padding-top:1px;padding-bottom:1px}
html[data-density="spacious"] .message{padding-top:8px;padding-bottom:8px}
html[data-density="compact"] .dm-float-msg-wrap{padding-top:1px;padding-bottom:1px}
html[data-density="spacious"] .dm-float-msg-wrap{padding-top:6px;padding-bottom:6px}
html[data-emojisize="small"] .reaction-badge{font-size:11px}
html[data-emojisize="large"] .reaction-badge{font-size:16px}
html[data-emojisize="x-large"] .reaction-badge{font-size:20px}
html[data-emojisize="large"] .reaction-custom-emoji{width:22px;height:22px}
html[data-emojisize="x-large"] .reaction-custom-emoji{width:26px;height:26px}
body.image-mode-full .chat-image{max-width:100%;max-height:none}`;
