// Pure rules of room music: links and video ids, the playback clock, who may steer, the bar's
// texts, the error texts of the video player, and the DJ booth's queue. Tested in Node.

export const SUPPRESS_MS = 1500;
export const HINT_MS = 4000;
export const HELLO_EVERY_MS = 500;
export const HELLO_TRIES = 16;
export const MIN_PLAYER_VERSION = 2;
export const DJ_HISTORY_MAX = 50;
export const DEFAULT_VOLUME = 80;
export const VOLUME_KEY = 'lumet_music_volume';

export const YT_ERRORS = {
  2: 'bad video id', 5: 'HTML5 player error', 100: 'video removed or private', 101: 'embedding disabled by owner',
  150: 'embedding disabled by owner', 153: 'missing referrer / player config',
};
export const EMBED_REFUSED = new Set([101, 150, 153]);

const ID = '[A-Za-z0-9_-]{11}';
const YT_PATTERNS = [
  new RegExp('(?:youtube\\.com|music\\.youtube\\.com)/watch\\?(?:[^#]*&)?v=(' + ID + ')(?![A-Za-z0-9_-])'),
  new RegExp('youtu\\.be/(' + ID + ')(?![A-Za-z0-9_-])'),
  new RegExp('youtube\\.com/shorts/(' + ID + ')(?![A-Za-z0-9_-])'),
];

// The YouTube video id of a watch, YouTube Music, short or shorts link; '' otherwise.
export function videoIdOf(url) {
  if (typeof url !== 'string') return '';
  for (const re of YT_PATTERNS) {
    const m = re.exec(url);
    if (m) return m[1];
  }
  return '';
}

export const isSoundCloud = (url) => typeof url === 'string' && /^https?:\/\/(?:www\.|m\.)?soundcloud\.com\//i.test(url);
const isSpotify = (url) => /^https?:\/\/(?:open\.spotify\.com\/(?:intl-[a-z-]+\/)?(?:track|album|playlist|episode|show)\/|spotify\.link\/)/i.test(url);

export function platformOf(url) {
  if (videoIdOf(url)) return 'youtube';
  if (isSoundCloud(url)) return 'soundcloud';
  return null;
}

// What "/play" does with its text: a link is shared, anything else is searched.
export function playQueryAction(text) {
  const t = String(text || '').trim();
  if (!t) return null;
  if (isSpotify(t) || videoIdOf(t) || isSoundCloud(t)) return { event: 'music-share', url: t };
  return { event: 'music-search', query: t };
}

export const youtubeMusicUrl = (id) => 'https://music.youtube.com/watch?v=' + id;

// The position a sync state stands at `now`: advanced while playing, never past its length.
export function projectedPosition(sync, now) {
  if (!sync) return NaN;
  let pos = Number(sync.positionSeconds);
  if (!Number.isFinite(pos)) return NaN;
  const at = Number(sync.updatedAt);
  if (sync.isPlaying === true && Number.isFinite(at)) pos += Math.max(0, (now - at) / 1000);
  const dur = Number(sync.durationSeconds);
  if (Number.isFinite(dur) && dur > 0) pos = Math.min(pos, dur);
  return pos;
}

// A player that drifted from the room's clock (a stall while buffering, a slow clock) is put
// back when it is this far off; closer than that a seek would cost more than it mends.
export const DRIFT_LIMIT_S = 0.3;

// Where a playing player should be sent back to, or NaN when it is close enough (or the room
// is paused, or nothing is known).
export function driftTarget(sync, position, now) {
  if (!sync || sync.isPlaying !== true || !Number.isFinite(position)) return NaN;
  const want = projectedPosition(sync, now);
  if (!Number.isFinite(want)) return NaN;
  const dur = Number(sync.durationSeconds);
  if (Number.isFinite(dur) && dur > 0 && want >= dur) return NaN;
  return Math.abs(position - want) > DRIFT_LIMIT_S ? want : NaN;
}

const permNames = (user) => (Array.isArray(user && user.permissions) ? user.permissions : [])
  .map((p) => (typeof p === 'string' ? p : p && p.name)).filter(Boolean);

export function mayManageQueue(user) {
  if (!user) return false;
  if (user.isAdmin) return true;
  const names = permNames(user);
  return names.includes('manage_music_queue') || names.includes('*');
}

