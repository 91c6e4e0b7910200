// The patron badge, the leaderboard and the rules that hide the studio without access.
export const TIERS_CSS = `
.lt-mini-badge{display:inline-flex;flex:none;align-items:center;gap:1px;margin-left:4px;padding:0 5px;border-radius:8px;font-size:10px;font-weight:700;line-height:1.3;color:#fff;background:linear-gradient(135deg,var(--lt-bg),var(--lt-end));box-shadow:0 0 6px var(--lt-glow);vertical-align:middle}
.lt-mini-badge--empty{display:none}
.lt-mini--pulse{animation:lt-pulse 2s ease-in-out infinite}
@keyframes lt-pulse{50%{box-shadow:0 0 12px var(--lt-glow)}}
.zc-studio-off .svc-open-studio,.zc-studio-off #home-studio-btn,.zc-studio-off #home-dock-studio,.zc-studio-off .zc-promo-banner[data-action="studio"]{display:none!important}
.lb-overlay{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.5)}
.lb-overlay.popout-modal-frame{background:transparent}
.lb-dialog{position:relative;overflow:hidden;width:min(700px,96vw);height:min(620px,94vh);display:flex;flex-direction:column;border-radius:16px;background:linear-gradient(180deg,#0f172a,#1e1b4b);color:#e2e8f0;box-shadow:0 20px 60px rgba(0,0,0,.5)}
.popout-modal-frame .lb-dialog{width:100%;height:100%;border-radius:0}
.lb-sky{position:absolute;inset:0;pointer-events:none}
.lb-twinkle{position:absolute;border-radius:50%;background:#fff;opacity:.2;animation:lb-twinkle 3s ease-in-out infinite}
@keyframes lb-twinkle{50%{opacity:.9}}
.lb-head{position:relative;display:flex;align-items:center;gap:8px;padding:12px 14px;font-weight:700;font-size:17px}
.lb-title{margin-right:auto}
.lb-legend{display:flex;flex-wrap:wrap;gap:6px;font-size:10px;font-weight:400;max-width:55%}
.lb-legend-item{display:inline-flex;align-items:center;gap:3px}
.lb-legend-dot{width:8px;height:8px;border-radius:50%}
.lb-min,.lb-close{background:none;border:0;color:inherit;font-size:16px;cursor:pointer}
.lb-column-title{position:relative;padding:0 16px 6px;font-weight:700}
.lb-list{position:relative;flex:1;overflow:auto;padding:0 12px}
.lb-row{display:flex;align-items:center;gap:10px;margin:6px 0;padding:8px 10px;border-radius:12px;background:rgba(255,255,255,.05);border:1px solid rgba(255,255,255,.08)}
.lb-row--top3{border-color:var(--lb-bg);box-shadow:0 0 10px var(--lb-glow)}
.lb-rank{width:34px;text-align:center;font-weight:700}
.lb-avatar{width:36px;height:36px;display:inline-flex;align-items:center;justify-content:center;overflow:hidden;font-weight:700;flex:none}
.lb-avatar img{width:100%;height:100%;object-fit:cover;box-sizing:border-box}
.lb-who{display:flex;flex-direction:column;flex:1;min-width:0}
.lb-name{font-weight:700;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.lb-total{font-size:12px}.lb-split{font-size:11px;opacity:.7}
.lb-ladder{display:flex;align-items:center;gap:5px;padding:3px 8px;border-radius:10px;font-size:11px;background:linear-gradient(135deg,var(--lt-bg),var(--lt-end));box-shadow:0 0 8px var(--lt-glow)}
.lb-star{opacity:.3}.lb-star.lit{opacity:1;color:#fde68a}
.lb-progress{width:50px;height:4px;border-radius:2px;background:rgba(0,0,0,.3);overflow:hidden}
.lb-progress-fill{display:block;height:100%;background:#fff}
.lb-empty{padding:30px;text-align:center;opacity:.8}
.lb-foot{position:relative;padding:8px 14px;font-size:11px;opacity:.7;text-align:center}
`;
