// The room browser (the rooms window) with room creation and the room context menu.
import { S } from '../state.js';
import { hasFeature, callHook } from '../hooks.js';
import { openRoomWindow } from '../windows/index.js';
import * as R from './rules.js';
import { fetchRoomList, renderRoomList, renderRoomsPopout, scheduleChannelRefresh, bindListView, askChannels } from './view.js';
import { refreshCreateRoomButton, bindCreateRoom, resetCreateRoomForm, openCreateRoomModal } from './create.js';
import { bindRoomContextMenu, closeRoomContextMenu } from './menu.js';
import { addRoomBrowserStyles } from './styles.js';

const isRoomsWindow = () => S.isPopout && S.windowParams && S.windowParams.popout === 'rooms';

let started = false;

// The rooms window draws at sign-in; when nothing started it then, its first connect does.
async function startRoomsWindow() {
  if (started || !isRoomsWindow()) return;
  started = true;
  await fetchRoomList();
  renderRoomsPopout();
  refreshCreateRoomButton();
}

// The room list and its counts, asked for at every connect and when the window checks its
// connection again.
const askRoomList = (s) => askChannels(s);

function onRoomsConnect(s) {
  askRoomList(s);
  callHook('loadServiceCatalog');
  if (!started) startRoomsWindow();
  else renderRoomList();
}

const hooks = {
  fetchRoomList,
  'popoutStart:rooms': startRoomsWindow,
  'redraw:roomList': renderRoomList,
  'redraw:createRoomButton': refreshCreateRoomButton,
  scheduleChannelRefresh,
  canJoinListedRoom: R.canJoinListedRoom,
  askChannels,
};

const events = {
  'channel-user-counts': (counts) => {
    S.channelUserCounts = counts && typeof counts === 'object' && !Array.isArray(counts) ? counts : {};
    renderRoomList();
  },
  'active-rooms': (codes) => {
    S.activeRoomCodes = new Set(Array.isArray(codes) ? codes.filter((c) => typeof c === 'string') : []);
    renderRoomList();
  },
  'channels-list': (list) => {
    // The rooms feature owns the list when it is there and redraws through the hook.
    if (hasFeature('rooms')) return;
    S.channels = Array.isArray(list) ? list : [];
    renderRoomList();
  },
  // Room changes arrive as they happen; applying them here keeps every open browser current
  // without asking for the whole list again.
  'channel-added': (ch) => {
    const { channels, changed } = R.mergeListedChannel(S.channels, ch);
    if (!changed) return;
    S.channels = channels;
    renderRoomList();
  },
  'channel-renamed': (p) => {
    S.channels = R.renameListedChannel(S.channels, p);
    renderRoomList();
  },
  'channel-deleted': (p) => {
    S.channels = R.removeListedChannel(S.channels, p);
    renderRoomList();
  },
  'channel-topic-changed|temp-channel-created|channel-code-rotated|dm-opened': () => scheduleChannelRefresh(),
  'channel-created': (ch) => {
    const { channels, changed } = R.mergeCreatedChannel(S.channels, ch);
    if (!changed) return;
    S.channels = channels;
    renderRoomList();
    if (!S.isPopout) openRoomWindow(channels.find((c) => c.code === ch.code));
  },
};

export function install(core) {
  core.hooks(hooks);
  core.events(events);
  core.onConnect(askRoomList);
  core.onRecheck(askRoomList);
  core.onPopoutConnect('rooms', onRoomsConnect);
  core.onSignOut(() => {
    S.channelUserCounts = {};
    S.activeRoomCodes = new Set();
  });
  addRoomBrowserStyles();
  bindListView();
  bindCreateRoom();
  bindRoomContextMenu();
  // For the sibling scripts and tests.
  window.__zcRoomBrowser = { renderRoomList, fetchRoomList, scheduleChannelRefresh, refreshCreateRoomButton,
    resetCreateRoomForm, openCreateRoomModal, closeRoomContextMenu, rules: R };
}
