// Looks of the gate, the update dialog, the progress bar and the microphone dialog. They
// ride in the bundle so that every window has them without another request.
import { injectStyle } from '../helpers.js';

const CSS = `
#update-gate-screen{position:fixed;inset:0;align-items:center;justify-content:center;z-index:20;background:var(--bg-primary,#D4D0CA);color:var(--text-primary,#2A2925)}
.update-gate-card{position:relative;width:360px;padding:28px 24px 22px;box-sizing:border-box;display:flex;flex-direction:column;align-items:center;gap:10px;text-align:center;background:var(--bg-card,#fff);border-radius:14px}
.update-gate-chrome{position:absolute;top:8px;right:8px;display:flex;gap:4px}
.update-gate-chrome .win-btn{width:26px;height:22px;border:0;border-radius:6px;background:transparent;color:inherit;cursor:pointer}
.update-gate-chrome .win-btn:hover{background:var(--bg-hover,rgba(0,0,0,.08))}
.update-gate-logo{width:56px;height:56px}
.update-gate-spinner{width:22px;height:22px;border-radius:50%;border:3px solid var(--border,rgba(0,0,0,.15));border-top-color:var(--accent,#1E8A9E);animation:zc-spin .9s linear infinite}
.update-gate-badge{font-size:22px;color:var(--accent,#1E8A9E)}
.update-gate-title{margin:0;font-size:18px}
.update-gate-text,.update-gate-notes{margin:0;font-size:13px;color:var(--text-secondary,#555)}
.update-gate-versions{gap:12px;align-items:center;justify-content:center}
.update-gate-version{display:flex;flex-direction:column;font-size:11px;color:var(--text-muted,#777)}
.update-gate-version b{font-size:15px;color:var(--text-primary,#2A2925)}
.update-gate-status{margin:0;font-size:12.5px}
.update-gate-status.error{color:var(--danger,#c0392b)}
.update-gate-actions,.update-available-actions{display:flex;gap:8px;justify-content:center}
.update-gate-progress{width:100%;height:6px;border-radius:3px;overflow:hidden;background:var(--bg-tertiary,rgba(0,0,0,.1))}
.update-gate-progress-fill{width:0;height:100%;background:var(--accent,#1E8A9E);transition:width .2s}
.update-gate-progress.indeterminate .update-gate-progress-fill{width:35%;animation:zc-slide 1.2s ease-in-out infinite}
#update-available-modal,#mic-welcome-overlay{position:fixed;inset:0;align-items:center;justify-content:center;z-index:100000;background:rgba(0,0,0,.45)}
.update-available-box,.mic-welcome{width:340px;max-width:calc(100% - 24px);padding:20px;box-sizing:border-box;border-radius:14px;background:var(--bg-card,#fff);color:var(--text-primary,#2A2925);text-align:center}
.update-available-glyph{font-size:26px}
.mic-welcome h2{margin:0 0 8px;font-size:17px}
.mic-welcome p,.mic-welcome li{font-size:13px;text-align:left}
.mic-welcome [class*="mw-when-"]{display:none}
.mic-welcome[data-state="ask"] .mw-when-ask,.mic-welcome[data-state="pending"] .mw-when-pending,
.mic-welcome[data-state="granted"] .mw-when-granted,.mic-welcome[data-state="required"] .mw-when-required,
.mic-welcome[data-state="denied"] .mw-when-denied{display:block}
.mic-welcome .mw-actions{display:flex;gap:8px;justify-content:center;margin-top:12px}
.mic-welcome .mw-actions button.mw-when-ask,.mic-welcome .mw-actions button[class*="mw-when-"]{display:none}
.mic-welcome[data-state="ask"] .mw-actions .mw-when-ask,.mic-welcome[data-state="granted"] .mw-actions .mw-when-granted,
.mic-welcome[data-state="required"] .mw-actions .mw-when-required,.mic-welcome[data-state="denied"] .mw-actions .mw-when-denied{display:inline-block}
.mic-welcome .mw-settings-msg{margin:10px 0 0;font-size:12px;color:var(--danger,#e5484d)}
.mic-welcome .mw-settings-msg[hidden]{display:none}
.mw-meter{display:flex;gap:5px;justify-content:center;align-items:center;height:40px}
.mw-bar{width:6px;height:36px;border-radius:3px;background:var(--accent,#1E8A9E);transform:scaleY(.12);transform-origin:center}
#mic-required-note.mw-attn{animation:zc-attn-shake .5s ease-in-out 2}
.update-gate-actions button{border:0;border-radius:8px;padding:8px 16px;font-weight:600}
.update-gate-actions .btn-secondary{background:var(--bg-hover,rgba(0,0,0,.08))}
.update-gate-actions button:disabled,.update-available-actions button:disabled{opacity:.6;cursor:default}
.auth-theme-bar{display:flex;gap:6px;justify-content:center}
.theme-btn{border:1px solid var(--border,rgba(0,0,0,.15));border-radius:999px;padding:3px 10px;font-size:12px;background:transparent;color:var(--text-secondary,inherit)}
.theme-btn.active{border-color:var(--accent);color:var(--accent)}
.theme-btn.theme-btn-disabled{opacity:.45;cursor:not-allowed}
.status-theme-switcher{border:1px solid var(--border,rgba(0,0,0,.15));border-radius:999px;padding:3px 10px;font-size:12px;background:transparent;color:inherit}
.accent-orbit{position:relative;width:26px;height:26px;align-items:center;justify-content:center}
.accent-hub{width:18px;height:18px;border-radius:50%;border:2px solid var(--bg-card,#fff);background:var(--hub-color,var(--accent));box-shadow:0 0 0 1px var(--border,rgba(0,0,0,.2));padding:0}
.accent-ring{position:absolute;left:50%;top:50%;width:0;height:0;pointer-events:none}
.accent-swatch{position:absolute;left:-8px;top:-8px;width:16px;height:16px;padding:0;border-radius:50%;border:2px solid var(--bg-card,#fff);opacity:0;transform:translate(0,0) scale(.4);transition:transform .18s ease calc(var(--i) * 18ms),opacity .18s ease calc(var(--i) * 18ms)}
.accent-orbit.open .accent-ring{pointer-events:auto}
.accent-orbit.open .accent-swatch{opacity:1;transform:translate(var(--sx),var(--sy)) scale(1)}
.accent-swatch.active{box-shadow:0 0 0 2px var(--text-primary,#000)}
@keyframes zc-spin{to{transform:rotate(360deg)}}
@keyframes zc-slide{0%{transform:translateX(-100%)}100%{transform:translateX(300%)}}
@keyframes zc-attn-shake{25%{transform:translateX(-4px)}75%{transform:translateX(4px)}}
`;

export function injectFlowStyles() {
  injectStyle('zc-flows-style', CSS);
}
