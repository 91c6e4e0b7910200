// The gift windows, the mic gift dialog and effect, and the received pop-up.
export const GIFTS_CSS = `
.gift-overlay{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.45)}
.gift-overlay.popout-modal-frame{background:transparent}
.gift-dialog{--gift-accent:#a78bfa;width:min(440px,96vw);max-height:94vh;overflow:auto;background:var(--bg-secondary,#1e1f24);color:var(--text-primary,#eee);border-radius:14px;border:1px solid var(--gift-accent);box-shadow:0 12px 40px rgba(0,0,0,.45);padding:14px 16px;box-sizing:border-box}
.popout-modal-frame .gift-dialog{width:100%;height:100%;max-height:none;border-radius:0}
.gift-head{display:flex;align-items:center;gap:8px;font-weight:700;font-size:16px;cursor:move}
.gift-title{flex:1}
.gift-close,.mic-gift-x,.gift-pop-x{background:none;border:0;color:inherit;font-size:16px;cursor:pointer}
.gift-to,.gift-meta{margin:6px 0;font-size:13px;opacity:.9;display:flex;gap:6px;align-items:center;flex-wrap:wrap}
.gift-chip{padding:1px 8px;border-radius:10px;background:rgba(255,255,255,.1)}
.gift-meta-bal{margin-left:auto;display:flex;gap:6px}
.gift-group{margin:10px 0 6px;font-size:12px;text-transform:uppercase;letter-spacing:.05em;opacity:.7}
.gift-tiers{display:grid;grid-template-columns:repeat(auto-fill,minmax(120px,1fr));gap:6px}
.gift-tier,.gift-dur{display:flex;flex-direction:column;align-items:center;gap:3px;padding:8px 6px;border-radius:10px;border:1px solid rgba(255,255,255,.15);background:rgba(255,255,255,.04);color:inherit;cursor:pointer;font:inherit;font-size:12px}
.gift-tier.active,.gift-dur.active{border-color:var(--gift-accent);box-shadow:0 0 0 1px var(--gift-accent)}
.gift-tier:disabled{opacity:.5;cursor:not-allowed}
.gift-tier-mark{width:18px;height:18px;border-radius:50%;display:inline-flex;align-items:center;justify-content:center}
.gift-tier-icon{background:none!important}.gift-tier-icon img{max-width:18px;max-height:18px}
.gift-owned{font-size:10px;opacity:.8}
.gift-durations{display:grid;grid-template-columns:repeat(4,1fr);gap:6px}
.gift-dur small{opacity:.7;font-size:10px}
.gift-foot{display:flex;justify-content:space-between;margin-top:12px;font-weight:700}
.gift-hint{min-height:1.4em;font-size:12px;opacity:.85;margin:4px 0}
.gift-total.short,.gift-hint.short{color:#f87171}
.gift-actions{display:flex;justify-content:flex-end;gap:8px;margin-top:8px}
.gift-actions button,.mic-gift-send{padding:7px 14px;border-radius:8px;border:0;cursor:pointer;font:inherit}
.gift-send,.mic-gift-send{background:var(--gift-accent,#a78bfa);color:#111;font-weight:700}
.gift-send:disabled,.mic-gift-send:disabled{opacity:.45;cursor:not-allowed}
.mic-gift-overlay{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.45);transition:opacity .2s}
.mic-gift-overlay.closing{opacity:0}
.mic-gift-dialog{width:min(420px,96vw);max-height:90vh;overflow:auto;background:var(--bg-secondary,#1e1f24);color:var(--text-primary,#eee);border-radius:14px;padding:14px;box-sizing:border-box}
.mic-gift-head{display:flex;justify-content:space-between;font-weight:700;font-size:16px}
.mic-gift-grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(80px,1fr));gap:6px;margin:10px 0}
.mic-gift-grid.flash{animation:mic-gift-flash .6s}
@keyframes mic-gift-flash{50%{filter:brightness(1.6)}}
.mic-gift-card{display:flex;flex-direction:column;align-items:center;gap:2px;padding:6px;border-radius:10px;border:1px solid rgba(255,255,255,.15);background:rgba(255,255,255,.04);color:inherit;cursor:pointer;font:inherit;font-size:12px}
.mic-gift-card.active{border-color:#facc15}.mic-gift-card:disabled{opacity:.4;cursor:not-allowed}
.mic-gift-emoji{font-size:26px}.mic-gift-img{width:32px;height:32px;object-fit:contain}
.mic-gift-bottom{display:flex;justify-content:space-between;align-items:center;gap:8px;font-size:13px}
.mic-gift-fx{--fx-scale:1;position:absolute;left:50%;top:45%;width:0;height:0;z-index:50;pointer-events:none;transform:scale(var(--fx-scale));transition:opacity .5s}
.mic-gift-fx.fading{opacity:0}
.mic-gift-fx-art{position:absolute;left:-40px;top:-40px;width:80px;height:80px;font-size:64px;line-height:80px;text-align:center;animation:mic-gift-pop 1.4s ease-in-out infinite alternate}
.mic-gift-fx.steady .mic-gift-fx-art{animation:none}
.mic-gift-fx-glow{position:absolute;left:-70px;top:-70px;width:140px;height:140px;border-radius:50%;background:radial-gradient(rgba(255,215,0,.55),transparent 70%)}
.mic-gift-fx-ring{position:absolute;left:-55px;top:-55px;width:110px;height:110px;border-radius:50%;border:2px solid rgba(255,255,255,.6)}
.mic-gift-fx-sparkle{position:absolute;color:#fff8b0;font-size:16px}
.mic-gift-fx-sparkle.s0{left:-60px;top:-50px}.mic-gift-fx-sparkle.s1{left:50px;top:-45px}.mic-gift-fx-sparkle.s2{left:-55px;top:40px}.mic-gift-fx-sparkle.s3{left:48px;top:44px}
.mic-gift-confetti{position:absolute;left:0;top:0;animation:mic-gift-burst 1.2s ease-out forwards}
.mic-gift-confetti.round{border-radius:50%}
@keyframes mic-gift-burst{to{transform:translate(var(--dx),var(--dy));opacity:0}}
@keyframes mic-gift-pop{from{transform:scale(.92)}to{transform:scale(1.08)}}
.gift-popup-container{position:fixed;right:16px;bottom:16px;z-index:2147480000;display:flex;flex-direction:column;gap:8px;pointer-events:none}
.room-float-modal .gift-popup-container{position:absolute}
.gift-pop{--gift-color:#faa61a;position:relative;pointer-events:auto;width:260px;padding:12px 14px 16px;border-radius:14px;background:var(--bg-secondary,#1e1f24);color:var(--text-primary,#eee);border:1px solid var(--gift-color);box-shadow:0 10px 30px rgba(0,0,0,.4);overflow:hidden;transition:opacity .3s,transform .3s}
.gift-pop.closing{opacity:0;transform:translateY(8px)}
.gift-pop-x{position:absolute;right:6px;top:4px}
.gift-pop-title{font-weight:700;color:var(--gift-color)}
.gift-pop-box{font-size:30px;transition:transform .3s}.gift-pop.open .gift-pop-box{transform:rotate(-10deg) scale(1.1)}
.gift-pop-ring{position:absolute;right:-20px;top:-20px;width:70px;height:70px;border-radius:50%;border:2px solid var(--gift-color);opacity:.4}
.gift-pop-text{font-size:13px;margin-top:4px}
.gift-pop-swatch{display:inline-block;width:14px;height:14px;border-radius:50%}
.gift-pop-badge{font-size:18px;max-height:20px}
.gift-pop-bar{position:absolute;left:0;bottom:0;height:3px;width:100%;background:var(--gift-color);animation:gift-pop-bar 3s linear forwards}
@keyframes gift-pop-bar{to{width:0}}
.gift-pop-confetti{position:absolute;top:0;width:6px;height:8px;background:var(--gift-color);opacity:.7}
`;

