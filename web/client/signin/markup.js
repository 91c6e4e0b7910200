// The sign-in card's markup. Only fixed texts live here; every value from outside is set
// through textContent or escaped where it is drawn.

const pwField = (id, placeholder, autocomplete, hint = '') => `
  <div class="auth-field">
    <div class="auth-pw-wrap">
      <input id="${id}" type="password" placeholder="${placeholder}" autocomplete="${autocomplete}" maxlength="128">
      <button type="button" class="auth-pw-toggle" data-toggle-for="${id}" title="Toggle visibility" tabindex="-1"></button>
    </div>
    ${hint ? `<div class="input-hint">${hint}</div>` : ''}
  </div>`;

export function cardHtml() {
  return `
  <div class="auth-toggle" id="auth-toggle">
    <button type="button" class="toggle-btn active" data-tab="login">Sign In</button>
    <button type="button" class="toggle-btn" data-tab="register">Create Account</button>
    <div class="toggle-slider"></div>
  </div>
  <div id="auth-active-server" class="auth-active-server" title="The server you are signing in to"></div>
  <button type="button" id="mic-required-note" class="mic-required-note" hidden style="display:none">
    <svg class="mrn-icon" viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><path d="M12 14a3 3 0 0 0 3-3V5a3 3 0 0 0-6 0v6a3 3 0 0 0 3 3zm5-3a5 5 0 0 1-10 0H5a7 7 0 0 0 6 6.9V21h2v-3.1a7 7 0 0 0 6-6.9z" fill="currentColor"/></svg>
    <span class="mrn-text"><b>Microphone required</b><span>Allow your mic to sign in</span></span>
    <span class="mrn-action">Allow</span>
  </button>

  <form id="login-form" class="auth-form active show" novalidate autocomplete="on">
    <div class="auth-field">
      <div class="username-combo" id="login-username-combo">
        <input id="login-username" type="text" placeholder="Username" autocomplete="username" maxlength="64" spellcheck="false">
        <button type="button" id="login-username-toggle" class="username-combo-toggle" title="Saved accounts" tabindex="-1">▾</button>
        <div id="login-username-dropdown" class="username-dropdown hidden" role="listbox"></div>
      </div>
    </div>
    ${pwField('login-password', 'Password', 'current-password')}
    <div class="auth-row">
      <label class="auth-check"><input type="checkbox" id="save-password"> Save password</label>
      <a href="#" id="forgot-password-show" class="auth-link">Forgot password?</a>
    </div>
    <label class="auth-check auth-age" id="age-verify-login-label"><input type="checkbox" id="age-verify-login"> I confirm I am <b>18 years of age or older</b></label>
    <div id="age-verify-login-msg" class="auth-age-msg" role="alert" hidden>ZorvChat is for adults only: tick the box above to confirm you are 18 or older. It is asked at every sign-in.</div>
    <button type="submit" class="btn btn-primary auth-submit"><span>Sign In</span></button>
  </form>

  <form id="register-form" class="auth-form hidden" novalidate autocomplete="off">
    <div class="auth-field">
      <input id="reg-username" type="text" placeholder="Username" maxlength="26" spellcheck="false" autocomplete="off">
      <div class="input-hint">5–26 chars: a–z, 0–9, _ or -</div>
    </div>
    <div class="auth-field">
      <input id="reg-email" type="email" placeholder="name@example.com" maxlength="254" autocomplete="email">
      <div class="input-hint">name@example.com</div>
    </div>
    <div class="auth-row auth-row-2">
      <div class="auth-field">
        <input id="reg-age" type="number" min="18" max="120" placeholder="Age">
        <div class="input-hint">Must be 18 or older</div>
      </div>
      <div class="auth-field">
        <select id="reg-gender">
          <option value="" selected disabled>Gender</option>
          <option value="male">Male</option>
          <option value="female">Female</option>
          <option value="other">Other</option>
        </select>
        <div class="input-hint">Select one</div>
      </div>
    </div>
    <div class="auth-field">
      <input id="reg-referrer" type="text" placeholder="Invited by (optional)" maxlength="26" spellcheck="false">
      <div class="input-hint">Username of the person who invited you</div>
    </div>
    ${pwField('reg-password', 'Password', 'new-password', 'Minimum 8 characters')}
    ${pwField('reg-confirm', 'Confirm password', 'new-password', 'Must match password')}
    <label class="auth-check auth-age" id="age-verify-register-label"><input type="checkbox" id="age-verify-register"> I confirm I am <b>18 years of age or older</b></label>
    <div id="age-verify-register-msg" class="auth-age-msg" role="alert" hidden>ZorvChat is for adults only: tick the box above to confirm you are 18 or older.</div>
    <div class="auth-check tou-agree-row" id="tou-agree-row">
      <input type="checkbox" id="terms-agree-register" disabled>
      <span>I agree to the <a href="#" id="tou-open-link">Terms of Use</a>,
        <a href="#" id="guidelines-open-link">Community Guidelines</a> and
        <a href="#" id="privacy-open-link">Privacy Policy</a></span>
    </div>
    <button type="submit" class="btn btn-primary auth-submit"><span>Create Account</span></button>
  </form>

  <form id="forgot-form" class="auth-form hidden" novalidate>
    <h2 class="auth-form-title">Reset Password</h2>
    <p class="auth-form-sub">Enter your username and we'll send a reset link</p>
    <div class="auth-field"><input id="forgot-username" type="text" placeholder="Username" maxlength="64" spellcheck="false"></div>
    <button type="submit" class="btn btn-primary auth-submit"><span>Send Reset Link</span></button>
    <a href="#" id="forgot-back-btn" class="auth-link auth-back">← Back to sign in</a>
  </form>

  <form id="totp-form" class="auth-form hidden" novalidate>
    <h2 class="auth-form-title">Two-Factor Authentication</h2>
    <p class="auth-form-sub">Enter the 6-digit code from your authenticator app</p>
    <div class="auth-field">
      <input id="totp-code" type="text" inputmode="numeric" autocomplete="one-time-code" maxlength="6" pattern="[0-9]*" placeholder="000000">
    </div>
    <button type="submit" class="btn btn-primary auth-submit"><span>Verify</span></button>
    <a href="#" id="totp-use-backup" class="auth-link">Use a backup code instead</a>
    <a href="#" id="totp-back-btn" class="auth-link auth-back">← Back to sign in</a>
  </form>`;
}

