// The services shop's look.
export const SERVICES_CSS = `
.svc-modal-overlay{position:fixed;inset:0;background:rgba(0,0,0,.55);display:flex;align-items:center;justify-content:center}
.svc-modal-overlay.popout-modal-frame{background:transparent}
.svc-modal{background:var(--bg-secondary,#1e1f26);color:var(--text-primary,#eee);border-radius:12px;width:min(840px,100%);
  max-height:100%;overflow:auto;padding:12px 16px;box-sizing:border-box;font-size:14px}
.popout-modal-frame .svc-modal{width:100%;height:100%;border-radius:0}
.svc-header{display:flex;align-items:center;gap:10px;margin-bottom:8px}.svc-header b{flex:1;font-size:17px}
.svc-header button,.svc-tabs button,.svc-duration-bar button,.svc-subtabs button{background:rgba(255,255,255,.06);color:inherit;
  border:1px solid rgba(255,255,255,.15);border-radius:8px;padding:5px 9px;cursor:pointer}
.svc-tabs,.svc-duration-bar,.svc-subtabs{display:flex;flex-wrap:wrap;gap:5px;margin:6px 0}
.svc-type-tab.active,.svc-duration-pill.active,.svc-subtabs .active{background:#f59e0b;color:#111;border-color:#f59e0b}
.svc-duration-bar[hidden]{display:none}
.svc-grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(190px,1fr));gap:8px}
.svc-tier-card{border:1px solid rgba(255,255,255,.12);border-radius:10px;padding:8px;display:flex;flex-direction:column;gap:5px}
.svc-tier-head{display:flex;align-items:center;gap:6px;border:1px solid transparent;border-radius:8px;padding:5px}
.svc-capacity{margin-left:auto;font-size:12px;opacity:.8}.svc-features{margin:0;padding-left:16px;font-size:12px}
.svc-price{font-weight:700}.svc-sub,.svc-disabled-note{opacity:.8;font-size:13px}.svc-disabled-note{color:#f87171}
.svc-tier-card button{padding:7px;border-radius:8px;border:0;cursor:pointer;color:#111;font-weight:700}
.svc-tier-card button:disabled{cursor:default;background:rgba(255,255,255,.1);color:inherit}
.svc-need-group{display:flex;flex-direction:column;gap:4px}
.svc-wallet-cashin-btn{background:#f59e0b!important;color:#111!important;border:1px solid transparent}
.svc-group-label{margin:10px 0 4px;font-weight:600}.svc-owned{font-size:12px;color:#22c55e}
.svc-plans{display:grid;grid-template-columns:repeat(auto-fill,minmax(170px,1fr));gap:6px}
.svc-plan-card{border:1px solid rgba(255,255,255,.12);border-radius:8px;padding:6px;display:flex;flex-direction:column}
.svc-badge-opt.on{outline:2px solid #f59e0b}.svc-hl-preview{border-left:3px solid;padding:4px 6px;font-size:12px}
.svc-confirm{background:var(--bg-secondary,#1e1f26);color:var(--text-primary,#eee);border-radius:12px;padding:16px;max-width:360px;text-align:center}
.svc-confirm-icon{font-size:32px}.svc-confirm-buttons{display:flex;gap:8px;justify-content:center}
.svc-confirm-buttons button{padding:7px 14px;border-radius:8px;border:0;cursor:pointer}.svc-confirm-yes{background:#f59e0b;color:#111}
`;
