// The wallet dialogs' look; the page shell has no sheet for them.
export const WALLET_CSS = `
.wallet-modal-overlay{position:fixed;inset:0;background:rgba(0,0,0,.55);display:flex;align-items:center;justify-content:center}
.wallet-modal-overlay.popout-modal-frame{background:transparent}
.wallet-modal{background:var(--bg-secondary,#1e1f26);color:var(--text-primary,#eee);border-radius:12px;width:min(420px,100%);
  max-height:100%;overflow:auto;padding:14px 16px;box-sizing:border-box;font-size:14px}
.popout-modal-frame .wallet-modal{width:100%;height:100%;border-radius:0}
.wm-header{display:flex;align-items:center;gap:8px;margin-bottom:10px}
.wm-titles{flex:1}.wm-title{font-weight:700;font-size:16px}.wm-coin{font-size:24px}
.wm-header button{background:none;border:0;color:inherit;font-size:16px;cursor:pointer;padding:4px 6px}
.wm-tabs{display:flex;gap:6px;margin-bottom:10px}
.wm-tab{flex:1;padding:6px;border-radius:8px;border:1px solid rgba(255,255,255,.15);background:none;color:inherit;cursor:pointer}
.wm-tab.active{background:#f59e0b;color:#111;border-color:#f59e0b}
.wm-step{font-weight:600;margin:10px 0 6px}
.wm-packages{display:grid;grid-template-columns:repeat(3,1fr);gap:6px}
.wm-pkg{display:flex;flex-direction:column;align-items:center;padding:8px 4px;border-radius:8px;cursor:pointer;
  border:1px solid rgba(255,255,255,.15);background:rgba(255,255,255,.04);color:inherit}
.wm-pkg.selected,.wm-method.selected{border-color:#f59e0b;box-shadow:0 0 0 1px #f59e0b}
.wm-custom-row{margin-top:8px;display:flex;flex-wrap:wrap;align-items:center;gap:6px}
.wm-custom-row input{flex:1;padding:6px;border-radius:6px}
.wm-custom-hint{width:100%;font-size:12px;opacity:.85}.wm-custom-hint.danger{color:#f87171;opacity:1}
.wm-methods{display:flex;flex-direction:column;gap:6px}
.wm-method{display:flex;align-items:center;gap:8px;padding:8px;border-radius:8px;cursor:pointer;text-align:left;
  border:1px solid rgba(255,255,255,.15);background:rgba(255,255,255,.04);color:inherit}
.wm-method[hidden]{display:none}.wm-method:disabled{opacity:.55;cursor:default}
.wm-method-icon img{width:24px;height:24px}.wm-method-text{flex:1;display:flex;flex-direction:column}
.wm-method-text small{opacity:.7}
.wm-note,.wm-legal{font-size:12px;opacity:.8}.wm-legal a{color:#f59e0b}
.wm-summary{margin:10px 0;padding:8px;border-radius:8px;background:rgba(255,255,255,.05)}
.wm-summary div,.wm-row{display:flex;justify-content:space-between;margin:3px 0}
.wm-summary-line{opacity:.8;font-size:12px}
.wm-error{color:#f87171;margin:6px 0}
.wm-pay{width:100%;padding:10px;border:0;border-radius:8px;background:#f59e0b;color:#111;font-weight:700;cursor:pointer;margin-top:6px}
.wm-pay:disabled{opacity:.5;cursor:default}
.wm-secondary{width:100%;padding:8px;border-radius:8px;border:1px solid rgba(255,255,255,.2);background:none;color:inherit;
  cursor:pointer;margin-top:6px}
.wm-history-row{display:flex;align-items:center;gap:8px;padding:6px 0;border-bottom:1px solid rgba(255,255,255,.08)}
.wm-h-main{flex:1;min-width:0}.wm-h-meta{font-size:11px;opacity:.7}.wm-h-nums{text-align:right}
.wm-h-bal{font-size:11px;opacity:.7}.wm-empty{opacity:.7;padding:16px;text-align:center}
.wm-mstep{display:flex;gap:8px;margin:8px 0}.wm-mstep-n{width:22px;height:22px;border-radius:50%;background:#f59e0b;color:#111;
  display:flex;align-items:center;justify-content:center;font-weight:700;flex:none}
.wm-mstep-label{opacity:.8;font-size:12px}.wm-big{font-weight:700;font-size:15px}.wm-pre{white-space:pre-line}
.wm-ref-input{width:100%;padding:6px;border-radius:6px;box-sizing:border-box}
.wm-qr img{max-width:160px;display:block;margin-top:6px}.wm-logo{height:28px}
.wm-pending,.wm-receipt{text-align:center}.wm-pending-icon{font-size:36px}
.wm-receipt .wm-row{text-align:left}
.wm-copy{background:none;border:0;color:inherit;cursor:pointer}
.wm-spinner{width:32px;height:32px;margin:8px auto;border-radius:50%;border:3px solid rgba(255,255,255,.2);
  border-top-color:#f59e0b;animation:wm-spin 1s linear infinite}
@keyframes wm-spin{to{transform:rotate(360deg)}}
.wallet-chip-pulse{animation:wm-pulse .6s ease-out}
@keyframes wm-pulse{0%{transform:scale(1)}40%{transform:scale(1.08)}100%{transform:scale(1)}}
.zc-no-topup .svc-wallet-cashin-btn,.zc-no-topup .svc-my-topup-btn,.zc-no-topup .svc-wallet-chip-btn .wallet-chip-topup{display:none!important}
`;