export function footerHtml() {
  return `
  <button type="button" id="server-settings-toggle" class="server-settings-toggle">
    <span id="server-status-dot" class="server-status-dot"></span>
    <span id="server-status-label">Checking server…</span>
  </button>
  <span id="auth-version" class="auth-version"></span>
  <div id="server-settings" class="server-settings" style="display:none">
    <div class="server-settings-row">
      <input id="server-url-input" type="text" spellcheck="false" autocomplete="off">
      <button type="button" id="server-url-save" class="btn btn-primary" title="Changing the server requires administrator credentials">Save</button>
    </div>
    <div class="server-settings-hint">🔒 Changing the server requires administrator credentials.</div>
  </div>
  <div class="auth-legal">
    <a href="#" data-open-terms>Terms of Service</a> · <a href="#" data-open-privacy>Privacy Notice</a> ·
    <a href="#" data-open-refund>Refund Policy</a> · <a href="#" data-open-guidelines>Community Guidelines</a> ·
    <a href="#" data-open-account-deletion>Delete Account</a>
  </div>`;
}

const PROHIBITED = [
  'Harassing, threatening, bullying or intimidating other users.',
  'Hate speech or content that attacks people for who they are.',
  'Sharing sexual content involving minors, or any content that sexualises minors.',
  'Posting sexual or violent content outside the rooms that allow it.',
  'Spamming, flooding rooms or sending unsolicited advertising.',
  'Impersonating other users, staff or public figures.',
  'Sharing other people’s private information without their consent.',
  'Scams, fraud, phishing or selling accounts and coins outside the app.',
  'Spreading malware or links that harm other users’ devices.',
  'Evading a suspension or a room ban with another account.',
  'Recording or rebroadcasting voice and video without consent.',
  'Encouraging self-harm, illegal activity or dangerous acts.',
];

