// The one scope that holds a window's state. Every feature reads and writes these fields
// directly; the dispatcher fills most of them from server events.

export const APP_VERSION = '4.7.1';

function emptyCatalog() {
  return { user: [], room: [], crown: [], badge: [], id: [], highlight: [], icon: [], namecolor: [] };
}

export function readNicknames(storage) {
  try {
    const v = JSON.parse(storage.getItem('lumet_nicknames') || '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

export function createClientState(localStore = null) {
  return {
    // Start-up
    apiBase: '',
    appVersion: APP_VERSION,
    platform: 'other',
    isStoreEdition: false,
    lowEndActive: false,
    windowParams: {},
    isPopout: false,
    isLightPopout: false,
    currentWindow: null,
    popoutRendered: false,

    // Session and connection
    user: null,
    socket: null,
    connectedOnce: false,
    lossShown: false,
    lossTimer: null,
    voiceDropTimer: null,
    lastLivenessCheck: 0,
    roomBannerState: null,
    pendingStatus: null,
    statusIsManual: false,
    pendingAuthNotice: null,
    macAddresses: [],
    hasPopoutParam: false,

    // Social
    friends: [],
    blockedUserIds: new Set(),
    ignoredUserIds: new Set(),
    onlineUserIds: new Set(),
    onlineListReceived: false,
    friendOnlineQueue: [],
    friendOfflineQueue: [],

    // Channels
    channels: [],
    channelUserCounts: {},
    activeRoomCodes: new Set(),
    homeCategoryTab: 'general',
    knownDmCodes: new Set(),

    // Commerce
    _serviceCatalog: emptyCatalog(),
    _mySubscription: null,
    _myRoomSubscription: null,
    _myCrownSubscription: null,
    _myRoomCrownSubscription: null,
    _myHighlightSubscription: null,
    _myVoicerecSubscription: null,
    _mySoundfxSubscription: null,
    _myGifSubscription: null,
    _myBadgeSubscriptions: [],
    _myIdSubscriptions: [],
    _myHighlightSubscriptions: [],
    _myWallet: { balance: 0, coins: 0, conversionRate: 1 },

    // Shared settings and content
    serverSettings: {},
    e2e: null,
    partnerKeys: {},
    customEmojis: [],
    emojiCategories: [],
    emojiPicks: [],
    localNicknames: localStore ? readNicknames(localStore) : {},
    dmModalStates: {},
    dmCall: null,
    notifications: [],
    unreadNotificationCount: 0,
    notificationTab: 'all',

    // Per-channel maps
    roomModalStates: {},
    roomModals: {},
    roomOnlineUsers: {},
    roomSettings: {},
    roomRestrictions: {},
    roomDisabledUsers: {},
    roomEnforcers: {},
    roomSeniorEnforcers: {},
    roomVoices: {},
    voiceRosters: {},
    roomMusicStates: {},
    closedRoomOrder: [],
    maxHiddenRooms: 6,
  };
}

// The window's own state. Modules import this; tests build their own with createClientState.
export const S = createClientState(typeof localStorage !== 'undefined' ? safeStorage(() => localStorage) : null);

function safeStorage(get) {
  try {
    return get();
  } catch {
    return null;
  }
}

// Session storage holds the token and the user; nothing else keeps them.
export function sessionGet(key) {
  try {
    return sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function sessionSet(key, value) {
  try {
    if (value === null || value === undefined) sessionStorage.removeItem(key);
    else sessionStorage.setItem(key, value);
  } catch {
    /* storage unavailable: the session lives only in memory */
  }
}

export function localGet(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function localSet(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* storage unavailable */
  }
}

export function getToken() {
  return sessionGet('lumet_token');
}

export function setToken(token) {
  sessionSet('lumet_token', token);
  if (S.socket && S.socket.auth && typeof S.socket.auth === 'object') S.socket.auth.token = token;
}

// Every change of the user is written back to the window's session store.
export function saveUser() {
  sessionSet('lumet_user', S.user ? JSON.stringify(S.user) : null);
}