// The gift catalogue manager, an overlay of the settings window.
export const MANAGER_CSS = `
#gift-modal{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.5)}
#gift-modal .gm-box{background:var(--bg-secondary,#2b2d31);color:var(--text-primary,#eee);width:min(620px,96vw);max-height:90vh;overflow:auto;border-radius:10px;padding:14px;display:flex;flex-direction:column;gap:8px;font-size:13px;position:relative}
#gift-modal .gm-head{display:flex;gap:8px;align-items:baseline}#gift-modal .gm-head b{flex:1;font-size:16px}
#gift-modal .gm-add{display:flex;flex-wrap:wrap;gap:6px;align-items:center}
#gift-modal #gift-manager-name{flex:1 1 160px}#gift-modal #gift-manager-emoji{width:70px}#gift-modal #gift-manager-cost{width:100px}
#gift-modal .gm-upload{display:flex;flex-direction:column;font-size:11px;opacity:.85}
#gift-manager-status,.gm-editor-status{color:var(--color-danger,#e74c3c);min-height:1em}#gift-manager-status.ok{color:var(--color-success,#2ecc71)}
.gm-row{display:flex;gap:6px;align-items:center;border-bottom:1px solid var(--border-color,#333);padding:4px 0}.gm-row.gm-off{opacity:.6}
.gm-row .gm-main{flex:1;display:flex;flex-direction:column;gap:2px}.gm-art{width:32px;height:32px;font-size:26px;line-height:32px;text-align:center;object-fit:contain}
.gm-badges{display:flex;gap:4px;flex-wrap:wrap}.gm-badge{font-size:11px;padding:0 6px;border-radius:8px;background:rgba(255,255,255,.08)}
.gm-editor{display:flex;flex-direction:column;gap:6px;padding:8px;margin:2px 0 6px 38px;border-radius:8px;background:rgba(255,255,255,.04)}
.gm-line{display:flex;gap:8px;align-items:center}.gm-line-label{width:90px;opacity:.8}
.gm-stage{position:relative;height:0;overflow:visible}.gm-editor-actions{display:flex;gap:6px;justify-content:flex-end}
`;
