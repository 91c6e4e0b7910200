// Room games: the relay of game windows through their room window, Name That Tune and trivia.
import { hostEvents } from '../host.js';
import { renderGamePopout, onGamePanelAction, forwardGameEvent, emitGameEvent, closeGameWindow, inGameWindow } from './relay.js';
import * as TV from './trivia.js';
import * as NT from './ntt.js';
import { canControlRoomGames } from './access.js';

function running(kind, code) {
  return kind === 'trivia' ? TV.triviaActive(code) : NT.nttActive(code);
}

function listenForGameWindows() {
  if (inGameWindow()) return;
  const bus = hostEvents();
  if (!bus || typeof bus.listen !== 'function') return;
  Promise.resolve(bus.listen('game-panel-action', (e) => onGamePanelAction((e && (e.payload ?? e)) || null, running)))
    .catch(() => {});
}

const hooks = {
  forwardGameEvent,
  openTrivia: TV.toggleTriviaPanel,
  openNameThatTune: NT.toggleNttPanel,
  nttAnnouncement: (text, type, winnerId, colors, code) => NT.appendNttAnnouncement(code, text, type, winnerId, colors),
  nttGameActive: NT.nttGameActive,
  routeGameSearch: NT.routeGameSearch,
  canControlRoomGames,
  triviaAnnouncement: (text, type, winnerId, colors, code) => TV.appendTriviaAnnouncement(code, text, type, winnerId, colors),
  closeGamePanels: (code) => {
    TV.dropTrivia(code);
    NT.dropNtt(code);
    closeGameWindow('trivia', code);
    closeGameWindow('ntt', code);
  },
  'popoutStart:trivia': () => renderGamePopout(TV.openTriviaPanel),
  'popoutStart:ntt': () => renderGamePopout(NT.openNttPanel, (p) => NT.renderNttSearchResults(p && (p.channelCode || p.code), p)),
};

export function install(core) {
  core.hooks(hooks);
  for (const [name, fn] of Object.entries({ ...TV.triviaEvents, ...NT.nttEvents })) core.gameEvent(name, fn);
  listenForGameWindows();
  Object.assign(window, {
    emitGameEvent, toggleTriviaPanel: TV.toggleTriviaPanel, closeTriviaPanel: TV.closeTriviaPanel,
    setTriviaStatusBadge: TV.setTriviaStatusBadge, appendTriviaAnnouncement: TV.appendTriviaAnnouncement,
    toggleNttPanel: NT.toggleNttPanel, openNttPanel: NT.openNttPanel, closeNttPanel: NT.closeNttPanel,
    appendNttAnnouncement: NT.appendNttAnnouncement, enableNttApproveMode: NT.enableNttApproveMode,
    disableNttApproveMode: NT.disableNttApproveMode, canControlNtt: NT.canControlNtt,
  });
}
