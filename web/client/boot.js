// What kind of window this is, which server it talks to, and the performance switches.
// The rules are pure functions over their inputs so that they can be checked without a page.
import { WINDOW_KINDS, isKnownKind, LIGHT_POPOUT_KINDS, MEDIA_STYLE_KINDS } from './window-kinds.js';

export { LIGHT_POPOUT_KINDS, MEDIA_STYLE_KINDS };

export const PARAM_NAMES = ['popout', 'code', 'targetUserId', 'title', 'name', 'color', 'buzz', 'buzzFrom',
  'buzzUser', 'giftKind', 'tier', 'bal', 'room', 'crown', 'subTier', 'mode', 'invitationId', 'channelId',
  'channelName', 'inviterUsername', 'avatar', 'start', 'tab'];

const FLAG_PARAMS = new Set(['buzz', 'start']);
const PARAM_DEFAULTS = { giftKind: 'color', bal: '0' };

export function parseWindowParams(search) {
  const q = new URLSearchParams(search || '');
  const out = {};
  for (const name of PARAM_NAMES) {
    const v = q.get(name);
    if (FLAG_PARAMS.has(name)) out[name] = v !== null && v !== '' ? '1' : '';
    else out[name] = v !== null && v !== '' ? v : (PARAM_DEFAULTS[name] || '');
  }
  return out;
}

export function isCompletePopout(params) {
  const kind = params.popout;
  if (!kind || !isKnownKind(kind)) return false;
  if (kind === 'roominvite') return params.mode === 'invite' || params.mode === 'ping';
  return (WINDOW_KINDS[kind].needs || []).every((k) => !!params[k]);
}

export function windowKind(search) {
  const windowParams = parseWindowParams(search);
  const isPopout = isCompletePopout(windowParams);
  return {
    windowParams,
    isPopout,
    isLightPopout: isPopout && LIGHT_POPOUT_KINDS.has(windowParams.popout),
    // The server rules look only at whether a popout parameter is present at all.
    hasPopoutParam: new URLSearchParams(search || '').has('popout'),
  };
}

export function detectPlatform(nav) {
  const s = (nav && (nav.platform || nav.userAgent)) || '';
  if (/mac/i.test(s)) return 'macos';
  if (/win/i.test(s)) return 'windows';
  return 'other';
}

export function trimSlashes(url) {
  return String(url === null || url === undefined ? '' : url).replace(/\/+$/, '');
}

// A stored server address is only used when it is https, or plain http to this machine.
export function isAllowedServerUrl(url) {
  let u;
  try {
    u = new URL(url);
  } catch {
    return false;
  }
  if (u.protocol === 'https:') return true;
  if (u.protocol !== 'http:') return false;
  const h = u.hostname.replace(/^\[|\]$/g, '');
  return h === 'localhost' || h === '::1' || /^127(\.\d{1,3}){3}$/.test(h);
}

function storedServer(value) {
  const v = trimSlashes(value);
  return v && isAllowedServerUrl(v) ? v : '';
}

export function initialApiBase({ override, active, defaultServer }) {
  return storedServer(override) || storedServer(active) || trimSlashes(defaultServer);
}

export async function probeServer(base, { fetchImpl = fetch, timeoutMs = 4000, setTimer = setTimeout,
  clearTimer = clearTimeout } = {}) {
  const ctl = new AbortController();
  const t = setTimer(() => ctl.abort(), timeoutMs);
  try {
    const res = await fetchImpl(base + '/api/version', { cache: 'no-store', signal: ctl.signal });
    if (!res.ok) return null;
    const body = await res.json();
    return body && typeof body === 'object' ? body : {};
  } catch {
    return null;
  } finally {
    clearTimer(t);
  }
}

export async function chooseServer(first, { known, probe }) {
  const candidates = [first, ...known.filter((k) => k !== first)];
  for (const cand of candidates) {
    const answer = await probe(cand);
    if (!answer) continue;
    const preferred = typeof answer.preferredServer === 'string' ? trimSlashes(answer.preferredServer) : '';
    if (preferred && preferred !== cand && known.includes(preferred)) {
      return (await probe(preferred)) ? preferred : cand;
    }
    return cand;
  }
  return first;
}

// The server choice once the host named its default server D. Answers the new apiBase and,
// for the main window, the value to remember as the active server.
export async function resolveServerChoice({ hostDefault, override, active, hasPopoutParam, known, probe }) {
  const O = storedServer(override);
  if (O && !known.includes(O)) return { apiBase: O, storeActive: null };
  const D = trimSlashes(hostDefault || known[0]);
  if (!known.includes(D) && !O) return { apiBase: D, storeActive: null };
  const A = trimSlashes(active);
  const activeKnown = known.includes(A) ? A : '';
  if (hasPopoutParam) return { apiBase: activeKnown || O || D, storeActive: null };
  const chosen = await chooseServer(O || activeKnown || D, { known, probe });
  return { apiBase: chosen, storeActive: chosen };
}

export function isPerfModeOn(value) {
  return value !== 'false';
}

export function perfRoomFeatures(value) {
  try {
    return String(value || '').split(',').map((s) => s.trim()).filter(Boolean);
  } catch {
    return [];
  }
}

export const KNOWN_PERF_ROOM_FEATURES = ['avatars'];
