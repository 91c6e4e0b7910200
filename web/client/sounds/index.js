// Notification sounds: picks the sound key for an event kind from the user's choices, plays it
// through window.LumetSFX (js/sound-fx.js) and falls back to a few plain tones of its own.
import { localGet } from '../state.js';

const KIND_DEFAULTS = { msg: 'ping', sent: 'swoosh', mention: 'bell', join: 'chime', leave: 'drop' };
const KIND_ALIASES = { message: 'msg' };

// [frequency, end frequency | null, duration s, gain, delay s, type]
const BUILT_IN = {
  ping: [[1200, null, 0.12, 0.2]],
  chime: [[880, null, 0.18, 0.18], [1318, null, 0.22, 0.16, 0.08]],
  blip: [[700, 500, 0.08, 0.2]],
  bell: [[1568, null, 0.35, 0.18, 0, 'triangle']],
  drop: [[500, 200, 0.18, 0.2]],
  alert: [[1000, null, 0.1, 0.22], [1000, null, 0.1, 0.22, 0.16]],
  chord: [[523, null, 0.3, 0.14], [659, null, 0.3, 0.14], [784, null, 0.3, 0.14]],
  swoosh: [[300, 900, 0.2, 0.16]],
};

// The sound key of an event kind; a kind that is itself a sound name (e.g. "dm") plays as is.
export function notifySoundKey(kind) {
  const k = KIND_ALIASES[kind] || kind;
  if (Object.prototype.hasOwnProperty.call(KIND_DEFAULTS, k)) {
    return localGet('lumet_notif_' + k + '_sound') || KIND_DEFAULTS[k];
  }
  return typeof kind === 'string' && kind ? kind : 'ping';
}

// A number is the volume itself; a string names the local storage key holding it.
function resolveVolume(volume) {
  if (typeof volume === 'number') return Number.isFinite(volume) ? volume : 0;
  const key = typeof volume === 'string' && volume ? volume : 'lumet_notif_volume';
  const v = parseFloat(localGet(key));
  return Number.isFinite(v) ? v : 0.5;
}

let ctx = null;

function playBuiltIn(key, volume) {
  const tones = BUILT_IN[key];
  if (!tones) return false;
  const AC = window.AudioContext || window.webkitAudioContext;
  if (!AC) return false;
  try {
    if (!ctx || ctx.state === 'closed') ctx = new AC();
    if (ctx.state === 'suspended') ctx.resume().catch(() => {});
    const now = ctx.currentTime;
    for (const [f, f2, dur, gain = 0.22, delay = 0, type = 'sine'] of tones) {
      const t = now + delay;
      const osc = ctx.createOscillator();
      const g = ctx.createGain();
      osc.type = type;
      osc.frequency.setValueAtTime(f, t);
      if (f2) osc.frequency.exponentialRampToValueAtTime(f2, t + dur);
      g.gain.setValueAtTime(Math.max(0.0001, gain * volume), t);
      g.gain.exponentialRampToValueAtTime(0.001, t + dur);
      osc.connect(g).connect(ctx.destination);
      osc.start(t);
      osc.stop(t + dur + 0.02);
    }
    return true;
  } catch {
    return false;
  }
}

// Answers true when handled (played or rightly silent), false when the caller may try its own.
export function playNotifySound(kind, volume) {
  if (localGet('lumet_notif_enabled') === 'false') return true;
  const key = notifySoundKey(kind);
  if (key === 'none') return true;
  const vol = Math.min(1, Math.max(0, resolveVolume(volume)));
  const sfx = window.LumetSFX;
  if (sfx && typeof sfx.play === 'function') {
    try {
      if (sfx.play(key, vol) !== false) return true;
    } catch { /* fall through to the plain tone */ }
  }
  if (vol === 0) return true;
  return playBuiltIn(key, vol);
}

export function install(core) {
  core.hooks({ playNotifySound });
}
