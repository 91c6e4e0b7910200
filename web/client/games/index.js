// Room games: the relay of game windows through their room window, and trivia.
import { hostEvents } from '../host.js';
import { renderGamePopout, onGamePanelAction, forwardGameEvent, emitGameEvent, closeGameWindow, inGameWindow } from './relay.js';
import * as TV from './trivia.js';

function running(kind, code) {
  return kind === 'trivia' ? TV.triviaActive(code) : null;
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
  triviaAnnouncement: (text, type, winnerId, colors, code) => TV.appendTriviaAnnouncement(code, text, type, winnerId, colors),
  closeGamePanels: (code) => {
    TV.dropTrivia(code);
    closeGameWindow('trivia', code);
    closeGameWindow('ntt', code);
  },
  'popoutStart:trivia': () => renderGamePopout(TV.openTriviaPanel),
};

export function install(core) {
  core.hooks(hooks);
  for (const [name, fn] of Object.entries(TV.triviaEvents)) core.gameEvent(name, fn);
  listenForGameWindows();
  Object.assign(window, {
    emitGameEvent, toggleTriviaPanel: TV.toggleTriviaPanel, closeTriviaPanel: TV.closeTriviaPanel,
    setTriviaStatusBadge: TV.setTriviaStatusBadge, appendTriviaAnnouncement: TV.appendTriviaAnnouncement,
  });
}
