// Pure rules of the room games: what the game relay lets through, and the texts of the panels.
import { validHexColor } from '../checks.js';

export const GAME_KINDS = ['ntt', 'trivia'];

// What a room window sends to the server for a game window: only that game's own requests
// (and, for Name That Tune, the music search it picks songs with).
export function relayAccepts(kind, event) {
  if (!GAME_KINDS.includes(kind) || typeof event !== 'string') return false;
  if (kind === 'ntt' && event === 'music-search') return true;
  return event.startsWith(kind + '-') && event.length > kind.length + 1;
}

// The game window a server event belongs to.
export const kindOfEvent = (event) => (String(event).startsWith('ntt-') ? 'ntt' : 'trivia');

export const TRIVIA_CATEGORIES = [
  ['general', 'General'], ['science', 'Science'], ['history', 'History'], ['geography', 'Geography'],
  ['entertainment', 'Entertainment'], ['sports', 'Sports'], ['technology', 'Technology'],
  ['philippines', 'Philippines'], ['math', 'Math'], ['definition', 'Definition'], ['scramble', 'Scramble'],
  ['wordplay', 'Word Play'], ['custom', 'My Trivia'],
];

export function categoryLabel(value) {
  const found = TRIVIA_CATEGORIES.find(([v]) => v === value);
  return found ? found[1] : String(value || '');
}

// A chip click: with every chip on, only that one stays; otherwise it toggles, and turning off
// the last one turns them all on again.
export function toggleCategory(selected, value, all = TRIVIA_CATEGORIES.map(([v]) => v)) {
  const set = new Set(selected);
  if (all.every((v) => set.has(v))) return new Set([value]);
  if (set.has(value)) set.delete(value);
  else set.add(value);
  return set.size ? set : new Set(all);
}

// The "Questions" field: a whole number, 10 when it is not one.
export function questionCount(text) {
  const n = parseInt(String(text), 10);
  return Number.isFinite(n) && n >= 0 ? n : 10;
}

export const statusText = (status) => ({ active: 'Active', paused: 'Paused' })[status] || 'Idle';

// The countdown: "—" while paused or without an end, else the whole seconds left (never below 0).
export function countdown(roundEnd, paused, now) {
  if (paused || !roundEnd) return { text: '—', urgent: false, done: false };
  const left = Math.max(0, Math.ceil((Number(roundEnd) - now) / 1000));
  return { text: left + 's', urgent: left <= 10, done: left === 0 };
}

export function progressPercent(q) {
  if (!q || q.infinite || !(q.totalQuestions > 0)) return 100;
  return Math.max(0, Math.min(100, (Number(q.questionIndex) / q.totalQuestions) * 100));
}

// Scoreboard rows, highest first, with their medal or rank.
export function scoreRows(scores) {
  const rows = Object.entries(scores && typeof scores === 'object' ? scores : {})
    .filter(([, v]) => v && typeof v === 'object')
    .map(([id, v]) => ({ id, username: String(v.username || ''), score: Number(v.score) || 0 }))
    .sort((a, b) => b.score - a.score);
  return rows.map((r, i) => ({ ...r, rank: ['🥇', '🥈', '🥉'][i] || '#' + (i + 1) }));
}

export const pointsText = (n) => n + ' pt' + (n === 1 ? '' : 's');
export const questionsText = (n) => n + (n === 1 ? ' question' : ' questions');

export function uploadResultText(inserted, errors) {
  const skipped = Array.isArray(errors) ? errors.length : 0;
  return 'Uploaded ' + questionsText(Number(inserted) || 0) +
    (skipped ? ' (' + skipped + (skipped === 1 ? ' row' : ' rows') + ' skipped)' : '');
}

export const TRIVIA_TEMPLATE = 'question,answers,hint,category\n' +
  '"What is the capital of Japan?","Tokyo",Populated since 1457,Geography\n' +
  '"Name two primary colors","red;blue;yellow",Think paint,General\n';

