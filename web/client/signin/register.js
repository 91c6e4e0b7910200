// Account creation: the checks while typing, the name availability check, the terms dialog
// with its scroll gate, and the sign-in of the new account.
import { S } from '../state.js';
import { openExternal } from '../helpers.js';
import { callHook } from '../hooks.js';
import { showToast } from '../notifications.js';
import { showFieldError, clearFieldErrors, setButtonBusy } from '../dialogs.js';
import { enterHome } from '../startup.js';
import { api } from '../http.js';
import { postJson, completeSignIn, ENTER_HOME_DELAY_MS, flashError, refuseUnconfirmedAge } from './signin.js';

const $ = (id) => document.getElementById(id);
export const LIVE_CHECK_DELAY_MS = 450;
export const EMAIL_EXAMPLE = 'name@example.com';

export const TEXT = {
  nameShort: 'Must be at least 5 characters.',
  nameLong: 'Must be 26 characters or fewer.',
  namePattern: 'Lowercase letters, numbers, underscores, and hyphens only (underscores/hyphens can\'t be first or last).',
  email: 'Please enter a valid email address (' + EMAIL_EXAMPLE + ').',
  ageLow: 'You must be at least 18 years old to register.',
  ageHigh: 'Age must be 120 or under.',
  mismatch: 'Passwords do not match.',
};

const NAME_PATTERN = /^[a-z0-9]([a-z0-9_-]*[a-z0-9])?$/;
const EMAIL_PATTERN = /^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$/;

// Pure rules, shared by the live checks and the submit.
export function usernameProblem(name, { submit = false } = {}) {
  if (name.length < 5) return submit ? 'Username must be at least 5 characters.' : TEXT.nameShort;
  if (name.length > 26) return submit ? 'Username must be 26 characters or fewer.' : TEXT.nameLong;
  if (!NAME_PATTERN.test(name)) return TEXT.namePattern;
  return null;
}

export const validEmail = (v) => EMAIL_PATTERN.test(v);

export function ageProblem(value) {
  const n = Number(value);
  if (n < 18) return TEXT.ageLow;
  if (n > 120) return TEXT.ageHigh;
  return null;
}

// Field state beside the form's error messages: checking and success hints.

function hintOf(field) {
  return field.parentElement && field.parentElement.querySelector('.input-hint');
}

function resetField(field) {
  field.classList.remove('field-error', 'field-success', 'field-checking');
  const hint = hintOf(field);
  if (!hint) {
    const msg = field.parentElement && field.parentElement.querySelector('.field-error-msg');
    if (msg) msg.classList.remove('visible');
    return;
  }
  if (hint.dataset.default !== undefined) hint.textContent = hint.dataset.default;
  hint.classList.remove('is-error', 'is-success', 'is-checking');
}

function markField(field, text, kind) {
  resetField(field);
  const hint = hintOf(field);
  field.classList.add(kind === 'success' ? 'field-success' : 'field-checking');
  if (!hint) return;
  if (hint.dataset.default === undefined) hint.dataset.default = hint.textContent;
  hint.textContent = text;
  hint.classList.add(kind === 'success' ? 'is-success' : 'is-checking');
}

// Live checks.

const timers = new Map();
let nameRequest = 0;

function later(field, fn) {
  clearTimeout(timers.get(field));
  timers.set(field, setTimeout(fn, LIVE_CHECK_DELAY_MS));
}

// A submit's verdict stands: pending live checks and availability answers are dropped.
function dropLiveChecks() {
  for (const t of timers.values()) clearTimeout(t);
  timers.clear();
  nameRequest++;
}

