// Pure rules of reactions and copying: badge groups and a message's plain text.

export const QUICK_REACTIONS = ['👍', '👎', '😂', '❤️', '🔥', '💯', '😮', '😢'];
export const MAX_TIP_NAMES = 12;

const HEX_RE = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/;
const hex = (v) => (typeof v === 'string' && HEX_RE.test(v) ? v : '');

// Groups reactions by emoji in order of first appearance. `nameOf(entry)` gives the shown name,
// `roomColour(entry)` the room's colour of the member (or ""). "You" stands first.
export function reactionGroups(reactions, viewerId, nameOf, roomColour = () => '') {
  const groups = new Map();
  for (const r of Array.isArray(reactions) ? reactions : []) {
    if (!r || typeof r.emoji !== 'string' || !r.emoji) continue;
    if (!groups.has(r.emoji)) groups.set(r.emoji, { emoji: r.emoji, own: false, people: [] });
    const g = groups.get(r.emoji);
    const mine = viewerId !== undefined && viewerId !== null && Number(r.user_id) === Number(viewerId);
    const colour = hex(r.subColor) || hex(r.roleColor) || hex(roomColour(r)) || '';
    const person = [mine ? 'You' : nameOf(r) || 'Someone', colour];
    if (mine) {
      g.own = true;
      g.people.unshift(person);
    } else {
      g.people.push(person);
    }
  }
  return Array.from(groups.values());
}

// The tooltip's list: at most 12 names, then one "+n more" pair.
export function reactorsList(people) {
  const list = people.slice(0, MAX_TIP_NAMES);
  if (people.length > MAX_TIP_NAMES) list.push(['+' + (people.length - MAX_TIP_NAMES) + ' more', '']);
  return list;
}

export function reactionLabel(people, emoji) {
  const names = people.slice(0, MAX_TIP_NAMES).map((p) => p[0]).join(', ');
  const more = people.length > MAX_TIP_NAMES ? ' +' + (people.length - MAX_TIP_NAMES) + ' more' : '';
  return names + more + ' reacted with ' + emoji;
}

const FILE_CARD_RE = /^\[file:([^\]\n]+)\]\(([^|\s)]+)\|([^)\n]+)\)$/;

// The text "Copy text" puts on the clipboard: tags and markdown removed, up to five rounds.
export function messagePlainText(raw) {
  let t = String(raw ?? '').replace(/\u200B/g, '');
  if (!t.trim() || t.startsWith('e2e-img:')) return '';
  const card = FILE_CARD_RE.exec(t.trim());
  if (card) return card[1];
  const rules = [
    [/```[^\n`]*\n?([\s\S]*?)```/g, (_, c) => c.replace(/\s+$/, '')],
    [/`([^`\n]+)`/g, '$1'],
    [/!\[([^\]]*)\]\([^)]*\)/g, '$1'],
    [/\[([^\]]+)\]\((?:[^)]*)\)/g, '$1'],
    [/\[(b|i|u|sup|sub)\]([\s\S]*?)\[\/\1\]/gi, '$2'],
    [/\[(color|size|font|bg)=[^\]]*\]([\s\S]*?)\[\/\1\]/gi, '$2'],
    [/\*\*([\s\S]+?)\*\*/g, '$1'],
    [/~~([\s\S]+?)~~/g, '$1'],
    [/\|\|([\s\S]+?)\|\|/g, '$1'],
    [/\*([^*\n]+)\*/g, '$1'],
  ];
  for (let round = 0; round < 5; round++) {
    const before = t;
    for (const [re, to] of rules) t = t.replace(re, to);
    if (t === before) break;
  }
  return t;
}
