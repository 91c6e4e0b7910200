// Every kind of pop-out window in one table: what its URL must carry, whether it is a light
// pop-out (no room or DM content), whether it loads the voice and music style sheets, whether
// it is a game window, and the fixed size and title of the windows that exist once. The boot,
// the connection and the window opener read it; a new kind is one entry here. Pure.

const size = (width, height, minWidth, minHeight) => ({ width, height, minWidth, minHeight });

// needs: URL parameters it requires; light, media, game: as above; size, title: fixed ones.
export const WINDOW_KINDS = {
  room: { needs: ['code'], media: true },
  dm: { needs: ['code'], media: true },
  dmcall: { needs: ['code'], light: true },
  cam: { needs: ['code', 'targetUserId'], media: true },
  screen: { needs: ['code', 'targetUserId'], media: true },
  viewers: { needs: ['code'], media: true },
  karaoke: { needs: ['code'], media: true },
  music: { needs: ['code'] },
  ntt: { needs: ['code'], game: true },
  trivia: { needs: ['code'], game: true },
  rooms: { light: true, size: size(700, 640, 700, 420), title: 'Available Rooms' },
  // An invitation window also needs its mode, "invite" or "ping".
  roominvite: { light: true, size: size(404, 232, 404, 232) },
  connections: { light: true, size: size(440, 600, 380, 440), title: 'My Connections' },
  addfriend: { light: true, size: size(400, 520, 340, 400), title: 'Add Friend' },
  leaderboard: { light: true, size: size(720, 640, 600, 460), title: 'Leaderboard' },
  wallet: { light: true, size: size(440, 660, 400, 480), title: 'ZC Coins' },
  settings: { light: true, size: size(860, 640, 680, 460), title: 'Settings' },
  editprofile: { light: true, size: size(420, 660, 380, 520), title: 'Edit Profile' },
  profile: { needs: ['code'], light: true, size: size(360, 580, 320, 480) },
  services: { light: true, size: size(860, 700, 680, 500), title: 'Services' },
  gift: { light: true, size: size(460, 600, 380, 460) },
  members: { light: true, size: size(860, 720, 680, 480), title: 'All Members' },
  subscriptions: { light: true, size: size(760, 680, 560, 440), title: 'Subscriptions' },
  auditlogs: { light: true, size: size(900, 720, 640, 460), title: 'Audit Logs' },
  whatsnew: { light: true, size: size(760, 820, 440, 520), title: "What's New" },
};

export const isKnownKind = (kind) => Object.prototype.hasOwnProperty.call(WINDOW_KINDS, kind);
const kindsWhere = (flag) => new Set(Object.keys(WINDOW_KINDS).filter((k) => WINDOW_KINDS[k][flag]));

export const LIGHT_POPOUT_KINDS = kindsWhere('light');
// Kinds that load the voice and music style sheets (the main window does too).
export const MEDIA_STYLE_KINDS = kindsWhere('media');
export const GAME_POPOUT_KINDS = kindsWhere('game');
