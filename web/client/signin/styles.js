// The sign-in card's styles, injected once by the feature (the page shell has no sheet of its own for it).
import { injectStyle } from '../helpers.js';

const CSS = `
#auth-screen{justify-content:flex-start;overflow-y:auto}
#auth-screen>.auth-card{margin:auto 0;flex:none}
.auth-card{position:relative}
.auth-card-chrome{position:absolute;top:8px;right:8px;display:flex;gap:4px;z-index:2}
.auth-card-chrome .win-btn{width:26px;height:22px;border:0;border-radius:6px;background:transparent;color:inherit;cursor:pointer}
.auth-card-chrome .win-btn:hover{background:var(--bg-hover,rgba(0,0,0,.08))}
.auth-header{display:flex;flex-direction:column;align-items:center;gap:2px;user-select:none}
.auth-tagline{margin:0 0 8px;font-size:12px;color:var(--text-muted)}
.auth-footer{flex-wrap:wrap;gap:6px}
#auth-server-status{display:flex;flex-wrap:wrap;align-items:center;gap:6px;width:100%}
.auth-toggle{position:relative;display:flex;background:rgba(255,255,255,.06);border-radius:10px;padding:3px;margin-bottom:10px}
.toggle-btn{flex:1;position:relative;z-index:1;background:none;border:0;padding:7px 0;font-weight:600;color:var(--text-muted)}
.toggle-btn.active{color:#fff}
.toggle-slider{position:absolute;top:3px;bottom:3px;left:3px;width:calc(50% - 3px);border-radius:8px;background:var(--accent);transition:transform .2s ease}
.auth-active-server{font-size:11px;color:var(--text-muted);text-align:center;margin:-4px 0 8px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.auth-form{display:flex;flex-direction:column;gap:8px}
.auth-form.hidden{display:none}
.auth-form-title{margin:0;font-size:16px;text-align:center}
.auth-form-sub{margin:0 0 4px;font-size:12px;color:var(--text-muted);text-align:center}
.auth-field{position:relative;display:flex;flex-direction:column;gap:2px;min-width:0;flex:1}
.auth-form input[type=text],.auth-form input[type=password],.auth-form input[type=email],.auth-form input[type=number],.auth-form select,
.server-settings input,.admin-gate-box input{width:100%;padding:8px 10px;border-radius:8px;border:1px solid var(--border);background:var(--bg-elevated);color:var(--text)}
.auth-form input:focus,.auth-form select:focus{outline:none;border-color:var(--accent)}
.auth-row{display:flex;justify-content:space-between;align-items:center;gap:8px;font-size:12px}
.auth-row-2{align-items:flex-start}
.auth-check{display:flex;align-items:center;gap:6px;font-size:12px;color:var(--text-muted)}
.auth-check.error,.tou-agree-row.error{color:var(--danger);animation:zc-shake .3s}
.tou-agree-row.is-agreed{color:var(--success)}
.tou-agree-row a,.auth-link,.auth-legal a{color:var(--accent-2);text-decoration:none}
.auth-age-msg{font-size:11px;color:var(--danger);margin-top:-4px}
.auth-age-msg[hidden]{display:none}
.mic-required-note{display:flex;align-items:center;gap:8px;width:100%;margin:0 0 10px;padding:7px 10px;border-radius:10px;
border:1px solid var(--warning,#d97706);background:rgba(217,119,6,.12);color:inherit;text-align:left;cursor:pointer;font-size:12px}
.mic-required-note .mrn-icon{flex:none;color:var(--warning,#d97706)}
.mic-required-note .mrn-text{flex:1;display:flex;flex-direction:column;line-height:1.25}
.mic-required-note .mrn-text span{color:var(--text-muted)}
.mic-required-note .mrn-action{flex:none;padding:3px 10px;border-radius:999px;background:var(--accent);color:#fff;font-weight:600}
.auth-back{text-align:center;font-size:12px}
.auth-submit{margin-top:4px;padding:10px}
.auth-pw-wrap{position:relative}
.auth-pw-toggle{position:absolute;right:6px;top:50%;transform:translateY(-50%);background:none;border:0;padding:2px;color:var(--text-muted);display:inline-flex}
.username-combo{position:relative}
.username-combo-toggle{position:absolute;right:4px;top:50%;transform:translateY(-50%);background:none;border:0;color:var(--text-muted)}
.username-dropdown{position:absolute;left:0;right:0;top:100%;z-index:20;margin-top:4px;max-height:210px;overflow:auto;background:var(--bg-elevated);border:1px solid var(--border);border-radius:8px;box-shadow:var(--shadow)}
.username-dropdown.hidden{display:none}
.username-dropdown-item{display:flex;align-items:center;gap:8px;padding:6px 8px;cursor:pointer}
.username-dropdown-item:hover{background:rgba(255,255,255,.06)}
.username-dropdown-item .ud-initial{width:22px;height:22px;border-radius:50%;background:var(--accent);display:inline-flex;align-items:center;justify-content:center;font-size:11px;font-weight:700}
.username-dropdown-item .ud-name{flex:1;overflow:hidden;text-overflow:ellipsis}
.username-dropdown-item .ud-remove{background:none;border:0;color:var(--text-muted)}
.username-dropdown-empty{padding:8px;color:var(--text-muted);font-size:12px}
.input-hint{font-size:11px;color:var(--text-muted)}
.input-hint.is-checking{color:var(--warning)}
.server-settings-toggle{display:inline-flex;align-items:center;gap:6px;background:none;border:0;font-size:12px;color:var(--text-muted);padding:2px}
.auth-version{font-size:11px;color:var(--text-muted)}
.server-settings{flex-direction:column;gap:4px;width:100%}
.server-settings-row{display:flex;gap:6px}
.server-settings-hint{font-size:11px;color:var(--text-muted)}
.auth-legal{width:100%;font-size:10px;text-align:center}
.tou-modal,.admin-gate-overlay{position:fixed;inset:0;z-index:10000100;background:rgba(0,0,0,.55);align-items:center;justify-content:center;padding:16px}
.tou-modal{display:none}
.tou-modal.is-open{display:flex}
.tou-modal-box,.admin-gate-box{position:relative;width:100%;max-width:440px;max-height:100%;display:flex;flex-direction:column;gap:8px;padding:18px;background:var(--card);border:1px solid var(--border);border-radius:14px;box-shadow:var(--shadow)}
.tou-modal-box h2,.admin-gate-box h2{margin:0;font-size:17px}
.tou-modal-close{position:absolute;top:8px;right:10px;background:none;border:0;font-size:20px;color:var(--text-muted)}
.tou-modal-meta{font-size:11px;color:var(--text-muted)}
.tou-modal-progress{height:4px;background:rgba(255,255,255,.08);border-radius:2px;overflow:hidden}
.tou-modal-progress-bar{height:100%;width:0;background:var(--accent)}
.tou-modal-body{flex:1;min-height:120px;max-height:52vh;overflow:auto;font-size:13px;padding-right:4px}
.tou-modal-body h3{font-size:14px;margin:12px 0 4px}
.tou-signoff{text-align:center;margin:16px 0 4px}
.tou-modal-foot{display:flex;align-items:center;gap:8px}
.tou-foot-hint{flex:1;font-size:11px;color:var(--text-muted)}
.tou-modal.is-complete .tou-foot-hint{color:var(--success)}
.admin-gate-text{margin:0;font-size:13px}
.admin-gate-target{font-family:var(--font-mono);font-size:12px;word-break:break-all;color:var(--accent-2)}
.admin-gate-error{color:var(--danger);font-size:12px}
.admin-gate-actions{display:flex;justify-content:flex-end;gap:8px}
@keyframes zc-shake{25%{transform:translateX(-3px)}75%{transform:translateX(3px)}}
`;

export function installSignInStyles() {
  injectStyle('zc-signin-style', CSS);
}
