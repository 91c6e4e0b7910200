// Styles of the home screen, the friends panel and the connections and add-friend views.
import { injectStyle } from '../helpers.js';

const CSS = `
.home-content{display:flex;flex-direction:column;gap:10px;padding:10px 12px}
.home-win-btn{background:none;border:0;padding:4px 8px;border-radius:6px;color:var(--text-muted)}
.home-win-btn:hover{background:rgba(255,255,255,.08);color:var(--text)}
.home-user{display:flex;align-items:center;gap:10px}
.home-user-avatar{width:44px;height:44px;border-radius:50%;background:var(--accent);display:flex;align-items:center;justify-content:center;font-weight:800;font-size:18px;overflow:hidden;flex:none}
.home-user-avatar img{width:100%;height:100%;object-fit:cover}
.home-user-info{flex:1;min-width:0}
.home-greeting{font-size:11px;color:var(--text-muted)}
.home-user-name-row{display:flex;align-items:center;gap:6px;min-width:0}
.home-user-name{font-weight:800;font-size:16px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;min-width:0;flex:1}
.home-admin-badge{font-size:10px;font-weight:700;padding:1px 6px;border-radius:6px;background:var(--danger);color:#fff}
.home-status-row{display:flex;align-items:center;gap:6px;font-size:12px;color:var(--text-muted)}
.status-dot,.friend-dot{width:9px;height:9px;border-radius:50%;display:inline-block;background:var(--success);flex:none}
.status-dot.away,.friend-dot.away,.status-dot.idle,.friend-dot.idle{background:var(--warning)}
.status-dot.busy,.friend-dot.busy,.status-dot.dnd,.friend-dot.dnd{background:var(--danger)}
.status-dot.invisible,.status-dot.offline,.friend-dot.offline,.friend-dot.invisible{background:#6b7280}
.home-user-actions{display:flex;gap:4px;align-items:center}
.home-small-btn{position:relative;background:rgba(255,255,255,.06);border:0;border-radius:8px;padding:4px 8px;font-size:12px}
.home-small-btn:hover{background:rgba(255,255,255,.12)}
.home-count-badge{position:absolute;top:-5px;right:-5px;min-width:16px;height:16px;padding:0 4px;border-radius:8px;background:var(--danger);color:#fff;font-size:10px;font-weight:700;display:inline-flex;align-items:center;justify-content:center}
.home-quick{display:flex;gap:6px}
.home-quick .btn{flex:1;padding:7px 4px;font-size:12px}
.friends-panel{background:var(--card);border:1px solid var(--border);border-radius:12px;padding:8px;display:flex;flex-direction:column;gap:6px;min-height:120px}
.friends-header{display:flex;align-items:center;gap:6px}
.friends-tab{position:relative;background:none;border:0;padding:4px 10px;border-radius:8px;color:var(--text-muted);font-weight:600}
.friends-tab.active{background:rgba(255,255,255,.08);color:var(--text)}
.friends-group-label{font-size:11px;font-weight:700;text-transform:uppercase;letter-spacing:.04em;color:var(--text-muted);margin:6px 2px 2px}
.friends-group-label.dim,.friend-item.offline{opacity:.6}
.friend-item{display:flex;align-items:center;gap:8px;padding:4px 6px;border-radius:8px}
.friend-item:hover{background:rgba(255,255,255,.05)}
.friend-av-wrap{position:relative;flex:none}
.friend-av-wrap .friend-dot{position:absolute;right:-1px;bottom:-1px;border:2px solid var(--card)}
.friend-avatar{width:28px;height:28px;border-radius:50%;object-fit:cover;display:inline-flex;align-items:center;justify-content:center;font-weight:700;font-size:12px;color:#fff;flex:none}
.avatar-letter{background:var(--accent)}
.friend-main{flex:1;min-width:0;display:flex;flex-direction:column}
.friend-name{font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.friend-status-text{font-size:11px;color:var(--text-muted);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.friend-tag{font-size:10px;padding:1px 6px;border-radius:6px;background:rgba(255,255,255,.08);color:var(--text-muted)}
.friend-unread{min-width:16px;height:16px;padding:0 4px;border-radius:8px;background:var(--danger);color:#fff;font-size:10px;font-weight:700;display:inline-flex;align-items:center;justify-content:center}
.friend-btn{background:none;border:0;padding:2px 6px;border-radius:6px;color:var(--text-muted)}
.friend-btn:hover{background:rgba(255,255,255,.1);color:var(--text)}
.friend-accept{color:var(--success)}
.friends-empty,.friends-requests-empty{font-size:12px;color:var(--text-muted);text-align:center;padding:10px}
.home-dock{display:flex;flex-wrap:wrap;gap:6px}
.home-footer{display:flex;flex-wrap:wrap;gap:6px;align-items:center;font-size:11px;color:var(--text-muted);padding-bottom:6px}
.home-footer a{color:var(--accent-2);text-decoration:none}
.home-footer-brand{font-weight:800;letter-spacing:.1em}
.home-theme-bar{display:inline-flex;align-items:center;gap:8px;margin-left:auto}
.status-theme-switcher{border:1px solid var(--border);border-radius:999px;padding:2px 9px;font-size:11px;background:transparent;color:var(--text-secondary);cursor:pointer}
.status-theme-switcher:hover{border-color:var(--accent);color:var(--accent)}
.accent-orbit{position:relative;display:none;align-items:center;justify-content:center;width:22px;height:22px;margin:0 24px}
.accent-hub{width:16px;height:16px;border-radius:50%;border:2px solid var(--bg-card);box-shadow:0 0 0 1px var(--border);background:var(--hub-color,var(--accent));cursor:pointer;padding:0}
.accent-ring{position:absolute;left:50%;top:50%;width:0;height:0;pointer-events:none}
.accent-swatch{position:absolute;left:-7px;top:-7px;width:14px;height:14px;border-radius:50%;border:2px solid var(--bg-card);padding:0;cursor:pointer;opacity:0;transform:translate(0,0) scale(.4);transition:transform .18s ease calc(var(--i) * 20ms),opacity .18s ease calc(var(--i) * 20ms)}
.accent-orbit.open .accent-ring{pointer-events:auto}
.accent-orbit.open .accent-swatch{opacity:1;transform:translate(var(--sx),var(--sy)) scale(1)}
.accent-swatch.active{box-shadow:0 0 0 2px var(--text-primary)}
.zc-dialog-overlay{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(5,7,15,.55)}
.zc-dialog-overlay[hidden]{display:none}
.zc-dialog{width:min(380px,calc(100vw - 24px));max-height:calc(100vh - 24px);display:flex;flex-direction:column;gap:8px;padding:14px;background:var(--card);border:1px solid var(--border);border-radius:12px;box-shadow:var(--shadow);overflow:hidden}
.zc-dialog-wide{width:min(440px,calc(100vw - 24px))}
.zc-dialog-window{background:var(--bg)}
.zc-dialog-window .zc-dialog{width:100%;height:100%;max-height:none;border-radius:0;border:0}
.zc-dialog-head{display:flex;align-items:center;justify-content:space-between}
.zc-dialog-head h2{margin:0;font-size:16px}
.zc-dialog-close{background:none;border:0;padding:4px 8px;border-radius:6px;color:var(--text-muted)}
.zc-dialog-search{width:100%;padding:8px 10px;border-radius:8px;border:1px solid var(--border);background:var(--bg-elevated);color:var(--text)}
.addfriend-status{display:flex;gap:6px;align-items:center;font-size:12px;color:var(--text-muted)}
.addfriend-results,.conn-panel{overflow:auto;display:flex;flex-direction:column;gap:4px}
.addfriend-row,.conn-row{display:flex;align-items:center;gap:8px;padding:5px 6px;border-radius:8px}
.addfriend-row:hover,.conn-row:hover{background:rgba(255,255,255,.05)}
.addfriend-name,.conn-name{flex:1;min-width:0;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.addfriend-action{border:0;border-radius:8px;padding:4px 10px;font-size:12px;font-weight:600;background:var(--accent);color:#fff}
.addfriend-action.is-pending{background:rgba(255,255,255,.1);color:var(--text)}
.addfriend-action.is-accept{background:var(--success)}
.addfriend-action:disabled{opacity:.6;cursor:default}
.conn-tabs{display:flex;gap:4px}
.conn-tab{position:relative;flex:1;background:none;border:0;padding:6px;border-radius:8px;color:var(--text-muted);font-weight:600;font-size:12px}
.conn-tab.active{background:rgba(255,255,255,.08);color:var(--text)}
.conn-tab-count{margin-left:4px;padding:0 5px;border-radius:8px;background:var(--danger);color:#fff;font-size:10px}
.conn-sub{font-size:11px;font-weight:700;text-transform:uppercase;color:var(--text-muted);margin-top:6px}
.conn-age{font-size:11px;color:var(--text-muted)}
.conn-unread{min-width:16px;padding:0 4px;border-radius:8px;background:var(--danger);color:#fff;font-size:10px;text-align:center}
.conn-delete,.conn-unfav{background:none;border:0;color:var(--text-muted)}
.conn-unfav{color:var(--danger)}
.conn-empty{text-align:center;padding:18px 8px;color:var(--text-muted)}
.conn-empty-title{font-weight:700;color:var(--text)}
.conn-empty-text{font-size:12px}
.conn-report-links{display:flex;flex-wrap:wrap;gap:6px}
.conn-report{padding:8px;border-radius:8px;background:rgba(255,255,255,.04);font-size:12px}
.conn-report-head{display:flex;flex-wrap:wrap;gap:6px;align-items:center}
.conn-report-status{font-weight:700}
.conn-report-outcome{color:var(--success)}
.user-blocked-hidden{display:none!important}
`;

export function installHomeStyles() {
  injectStyle('zc-home-style', CSS);
}