// An announcement as segments {text, bold, color} for the page to build as text nodes:
// "**…**" is bold, and each named player's name takes its colour, matched on the raw text (at
// each place the longest name that fits, so that one name inside another is not taken first).
export function announcementSegments(text, colors) {
  const names = Object.entries(colors && typeof colors === 'object' ? colors : {})
    .filter(([name, c]) => name && validHexColor(c))
    .sort((a, b) => b[0].length - a[0].length);
  const out = [];
  String(text || '').split('**').forEach((part, i) => {
    const bold = i % 2 === 1;
    let plain = '';
    for (let at = 0; at < part.length;) {
      const hit = names.find(([name]) => part.startsWith(name, at));
      if (!hit) {
        plain += part[at++];
        continue;
      }
      if (plain) out.push({ text: plain, bold, color: null });
      plain = '';
      out.push({ text: hit[0], bold, color: hit[1] });
      at += hit[0].length;
    }
    if (plain) out.push({ text: plain, bold, color: null });
  });
  return out;
}

// --- Name That Tune -------------------------------------------------------------------------------

export const NTT_GENRES = [
  ['pop', 'Pop'], ['rock', 'Rock'], ['hip hop', 'Hip-Hop'], ['r&b', 'R&B'], ['country', 'Country'],
  ['electronic', 'Electronic'], ['soul', 'Soul'], ['jazz', 'Jazz'], ['latin', 'Latin'], ['indie', 'Indie'],
  ['metal', 'Metal'], ['blues', 'Blues'], ['kpop', 'K-Pop'], ['opm', 'OPM'], ['filipino music', 'Filipino'],
  ['reggae', 'Reggae'], ['classical', 'Classical'], ['dance', 'Dance'],
];

export function genreLabel(value) {
  const found = NTT_GENRES.find(([v]) => v === value);
  if (found) return found[1];
  return String(value || '').split(' ').map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w)).join(' ');
}

// The labels of the selected genres in chip order, then any others.
function genreLabels(selected) {
  const set = new Set(selected);
  const known = NTT_GENRES.filter(([v]) => set.has(v)).map(([, l]) => l);
  const other = [...set].filter((v) => !NTT_GENRES.some(([g]) => g === v)).map(genreLabel);
  return [...known, ...other];
}

export function genreSummary(selected) {
  const labels = genreLabels(selected);
  if (!labels.length) return 'Pick one or more categories — autoplay mixes them. None = any genre.';
  return labels.length + (labels.length === 1 ? ' category' : ' categories') + ': ' + labels.join(', ');
}

export const runningGenreSummary = (selected) => genreLabels(selected).join(', ') || 'Any genre';

// The setup's search for the chips: none → nothing, one → it, several joined with " + ".
export function genreQuery(selected) {
  const values = NTT_GENRES.map(([v]) => v).filter((v) => selected.has(v));
  for (const v of selected) if (!values.includes(v)) values.push(v);
  return values.join(' + ');
}

// Seconds of a "h:mm:ss" or "m:ss" length, or null.
function durationSeconds(text) {
  const m = /^\s*(?:(\d+):)?(\d{1,2}):(\d{2})\s*$/.exec(String(text || ''));
  if (!m) return null;
  return (Number(m[1]) || 0) * 3600 + Number(m[2]) * 60 + Number(m[3]);
}

// Remixes, playlists, mash-ups, non-stop mixes and anything over 8 minutes make no round.
export function isUnfitNttResult(r) {
  const title = String((r && r.title) || '').toLowerCase();
  if (/\b(remix|remixes|remixed|playlist|mash ?up|mash-up|non ?stop|non-stop)\b/.test(title)) return true;
  const s = durationSeconds(r && r.duration);
  return s !== null && s > 480;
}

// The integer of a win score field, 0 when it is not one; kept within 0 to 999.
export function winScoreOf(text) {
  const n = parseInt(String(text), 10);
  return Number.isFinite(n) ? Math.max(0, Math.min(999, n)) : 0;
}

// An announcement line's class, and a hint's label and text.
export function nttLineClass(type) {
  if (type === 'hint') return 'ntt-announcement-msg hint';
  return 'ntt-announcement-msg' + (['gameover', 'started', 'ended'].includes(type) ? ' ' + type : '');
}

export function hintParts(text) {
  const s = String(text || '');
  const at = s.indexOf(': ');
  return at < 0 ? { label: '', text: s } : { label: s.slice(0, at), text: s.slice(at + 2) };
}
