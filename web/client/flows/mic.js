// Microphone onboarding: rooms run on live voice, so the main window asks for the
// microphone once before anyone signs in, and remembers a grant on this machine.
import { S, localGet, localSet } from '../state.js';
import { hostBridge, grantMediaPermissionsOnce } from '../host.js';
import { callHook } from '../hooks.js';
import { el } from './dom.js';

const DONE_KEY = 'zc_mic_welcome_done';
const WEIGHTS = [0.55, 0.8, 0.95, 1, 0.95, 0.8, 0.55];

const preview = { stream: null, ctx: null, frame: 0 };
let wired = false;

export function canCaptureAudio() {
  return !!(navigator.mediaDevices && typeof navigator.mediaDevices.getUserMedia === 'function');
}

export function isMicWelcomeDone() {
  return localGet(DONE_KEY) === '1';
}

// Where a blocked microphone is turned back on, in this platform's own words.
const BLOCKED_TEXT = {
  windows: 'Microphone access is blocked. Turn on "Let desktop apps access your microphone" in Windows Settings ▸ '
    + 'Privacy & security ▸ Microphone, then try again.',
  macos: 'Microphone access is blocked. Turn on ZorvChat in System Settings ▸ Privacy & Security ▸ Microphone, '
    + 'then try again.',
  other: 'Microphone access is blocked. Check that your microphone is not muted or disabled in your system\'s '
    + 'sound settings (Settings ▸ Sound ▸ Input) and that no privacy switch turns it off, then try again.',
};

export function micDeniedText(err, platform = 'other') {
  const name = err && err.name ? String(err.name) : '';
  let text;
  if (name === 'NotFoundError' || name === 'OverconstrainedError') {
    text = 'No microphone was found. Plug one in, then try again.';
  } else if (name === 'NotReadableError') {
    text = 'Your microphone is being used by another app. Close it, then try again.';
  } else if (name === 'NotAllowedError') {
    text = BLOCKED_TEXT[platform] || BLOCKED_TEXT.other;
  } else {
    text = 'Your microphone could not be started. Check that it is plugged in and set as the default input device, '
      + 'then try again.';
  }
  return name ? text + ' (' + name + ')' : text;
}

const $ = (id) => document.getElementById(id);

function signInScreen() {
  return $('auth-screen');
}

function shown(node) {
  return !!node && !node.hidden && node.style.display !== 'none' && node.getClientRects().length > 0;
}

function buildDialog() {
  const b = (cls, html) => `<div class="mw-when-${cls}">${html}</div>`;
  const overlay = el('div', { id: 'mic-welcome-overlay', class: 'mic-welcome-overlay', style: 'display:none' });
  overlay.innerHTML = `
    <div id="mic-welcome" class="mic-welcome" role="dialog" aria-modal="true" data-state="ask" data-os="">
      ${b('ask', `<h2>Enable your microphone</h2>
        <p>ZorvChat uses your microphone for room voice chat, karaoke and DM calls.</p>
        <ul class="mw-points"><li>Only live while you hold the mic or are in a call</li>
        <li>Mute anytime from the room or call controls</li><li>Nothing is recorded or stored</li></ul>`)}
      ${b('pending', `<h2>Waiting for permission…</h2><p>Connecting to your microphone…</p>`)}
      ${b('granted', `<h2>You're all set</h2>
        <p>Your microphone is ready. Say something — the bars should move.</p>
        <div class="mw-meter">${WEIGHTS.map(() => '<span class="mw-bar"></span>').join('')}</div>`)}
      ${b('required', `<h2>Microphone access is required</h2>
        <p>ZorvChat is a voice-first community — every room runs live voice chat, mic queues and karaoke, so a
        working microphone is needed before you can <b>sign in</b> or <b>create an account</b>.</p>
        <ol class="mw-steps"><li>Click <b>Allow Microphone</b> below.</li>
        <li>Make sure a microphone or headset is plugged in and not used by another app.</li>
        <li>If it's blocked, use <b>Open Settings</b> to turn microphone access on, then try again.</li></ol>
        <p class="mw-fine">Your mic is only live while you hold it or are in a call, you can mute anytime, and nothing is recorded.</p>`)}
      ${b('denied', `<h2>Microphone unavailable</h2>
        <p id="mic-welcome-denied-msg">ZorvChat couldn't access your microphone.</p>
        <p>A working microphone is required to sign in or create an account.</p>`)}
      <p id="mic-welcome-settings-msg" class="mw-settings-msg mw-when-required mw-when-denied" hidden></p>
      <div class="mw-actions">
        <button type="button" id="mic-welcome-later" class="btn btn-secondary mw-when-ask">Not now</button>
        <button type="button" id="mic-welcome-skip" class="btn btn-secondary mw-when-required mw-when-denied">Close</button>
        <button type="button" id="mic-welcome-settings" class="btn btn-secondary mw-when-required mw-when-denied">Open Settings</button>
        <button type="button" id="mic-welcome-retry" class="btn btn-primary mw-when-denied">Try Again</button>
        <button type="button" id="mic-welcome-allow" class="btn btn-primary mw-when-ask mw-when-required">Allow Microphone</button>
        <button type="button" id="mic-welcome-done" class="btn btn-primary mw-when-granted">Continue</button>
      </div>
    </div>`;
  document.body.appendChild(overlay);
  return overlay;
}

function dialog() {
  return $('mic-welcome');
}

function setState(state) {
  const d = dialog();
  if (d) d.setAttribute('data-state', state);
}