// Signed in and an administrator, the sharer of the track playing, or a queue manager.
export function canControlMusic(user, state) {
  if (!user) return false;
  if (mayManageQueue(user)) return true;
  return !!state && state.requestorId !== null && state.requestorId !== undefined && Number(state.requestorId) === Number(user.id);
}

export function upNextLine(queue, upNext, gameActive) {
  if (gameActive) return '';
  const next = upNext || (Array.isArray(queue) && queue[0]) || null;
  if (!next) return 'Up next: Nothing queued';
  const title = String(next.title || '');
  return 'Up next: ' + (title.length > 54 ? title.slice(0, 53) + '…' : title);
}

export function errorName(code) {
  return Object.prototype.hasOwnProperty.call(YT_ERRORS, code) ? YT_ERRORS[code] : '';
}

// "Couldn’t play “Title” — YouTube error 150 (embedding disabled by owner)".
export function roomErrorText(code, title, gameActive) {
  const what = gameActive || !title ? 'this track' : '“' + title + '”';
  const name = errorName(code);
  return 'Couldn’t play ' + what + ' — YouTube error ' + code + (name ? ' (' + name + ')' : '');
}

export function djErrorText(code, title) {
  const name = errorName(code);
  return 'Couldn’t play “' + (title || 'that track') + '” — YouTube error ' + code + (name ? ' (' + name + ')' : '');
}

// The room's music volume from storage: 0..100, else the default.
export function storedVolume(text) {
  if (text === null || text === undefined || text === '') return DEFAULT_VOLUME;
  const n = Number(text);
  return Number.isFinite(n) && n >= 0 && n <= 100 ? Math.round(n) : DEFAULT_VOLUME;
}

// The private DJ booth: queue, history and the current track, as plain data.

export function newDjState() {
  return { queue: [], history: [], current: null, player: null, isPlaying: false, lastError: '' };
}

export function newDjPrefs() {
  return { genres: new Set(), autoplay: false, playedIds: new Set(), djMode: true };
}

function pushHistory(dj, track) {
  if (!track) return;
  dj.history.push(track);
  while (dj.history.length > DJ_HISTORY_MAX) dj.history.shift();
}

// Adds a track: it plays now when nothing does ("play"), else it joins the queue ("queued").
export function djAdd(dj, prefs, track) {
  if (prefs) prefs.playedIds.add(track.videoId);
  if (dj.current) {
    dj.queue.push(track);
    return 'queued';
  }
  dj.current = { ...track };
  return 'play';
}

// Moves on: the current track goes into the history; the first queued one (or nothing) plays.
export function djNext(dj) {
  pushHistory(dj, dj.current && { videoId: dj.current.originalId || dj.current.videoId, title: dj.current.title, channel: dj.current.channel });
  dj.current = dj.queue.length ? { ...dj.queue.shift() } : null;
  return dj.current;
}

// Back: without history the track starts again ("restart"); else the last one plays again and
// the current one returns to the front of the queue.
export function djPrevious(dj) {
  if (!dj.history.length) return 'restart';
  const prev = dj.history.pop();
  if (dj.current) dj.queue.unshift({ videoId: dj.current.originalId || dj.current.videoId, title: dj.current.title, channel: dj.current.channel });
  dj.current = { ...prev };
  return 'play';
}

export function djJump(dj, index) {
  if (index < 0 || index >= dj.queue.length) return null;
  const [track] = dj.queue.splice(index, 1);
  if (!dj.current) {
    dj.current = { ...track };
    return dj.current;
  }
  dj.queue.unshift(track);
  return djNext(dj);
}

// A playlist played in the booth: YouTube tracks only. Answers how many were taken and whether
// a new track starts.
export function djPlaylist(dj, tracks, mode) {
  const list = (Array.isArray(tracks) ? tracks : []).map((t) => ({
    videoId: t && (t.videoId || videoIdOf(t.url || '')), title: (t && t.title) || '', channel: (t && (t.artist || t.channel)) || '',
  })).filter((t) => /^[A-Za-z0-9_-]{11}$/.test(t.videoId || ''));
  if (!list.length) return { count: 0, starts: false };
  if (mode === 'queue' && dj.current) {
    dj.queue.push(...list);
    return { count: list.length, starts: false };
  }
  if (dj.current) pushHistory(dj, { videoId: dj.current.originalId || dj.current.videoId, title: dj.current.title, channel: dj.current.channel });
  dj.current = { ...list[0] };
  dj.queue = list.slice(1);
  return { count: list.length, starts: true };
}
