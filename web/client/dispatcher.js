// The central dispatcher: one table from server event name to the handlers of its owners.
// Each feature module registers the events it owns; connectSocket installs the whole table
// on every new connection object, so no listener is ever registered twice.

const table = new Map();

// handlers: { 'event-name': fn } or { 'a|b|c': fn } for one handler under several names.
export function registerEvents(owner, handlers) {
  for (const [names, fn] of Object.entries(handlers)) {
    for (const name of names.split('|')) {
      if (!table.has(name)) table.set(name, []);
      table.get(name).push({ owner, fn });
    }
  }
}

// Game events are kept apart: a room window handles them and forwards each to the room's
// open game pop-out, and a game pop-out, which gets them from its room window, never
// registers them on its own connection.
const gameTable = new Map();

export function registerGameEvent(name, fn) {
  gameTable.set(name, fn);
}

// The handler of one game event: a game pop-out calls it with what its room window relays.
export const gameEventHandler = (name) => gameTable.get(name) || null;

// Every server event some window listens to, the game events among them.
export function registeredEvents() {
  return [...table.keys(), ...gameTable.keys()];
}

// Each event with the owners that handle it, for the module notes and tests.
export function eventOwners() {
  const out = {};
  for (const [event, handlers] of table) out[event] = handlers.map((h) => h.owner);
  for (const event of gameTable.keys()) out[event] = ['game'];
  return out;
}

// A handler that meets a bad payload must not stop the other handlers of the event.
function guarded(event, owner, fn) {
  return (...args) => {
    try {
      fn(...args);
    } catch (err) {
      console.error('[dispatch] ' + event + ' (' + owner + ') failed:', err);
    }
  };
}

export function installDispatcher(socket, { gamePopout = false, forwardGameEvent = null } = {}) {
  for (const [event, handlers] of table) {
    for (const { owner, fn } of handlers) socket.on(event, guarded(event, owner, fn));
  }
  if (gamePopout) return;
  for (const [event, fn] of gameTable) {
    socket.on(event, guarded(event, 'game', (payload) => {
      fn(payload);
      if (forwardGameEvent) forwardGameEvent(event, payload);
    }));
  }
}
