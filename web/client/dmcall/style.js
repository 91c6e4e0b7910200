// The look of the call window, the DM windows' call button and dock, and the call preference.
import { injectStyle } from '../helpers.js';

const CSS = `
body.dmcall-window{background:transparent;overflow:hidden}
body.dmcall-window #home-screen,body.dmcall-window #auth-screen,body.dmcall-window #update-gate{display:none!important}
.dmcall-popout-view{position:fixed;inset:0;display:flex;flex-direction:column;background:#0f1014;color:#eceef2;
  border-radius:10px;overflow:hidden;font-size:13px;user-select:none}
.dmcall-head{display:flex;align-items:center;gap:8px;padding:8px 10px;background:rgba(255,255,255,.04)}
.dmcall-avatar-wrap{position:relative;width:34px;height:34px;flex:none}
.dmcall-avatar,.dmcall-ph-avatar{display:flex;align-items:center;justify-content:center;border-radius:50%;overflow:hidden;
  background:#3a3d48;font-weight:700}
.dmcall-avatar{width:34px;height:34px}
.dmcall-avatar img,.dmcall-ph-avatar img{width:100%;height:100%;object-fit:cover}
.dmcall-talk{position:absolute;inset:-3px;border-radius:50%;border:2px solid transparent;transition:border-color .15s}
.dmcall-talk.on{border-color:#43d17a}
.dmcall-muted{position:absolute;right:-4px;bottom:-4px;font-size:11px}
.dmcall-titles{display:flex;flex-direction:column;min-width:0;flex:1}
.dmcall-name{font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.dmcall-status{opacity:.7;font-size:12px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.dmcall-bars{display:inline-flex;align-items:flex-end;gap:2px;height:14px}
.dmcall-bars .bar{display:block;width:4px;background:rgba(255,255,255,.25);border-radius:1px}
.dmcall-bars .b1{height:5px}.dmcall-bars .b2{height:9px}.dmcall-bars .b3{height:13px}
.dmcall-bars[data-level="3"] .bar{background:#43d17a}
.dmcall-bars[data-level="2"] .b1,.dmcall-bars[data-level="2"] .b2{background:#f0c24b}
.dmcall-bars[data-level="1"] .b1{background:#f0564b}
.dmcall-timer{font-variant-numeric:tabular-nums;opacity:.8;font-size:12px}
.dmcall-mini,.dmcall-win{background:none;border:0;color:inherit;cursor:pointer;padding:4px 6px;border-radius:6px}
.dmcall-mini:hover,.dmcall-win:hover{background:rgba(255,255,255,.1)}
.dmcall-mini.off,.dmcall-win.on{color:#f0c24b}
.dmcall-mini-end{color:#f0564b}
.dmcall-stage{position:relative;flex:1;min-height:0;background:#000}
.dmcall-remote-video{position:absolute;inset:0;width:100%;height:100%;object-fit:cover}
.dmcall-remote-audio{display:none}
.dmcall-placeholder{position:absolute;inset:0;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:8px}
.dmcall-ph-avatar{width:92px;height:92px;font-size:36px}
.dmcall-ph-name{font-size:17px;font-weight:600}
.dmcall-ph-status{opacity:.7}
.dmcall-tag{position:absolute;left:10px;bottom:10px;padding:2px 8px;border-radius:10px;background:rgba(0,0,0,.5);font-size:12px}
.dmcall-view:not(.video-on) .dmcall-tag{display:none}
.dmcall-chip{position:absolute;left:50%;top:12px;transform:translateX(-50%);border:0;border-radius:14px;padding:6px 12px;
  background:#f0c24b;color:#111;cursor:pointer}
.dmcall-self{position:absolute;width:28%;max-width:180px;aspect-ratio:16/9;border-radius:8px;overflow:hidden;background:#222;
  box-shadow:0 2px 10px rgba(0,0,0,.5);cursor:grab;touch-action:none;transition:left .2s,top .2s}
.dmcall-self.dragging{transition:none;cursor:grabbing}
.dmcall-self.corner-tl{left:10px;top:10px}.dmcall-self.corner-tr{right:10px;top:10px}
.dmcall-self.corner-bl{left:10px;bottom:10px}.dmcall-self.corner-br{right:10px;bottom:10px}
.dmcall-self.no-video .dmcall-self-video{visibility:hidden}
.dmcall-self-video{width:100%;height:100%;object-fit:cover}
.dmcall-self.mirrored .dmcall-self-video{transform:scaleX(-1)}
.dmcall-quick{position:absolute;top:4px;border:0;border-radius:50%;width:22px;height:22px;background:rgba(0,0,0,.55);color:#fff;
  cursor:pointer;font-size:11px;opacity:0;transition:opacity .15s}
.dmcall-self:hover .dmcall-quick{opacity:1}
.dmcall-quick.on{background:#3b82f6}
.dmcall-quick-blur{left:4px}.dmcall-quick-mirror{left:30px}
.dmcall-controls{display:flex;justify-content:center;gap:10px;padding:10px;transition:opacity .3s}
.dmcall-view.controls-idle .dmcall-controls,.dmcall-view.controls-idle .dmcall-head{opacity:0}
.dmcall-btn{width:42px;height:42px;border-radius:50%;border:0;background:rgba(255,255,255,.12);color:#fff;cursor:pointer;font-size:16px}
.dmcall-btn:hover{background:rgba(255,255,255,.2)}
.dmcall-btn.off{background:#f0c24b;color:#111}
.dmcall-accept{background:#2fb463}.dmcall-decline,.dmcall-end{background:#e0463d}
.dmcall-panel{position:absolute;right:10px;top:56px;bottom:70px;width:260px;overflow:auto;padding:10px;border-radius:10px;
  background:rgba(24,25,31,.97);box-shadow:0 6px 24px rgba(0,0,0,.5);display:flex;flex-direction:column;gap:8px;z-index:2}
.dmcall-panel[hidden]{display:none}
.dmcall-panel-head{display:flex;justify-content:space-between;align-items:center;font-weight:600}
.dmcall-panel-close{background:none;border:0;color:inherit;cursor:pointer}
.dmcall-row{display:flex;flex-direction:column;gap:4px}
.dmcall-select{width:100%}
.dmcall-meter{width:100%}
.dmcall-section{font-weight:600;margin-top:4px}
.dmcall-toggle{display:flex;gap:8px;align-items:flex-start}
.dmcall-toggle-texts{display:flex;flex-direction:column}
.dmcall-toggle-sub,.dmcall-note,.dmcall-version{opacity:.65;font-size:11px}
.dm-float-btn.active{color:#43d17a}.dm-float-btn.ringing{color:#f0c24b;animation:dmcall-ring 1s infinite}
.dm-float-btn.locked{opacity:.5;cursor:not-allowed}
@keyframes dmcall-ring{50%{transform:rotate(-12deg)}}
.dm-call-dock{display:flex;align-items:center;gap:8px;padding:6px 10px;background:rgba(67,209,122,.12);cursor:pointer}
.dm-call-dock[data-state="incoming"]{background:rgba(240,194,75,.16)}
.dm-call-dock-texts{display:flex;flex-direction:column;flex:1;min-width:0}
.dm-call-dock-title{font-weight:600}.dm-call-dock-sub{opacity:.7;font-size:12px}
.dm-call-dock-actions{display:flex;gap:4px}
.dm-call-dock-btn{border:0;border-radius:12px;padding:3px 8px;cursor:pointer;background:rgba(255,255,255,.12);color:inherit}
.dm-call-dock-accept{background:#2fb463;color:#fff}.dm-call-dock-decline,.dm-call-dock-hangup{background:#e0463d;color:#fff}
.dm-call-note{opacity:.8;font-style:italic}
.call-pref{display:inline-flex;align-items:center;gap:6px;background:none;border:0;color:inherit;cursor:pointer;font-size:12px}
.call-pref-sub{opacity:.65}
.call-pref-switch{position:relative;width:26px;height:14px;border-radius:7px;background:#2fb463}
.call-pref.off .call-pref-switch{background:rgba(255,255,255,.25)}
.call-pref-knob{position:absolute;top:2px;left:14px;width:10px;height:10px;border-radius:50%;background:#fff;transition:left .15s}
.call-pref.off .call-pref-knob{left:2px}
`;

export function installCallStyles() {
  injectStyle('dmcall-styles', CSS);
}