async function checkAvailability(field, name) {
  const mine = ++nameRequest;
  markField(field, 'Checking availability…', 'checking');
  let answer = null;
  try {
    const res = await api('/api/auth/check-username?username=' + encodeURIComponent(name), { auth: false });
    answer = res.ok ? res.body : null;
  } catch {
    answer = null;
  }
  // Only the answer to the latest request counts.
  if (mine !== nameRequest) return;
  if (!answer || typeof answer !== 'object') return resetField(field);
  if (answer.valid) markField(field, 'Username is available', 'success');
  else showFieldError(field, (typeof answer.error === 'string' && answer.error) || 'Username is not available.');
  return undefined;
}

function liveUsername() {
  const field = $('reg-username');
  const name = field.value.trim();
  if (!name) return;
  const problem = usernameProblem(name);
  if (problem) showFieldError(field, problem);
  else checkAvailability(field, name);
}

function liveAge() {
  const field = $('reg-age');
  const v = field.value.trim();
  if (!v) return;
  const problem = ageProblem(v);
  if (problem) showFieldError(field, problem);
}

function liveEmail() {
  const field = $('reg-email');
  const v = field.value.trim();
  if (v && !validEmail(v)) showFieldError(field, TEXT.email);
}

function livePasswords() {
  const confirm = $('reg-confirm');
  resetField(confirm);
  if (confirm.value && confirm.value !== $('reg-password').value) showFieldError(confirm, TEXT.mismatch);
}

// Terms of use. The marks last for the life of the page, through logouts too.

export const terms = { reached: false, agreed: false };

export function updateTermsProgress() {
  const modal = $('tou-modal');
  const body = $('tou-modal-body');
  const range = body.scrollHeight - body.clientHeight;
  const progress = range <= 0 ? 1 : Math.min(1, body.scrollTop / range);
  $('tou-modal-progress-bar').style.width = (Math.round(progress * 1000) / 10).toFixed(1) + '%';
  if (!terms.reached && (range <= 4 || body.scrollTop >= range - 4)) {
    terms.reached = true;
    $('tou-agree').disabled = false;
    $('tou-foot-hint').textContent = 'You have reached the end — you may now agree.';
    modal.classList.add('is-complete');
  }
}

function termsOpen() {
  return $('tou-modal').classList.contains('is-open');
}

export function openTermsDialog() {
  const modal = $('tou-modal');
  modal.classList.add('is-open');
  requestAnimationFrame(() => {
    $('tou-modal-body').scrollTop = 0;
    updateTermsProgress();
  });
  $('tou-modal-body').focus();
}

export function closeTermsDialog() {
  $('tou-modal').classList.remove('is-open');
}

function agreeTerms() {
  if ($('tou-agree').disabled) return;
  terms.agreed = true;
  const box = $('terms-agree-register');
  box.disabled = false;
  box.checked = true;
  $('tou-agree-row').classList.add('is-agreed');
  closeTermsDialog();
}

// Submit.

const FIELD_IDS = {
  username: 'reg-username', email: 'reg-email', password: 'reg-password', age: 'reg-age', gender: 'reg-gender',
  referrer: 'reg-referrer',
};

// The first problem of the form in the order it is checked, as [field id, text], or null.
export function firstFormProblem(v) {
  if (!v.username) return ['reg-username', 'Username is required.'];
  const name = usernameProblem(v.username, { submit: true });
  if (name) return ['reg-username', name];
  if (!v.email) return ['reg-email', 'Email is required.'];
  if (!validEmail(v.email)) return ['reg-email', TEXT.email];
  if (!v.age) return ['reg-age', 'Age is required.'];
  const age = ageProblem(v.age);
  if (age) return ['reg-age', age];
  if (!v.gender) return ['reg-gender', 'Please select your gender.'];
  if (!v.password) return ['reg-password', 'Password is required.'];
  if (v.password.length < 8) return ['reg-password', 'Password must contain at least 8 characters.'];
  if (v.password.length > 128) return ['reg-password', 'Password must be 128 characters or fewer.'];
  if (!v.confirm) return ['reg-confirm', 'Please confirm your password.'];
  if (v.confirm !== v.password) return ['reg-confirm', TEXT.mismatch];
  return null;
}

