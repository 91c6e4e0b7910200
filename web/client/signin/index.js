// The sign-in feature: builds the card into the page shell's places and gives the core its hooks.
import { showSignInScreen } from '../startup.js';
import { cardHtml, footerHtml, termsHtml, gateHtml } from './markup.js';
import { installSignInStyles } from './styles.js';
import { installSignIn, renderLoginHistory, resetForSignIn, showBanNotice, showLoginError, storeSignIn,
  showAuthForm } from './signin.js';
import { installRegister } from './register.js';
import { installServerChange, checkServerStatus } from './server-change.js';
import { deriveWrapSecret } from './wrap.js';
export { deriveWrapSecret };

function build() {
  const slot = document.getElementById('auth-form-slot');
  const footer = document.getElementById('auth-server-status');
  if (!slot || !footer || document.getElementById('login-form')) return false;
  installSignInStyles();
  slot.innerHTML = cardHtml();
  footer.innerHTML = footerHtml();
  document.body.insertAdjacentHTML('beforeend', termsHtml() + gateHtml());
  installSignIn();
  installRegister();
  installServerChange();
  return true;
}

// Every later showing of the card (after a logout) starts afresh and explains a forced logout.
function onShowSignIn(notice) {
  resetForSignIn();
  showSignInScreen();
  if (!notice) return;
  if (notice.ban) showBanNotice(notice.ban);
  else if (notice.maintenance) showLoginError(0, { code: 'GATEKEEPER' }, '');
}

export function install(core) {
  if (!build()) return;
  // Installed after the boot set the core's plain 'showSignIn'; ours also resets the card.
  core.hooks({ renderLoginHistory, checkServerStatus, showSignIn: onShowSignIn });
  window.__zcSignIn = { storeSignIn, deriveWrapSecret, showAuthForm };
}