export function termsHtml() {
  return `
  <div id="tou-modal" class="tou-modal" role="dialog" aria-modal="true" aria-labelledby="tou-modal-title">
    <div class="tou-modal-box">
      <button type="button" id="tou-modal-close" class="tou-modal-close" title="Close">×</button>
      <h2 id="tou-modal-title">Terms of Use</h2>
      <div class="tou-modal-meta">ZORVCHAT · Effective September 4, 2026</div>
      <div class="tou-modal-progress"><div id="tou-modal-progress-bar" class="tou-modal-progress-bar"></div></div>
      <div id="tou-modal-body" class="tou-modal-body" tabindex="0">
        <h3>1. Acceptable Use</h3>
        <p>ZorvChat is a place to meet people and talk. While you use it, you must not:</p>
        <ul>${PROHIBITED.map((t) => `<li>${t}</li>`).join('')}</ul>
        <h3>2. Your Content and Conduct</h3>
        <p>You are responsible for what you post, say and show. Keep your account secure and do not share your password.</p>
        <h3>3. Moderation and Account Actions</h3>
        <p>Room staff and ZorvChat administrators may remove content, restrict features, or suspend or remove accounts that break these terms or the Community Guidelines.</p>
        <h3>4. Protection of the Platform</h3>
        <p>Do not try to disrupt the service, reach data that is not yours, or get around limits and security measures.</p>
        <h3>5. Changes to ZorvChat</h3>
        <p>Features may change, appear or go away as the service develops.</p>
        <h3>6. Changes to These Terms</h3>
        <p>When these terms change, the new version is shown in the app before it applies to you.</p>
        <h3>7. Agreement to These Terms</h3>
        <p>By creating an account you confirm that you are 18 or older and that you agree to these terms.</p>
        <div class="tou-signoff"><b>ZORVCHAT</b><br>Connect. Communicate. Respect the Community.</div>
      </div>
      <div class="tou-modal-foot">
        <span id="tou-foot-hint" class="tou-foot-hint">Scroll through to the end to continue</span>
        <button type="button" id="tou-decline" class="btn btn-secondary">Decline</button>
        <button type="button" id="tou-agree" class="btn btn-primary" disabled>I Agree &amp; Continue</button>
      </div>
    </div>
  </div>`;
}

export function gateHtml() {
  return `
  <div id="admin-gate-overlay" class="admin-gate-overlay" style="display:none">
    <div class="admin-gate-box" role="dialog" aria-modal="true" aria-labelledby="admin-gate-title">
      <h2 id="admin-gate-title">Administrator Verification</h2>
      <p class="admin-gate-text">Enter administrator credentials for <b id="admin-gate-current-host"></b> to switch to:</p>
      <div id="admin-gate-target-url" class="admin-gate-target"></div>
      <input id="admin-gate-username" type="text" placeholder="Admin username" autocomplete="off" spellcheck="false">
      <input id="admin-gate-password" type="password" placeholder="Password" autocomplete="off">
      <input id="admin-gate-totp" type="text" inputmode="numeric" maxlength="10" placeholder="6-digit authentication code" autocomplete="one-time-code" style="display:none">
      <div id="admin-gate-error" class="admin-gate-error" style="display:none"></div>
      <div class="admin-gate-actions">
        <button type="button" id="admin-gate-cancel" class="btn btn-secondary">Cancel</button>
        <button type="button" id="admin-gate-verify" class="btn btn-primary">Verify &amp; Save</button>
      </div>
    </div>
  </div>`;
}