async function onRegisterSubmit(e) {
  e.preventDefault();
  if (callHook('micStepRequired') === true) return undefined;
  const form = $('register-form');
  dropLiveChecks();
  clearFieldErrors(form);
  const referrerEl = $('reg-referrer');
  const v = {
    username: $('reg-username').value.trim(),
    email: $('reg-email').value.trim(),
    age: $('reg-age').value.trim(),
    gender: $('reg-gender').value,
    password: $('reg-password').value,
    confirm: $('reg-confirm').value,
    referrer: referrerEl ? referrerEl.value.trim().toLowerCase() : '',
  };
  const problem = firstFormProblem(v);
  if (problem) return showFieldError($(problem[0]), problem[1]);
  if (!$('age-verify-register').checked) {
    refuseUnconfirmedAge('age-verify-register', 'You must confirm you are 18 or older to create an account.');
    return undefined;
  }
  if (!$('terms-agree-register').checked) {
    flashError($('tou-agree-row'));
    openTermsDialog();
    showToast('Please open and read the Terms of Use, then agree to continue.', 'warning');
    return undefined;
  }
  const button = form.querySelector('button[type=submit]');
  setButtonBusy(button, true, 'Creating account…');
  const r = await postJson('/api/auth/register', {
    username: v.username, email: v.email, age: v.age, gender: v.gender, password: v.password, referrer: v.referrer,
  });
  if (!r) {
    setButtonBusy(button, false);
    showToast('Unable to connect to server.', 'error');
    return undefined;
  }
  if (!r.ok) {
    setButtonBusy(button, false);
    const message = r.body.error || 'Registration failed.';
    const fieldId = FIELD_IDS[r.body.field];
    if (fieldId && $(fieldId)) showFieldError($(fieldId), message);
    else showToast(message, 'error');
    return undefined;
  }
  // A new account is neither remembered nor its password saved.
  const ok = await completeSignIn(r.body, v.password, { remember: false });
  setButtonBusy(button, false);
  if (!ok) {
    showToast('This account is already signed in in another ZorvChat window.', 'error');
    return undefined;
  }
  showToast('Account created successfully.', 'success');
  setTimeout(() => enterHome(ok.user), ENTER_HOME_DELAY_MS);
  return undefined;
}

export function installRegister() {
  const onInput = (id, fn) => {
    const field = $(id);
    field.addEventListener('input', () => {
      resetField(field);
      later(field, fn);
    });
  };
  onInput('reg-username', liveUsername);
  onInput('reg-age', liveAge);
  onInput('reg-email', liveEmail);
  $('reg-gender').addEventListener('change', () => resetField($('reg-gender')));
  for (const id of ['reg-password', 'reg-confirm']) {
    $(id).addEventListener('input', () => later($('reg-confirm'), livePasswords));
  }
  $('register-form').addEventListener('submit', onRegisterSubmit);

  const link = (id, fn) => $(id).addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    fn();
  });
  link('tou-open-link', openTermsDialog);
  link('guidelines-open-link', () => openExternal(S.apiBase + '/guidelines'));
  link('privacy-open-link', () => openExternal(S.apiBase + '/privacy'));
  $('tou-agree-row').addEventListener('click', (e) => {
    if (terms.agreed || e.target.closest('a')) return;
    e.preventDefault();
    openTermsDialog();
  });
  const body = $('tou-modal-body');
  body.addEventListener('scroll', updateTermsProgress, { passive: true });
  window.addEventListener('resize', () => {
    if (termsOpen()) updateTermsProgress();
  });
  $('tou-agree').addEventListener('click', agreeTerms);
  $('tou-decline').addEventListener('click', closeTermsDialog);
  $('tou-modal-close').addEventListener('click', closeTermsDialog);
  $('tou-modal').addEventListener('mousedown', (e) => {
    if (e.target === $('tou-modal')) closeTermsDialog();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && termsOpen()) closeTermsDialog();
  });
}