export function updateMicRequiredNote() {
  const note = $('mic-required-note');
  if (!note) return;
  const want = canCaptureAudio() && !isMicWelcomeDone();
  const visible = !note.hidden && note.style.display !== 'none';
  if (want === visible) return;
  note.hidden = !want;
  note.style.display = want ? '' : 'none';
  callHook('fitMainWindow');
}

export function stopMicPreview() {
  if (preview.frame) cancelAnimationFrame(preview.frame);
  if (preview.stream) {
    for (const t of preview.stream.getTracks()) {
      try {
        t.stop();
      } catch {
        /* already ended */
      }
    }
  }
  const ctx = preview.ctx;
  preview.frame = 0;
  preview.stream = null;
  preview.ctx = null;
  if (ctx) {
    try {
      Promise.resolve(ctx.close()).catch(() => {});
    } catch {
      /* closed already */
    }
  }
}

export function startMicMeter(stream) {
  try {
    const Ctx = window.AudioContext || window.webkitAudioContext;
    const ctx = new Ctx();
    preview.ctx = ctx;
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 256;
    ctx.createMediaStreamSource(stream).connect(analyser);
    const data = new Uint8Array(analyser.fftSize);
    const bars = Array.from(document.querySelectorAll('#mic-welcome .mw-bar'));
    const tick = () => {
      try {
        analyser.getByteTimeDomainData(data);
        let sum = 0;
        for (const v of data) sum += ((v - 128) / 128) ** 2;
        const level = Math.min(1, 5 * Math.sqrt(sum / data.length));
        bars.forEach((bar, c) => {
          bar.style.transform = 'scaleY(' + Math.max(0.12, level * WEIGHTS[c]).toFixed(3) + ')';
        });
        preview.frame = requestAnimationFrame(tick);
      } catch {
        preview.frame = 0;
      }
    };
    preview.frame = requestAnimationFrame(tick);
  } catch {
    /* no meter; the microphone itself works */
  }
}

export async function requestMicrophone() {
  setState('pending');
  stopMicPreview();
  try {
    await grantMediaPermissionsOnce();
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
    localSet(DONE_KEY, '1');
    preview.stream = stream;
    setState('granted');
    updateMicRequiredNote();
    startMicMeter(stream);
    $('mic-welcome-done')?.focus();
  } catch (err) {
    console.log('[mic-welcome] getUserMedia failed:', err && err.name, err && err.message);
    const msg = $('mic-welcome-denied-msg');
    if (msg) msg.textContent = micDeniedText(err, S.platform);
    setState('denied');
  }
}

export function closeMicWelcome() {
  stopMicPreview();
  const o = $('mic-welcome-overlay');
  if (o) o.style.display = 'none';
  updateMicRequiredNote();
}

// The host answers an error text, meant to be shown as it stands, when this machine has no
// settings tool to open; the dialog says it.
function openMicSettings() {
  const b = hostBridge();
  const msg = $('mic-welcome-settings-msg');
  msg.hidden = true;
  if (!b) return Promise.resolve();
  return Promise.resolve()
    .then(() => b.invoke('open_microphone_settings', {}))
    .catch((err) => {
      const why = String((err && err.message) || err || '').trim();
      msg.textContent = why || "Couldn't open your system's sound settings.";
      msg.hidden = false;
    });
}

function wire() {
  wired = true;
  $('mic-welcome-allow').addEventListener('click', requestMicrophone);
  $('mic-welcome-retry').addEventListener('click', requestMicrophone);
  $('mic-welcome-later').addEventListener('click', () => {
    setState('required');
    $('mic-welcome-allow').focus();
  });
  $('mic-welcome-skip').addEventListener('click', closeMicWelcome);
  $('mic-welcome-done').addEventListener('click', closeMicWelcome);
  $('mic-welcome-settings').addEventListener('click', openMicSettings);
}

export function showMicWelcome(state) {
  const overlay = $('mic-welcome-overlay') || buildDialog();
  if (!wired) wire();
  const d = dialog();
  d.setAttribute('data-os', S.platform);
  if (d.getAttribute('data-state') !== 'pending') d.setAttribute('data-state', state || 'ask');
  overlay.style.display = 'flex';
  $('mic-welcome-allow').focus();
}

export function maybeShowMicWelcome() {
  if (!canCaptureAudio() || isMicWelcomeDone() || !shown(signInScreen())) return;
  updateMicRequiredNote();
  showMicWelcome('ask');
}

export function micStepRequired() {
  if (!canCaptureAudio() || isMicWelcomeDone()) return false;
  updateMicRequiredNote();
  const note = $('mic-required-note');
  if (note) {
    note.classList.remove('mw-attn');
    void note.offsetWidth;
    note.classList.add('mw-attn');
  }
  showMicWelcome('required');
  return true;
}

// The dialog asks before a sign-in; once the sign-in screen gives way (a session restored
// or handed over from elsewhere), it has nothing left to guard.
function closeWhenSignInLeaves() {
  const screen = signInScreen();
  const home = $('home-screen');
  const observer = new MutationObserver(() => {
    const o = $('mic-welcome-overlay');
    if (o && o.style.display !== 'none' && (!shown(screen) || shown(home))) closeMicWelcome();
  });
  for (const node of [screen, home]) {
    if (node) observer.observe(node, { attributes: true, attributeFilter: ['hidden', 'style', 'class'] });
  }
}

// The note belongs to the sign-in card, which may be drawn after this module loads.
export function installMicNote() {
  closeWhenSignInLeaves();
  document.addEventListener('click', (e) => {
    const note = e.target && e.target.closest ? e.target.closest('#mic-required-note') : null;
    if (!note) return;
    showMicWelcome('required');
    requestMicrophone();
  });
}
