// The room browser's own style element: the rooms window, tree, rows, create dialog, context
// menu, the 18+ dialog and rules box, and the promotional banners.
import { injectStyle } from '../helpers.js';

const CSS = `
.rooms-popout-view { position: fixed; inset: 0; display: flex; flex-direction: column; background: var(--bg); }
.rb-header { display: flex; align-items: center; gap: 10px; padding: 8px 10px 8px 16px; border-bottom: 1px solid var(--border);
  background: var(--bg-elevated); }
.rb-title { font-weight: 700; font-size: 15px; }
.rb-count { color: var(--text-muted); font-size: 12px; flex: 1; }
.rb-zorv-link { font-weight: 800; letter-spacing: 0.12em; font-size: 12px; color: var(--accent-2); text-decoration: none; }
.rb-create-btn { border: 0; border-radius: 8px; padding: 6px 12px; background: var(--accent); color: #fff; font-weight: 600; }
.rooms-popout-view .win-btn { border: 0; background: transparent; width: 28px; height: 28px; border-radius: 6px; }
.rooms-popout-view .win-btn:hover { background: rgba(255, 255, 255, 0.08); }
.room-browser-split { flex: 1; min-height: 0; display: flex; }
.room-browser-tree { width: 220px; flex: none; border-right: 1px solid var(--border); display: flex; min-height: 0; }
.room-tree { flex: 1; overflow-y: auto; padding: 8px; display: flex; flex-direction: column; gap: 4px; }
.room-tree-group { display: flex; flex-direction: column; gap: 2px; }
.room-tree-label { font-size: 11px; text-transform: uppercase; letter-spacing: 0.08em; color: var(--text-muted); margin: 8px 4px 2px; }
.room-tree-hint { font-size: 11px; color: var(--text-muted); margin: 0 4px 4px; }
.room-tree-find { margin: 2px 0 4px; padding: 5px 8px; border-radius: 6px; border: 1px solid var(--border); background: var(--card); color: var(--text); }
.room-tree-node { display: flex; align-items: center; gap: 6px; border: 0; background: transparent; border-radius: 6px; padding: 5px 8px;
  text-align: left; }
.room-tree-node:hover { background: rgba(255, 255, 255, 0.05); }
.room-tree-node.is-selected { background: rgba(91, 108, 240, 0.22); }
.room-tree-name { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.room-tree-count { font-size: 11px; color: var(--text-muted); }
.room-tree-you { font-size: 10px; padding: 0 4px; border-radius: 4px; background: var(--accent); color: #fff; }
.room-tree-nomatch { font-size: 12px; color: var(--text-muted); padding: 4px 8px; }
.room-live-dot { width: 8px; height: 8px; border-radius: 50%; background: var(--success); box-shadow: 0 0 6px var(--success); flex: none; }
.room-tree-18 { margin-top: auto; display: flex; align-items: center; gap: 8px; border: 1px solid var(--border); background: var(--card);
  border-radius: 8px; padding: 6px 8px; text-align: left; }
.room-tree-18-knob { width: 28px; height: 16px; border-radius: 8px; background: rgba(255, 255, 255, 0.15); position: relative; flex: none; }
.room-tree-18-knob::after { content: ''; position: absolute; top: 2px; left: 2px; width: 12px; height: 12px; border-radius: 50%; background: #fff;
  transition: left 0.15s; }
.room-tree-18.is-on .room-tree-18-knob { background: var(--danger); }
.room-tree-18.is-on .room-tree-18-knob::after { left: 14px; }
.room-tree-18-text { display: flex; flex-direction: column; font-size: 12px; }
.room-tree-18-text small { color: var(--text-muted); font-size: 10px; }
.room-flag { display: inline-flex; align-items: center; justify-content: center; font-family: 'Twemoji Country Flags', system-ui; }
.room-flag-sm { font-size: 14px; min-width: 18px; }
.room-flag-lg { font-size: 30px; min-width: 36px; }
.room-flag.code { font-size: 10px; font-weight: 700; border-radius: 3px; background: rgba(255, 255, 255, 0.1); padding: 0 3px; }
.room-flag-lg.code { font-size: 14px; padding: 2px 6px; }
.room-browser-pane { flex: 1; min-width: 0; display: flex; flex-direction: column; }
.room-search-wrap { margin: 10px 12px 6px; }
.room-search-wrap input { width: 100%; padding: 7px 10px; border-radius: 8px; border: 1px solid var(--border); background: var(--card); color: var(--text); }
.room-pane-head { display: flex; align-items: center; gap: 10px; padding: 4px 14px 8px; flex-wrap: wrap; }
.room-pane-titles { flex: 1; min-width: 0; }
.room-pane-title { font-weight: 700; }
.room-pane-sub { font-size: 12px; color: var(--text-muted); }
.room-pane-legend { font-size: 11px; color: var(--text-muted); display: flex; align-items: center; gap: 4px; }
.room-list { flex: 1; overflow-y: auto; padding: 0 8px 10px; }
/* Rows off screen are neither laid out nor painted, so a list of thousands costs what the screen shows. */
.room-list-item { display: flex; align-items: center; gap: 10px; padding: 8px; border-radius: 10px; cursor: pointer; user-select: none; content-visibility: auto; contain-intrinsic-size: auto 56px; }
.room-list-item:hover { background: rgba(255, 255, 255, 0.05); }
.room-list-item.room-sub-active { background: linear-gradient(90deg, rgba(var(--room-color-rgb), 0.45), rgba(var(--room-color-rgb), 0.12)); }
.room-sub-name { color: var(--header-fg); }
.room-list-avatar { width: 36px; height: 36px; border-radius: 10px; background: var(--card); display: flex; align-items: center;
  justify-content: center; font-weight: 700; overflow: hidden; flex: none; }
.room-list-avatar img { width: 100%; height: 100%; object-fit: cover; }
.room-list-main { flex: 1; min-width: 0; }
.room-list-name { font-weight: 600; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.room-list-topic { font-size: 12px; color: var(--text-muted); overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.room-sub-active .room-list-topic { color: var(--header-fg-muted); }
.room-list-badges { display: flex; align-items: center; gap: 4px; font-size: 11px; }
.room-type-badge { display: inline-flex; align-items: center; justify-content: center; min-width: 18px; height: 18px; padding: 0 4px;
  border-radius: 5px; font-size: 10px; font-weight: 700; background: rgba(255, 255, 255, 0.1); }
.room-type-badge.type-adult { background: var(--danger); color: #fff; }
.room-live-badge { padding: 1px 6px; border-radius: 5px; background: var(--success); color: #06240f; font-weight: 700; }
.room-country-badge { display: inline-flex; align-items: center; gap: 3px; padding: 0 5px; border-radius: 5px; background: rgba(255, 255, 255, 0.06); }
#home-room-list:not(.room-list-show-country) .room-country-badge { display: none; }
.room-user-count { color: var(--text-muted); }
.room-crown img, .room-crown .crown-badge-emoji { height: 16px; filter: drop-shadow(0 0 4px var(--cglow)); }
.room-join-arrow { color: var(--text-muted); font-size: 18px; }
.room-list-empty { text-align: center; padding: 40px 16px; color: var(--text-muted); }
.room-list-empty-icon { font-size: 34px; }
.room-list-empty-title { font-weight: 600; color: var(--text); margin-top: 6px; }
.room-list-empty-hint { font-size: 12px; margin-top: 4px; }
.room-ctx-menu { position: fixed; min-width: 180px; padding: 4px; border-radius: 10px; background: var(--bg-elevated); border: 1px solid var(--border);
  box-shadow: var(--shadow); display: flex; flex-direction: column; }
.room-ctx-item { display: flex; align-items: center; gap: 8px; border: 0; background: transparent; padding: 7px 10px; border-radius: 6px; text-align: left; }
.room-ctx-item:hover { background: rgba(255, 255, 255, 0.07); }
.room-ctx-item.danger { color: var(--danger); }
.room-ctx-divider { height: 1px; background: var(--border); margin: 4px 2px; }
.create-room-modal, .adult-confirm-overlay { position: fixed; inset: 0; background: rgba(0, 0, 0, 0.55); align-items: center; justify-content: center; }
.adult-confirm-overlay { display: flex; }
.create-room-box, .adult-confirm-box { width: min(440px, calc(100vw - 24px)); background: var(--bg-elevated); border: 1px solid var(--border);
  border-radius: var(--radius); box-shadow: var(--shadow); padding: 18px; display: flex; flex-direction: column; gap: 8px; }
.create-room-head { display: flex; gap: 10px; align-items: center; }
.create-room-head h2 { margin: 0; font-size: 16px; }
.create-room-head p { margin: 0; color: var(--text-muted); font-size: 12px; }
.create-room-hash { font-size: 26px; font-weight: 800; color: var(--accent); }
.create-room-box label, .create-room-label { font-size: 12px; font-weight: 600; color: var(--text-muted); }
.create-room-name-wrap { display: flex; align-items: center; gap: 6px; border: 1px solid var(--border); border-radius: 8px; padding: 0 10px; background: var(--card); }
.create-room-name-wrap input { flex: 1; border: 0; background: transparent; color: var(--text); padding: 8px 0; outline: none; }
.create-room-cats { display: flex; gap: 6px; }
.create-room-cat { flex: 1; border: 1px solid var(--border); background: var(--card); border-radius: 8px; padding: 7px; }
.create-room-cat.is-selected { border-color: var(--accent); background: rgba(91, 108, 240, 0.2); }
.create-room-hint { font-size: 11px; color: var(--text-muted); }
.create-room-box select { padding: 7px; border-radius: 8px; background: var(--card); color: var(--text); border: 1px solid var(--border); }
.create-room-actions, .adult-confirm-actions { display: flex; justify-content: flex-end; gap: 8px; margin-top: 6px; }
.create-room-actions button:disabled { opacity: 0.5; cursor: default; }
.adult-confirm-icon { font-size: 34px; text-align: center; }
.adult-confirm-title { margin: 0; text-align: center; font-size: 17px; }
.adult-confirm-text { margin: 0; color: var(--text-muted); }
.adult-confirm-rules { border: 1px solid rgba(239, 68, 68, 0.4); background: rgba(239, 68, 68, 0.08); border-radius: 8px; padding: 6px 10px; font-size: 13px; }
.adult-confirm-rules p { margin: 4px 0; }
.adult-rules { margin: 0 12px 6px; border: 1px solid rgba(239, 68, 68, 0.4); border-radius: 10px; background: rgba(239, 68, 68, 0.07); padding: 8px 10px; }
.adult-rules-head { display: flex; align-items: center; gap: 8px; }
.adult-rules-badge { background: var(--danger); color: #fff; font-weight: 800; font-size: 11px; border-radius: 5px; padding: 1px 5px; }
.adult-rules-titles { flex: 1; }
.adult-rules-title { font-weight: 700; font-size: 13px; }
.adult-rules-sub { font-size: 11px; color: var(--text-muted); }
.adult-rules-toggle { border: 0; background: rgba(255, 255, 255, 0.08); border-radius: 6px; padding: 3px 8px; font-size: 11px; }
.adult-rules.is-collapsed .adult-rules-body { display: none; }
.adult-rules-list { list-style: none; margin: 6px 0; padding: 0; font-size: 12px; display: flex; flex-direction: column; gap: 3px; }
.adult-rules-icon { margin-right: 6px; }
.adult-rules-foot { margin: 0; font-size: 12px; }
.zc-promo-banners { display: flex; gap: 8px; overflow-x: auto; padding: 8px 0 0; }
.zc-promo-banners[hidden] { display: none !important; }
.zsb-banner { flex: 1 0 240px; display: flex; align-items: center; gap: 10px; border: 0; border-radius: 12px; padding: 10px 12px; text-align: left;
  color: #fff; background: linear-gradient(120deg, var(--zsb-c1), var(--zsb-c2), var(--zsb-c3)); }
.zsb-banner.is-static { cursor: default; }
.zsb-icon { font-size: 22px; }
.zsb-text { flex: 1; min-width: 0; }
.zsb-title { font-weight: 800; }
.zsb-badge { margin-left: 6px; font-size: 10px; background: #fff; color: var(--zsb-badge); border-radius: 5px; padding: 1px 5px; }
.zsb-sub { font-size: 12px; opacity: 0.9; }
.zsb-sub-short { display: none; }
@media (max-width: 560px) { .zsb-sub-long { display: none; } .zsb-sub-short { display: inline; } }
.zsb-cta { background: #fff; color: var(--zsb-ink); border-radius: 999px; padding: 3px 10px; font-weight: 700; font-size: 12px; white-space: nowrap; }
.zsb-eq { display: inline-flex; gap: 2px; align-items: flex-end; height: 14px; }
.zsb-eq i { width: 3px; background: #fff; animation: zsb-eq 0.9s ease-in-out infinite alternate; }
.zsb-eq i:nth-child(2) { animation-delay: 0.2s; } .zsb-eq i:nth-child(3) { animation-delay: 0.4s; }
@keyframes zsb-eq { from { height: 3px; } to { height: 14px; } }
.zsb-manage { flex: none; border: 1px dashed var(--border); background: transparent; border-radius: 12px; padding: 8px 12px; color: var(--text-muted); }
`;

export function addRoomBrowserStyles() {
  injectStyle('zc-roombrowser-style', CSS);
}
