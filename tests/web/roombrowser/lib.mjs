// Shared pieces of the room browser tests: users on the real server, sockets of the
// published client, and waiting for one event.
import { SERVER_BIN, dbOf, sql, addUser } from '../lib/harness.mjs';
export { dbOf, sql, addUser, connectClient as connect, nextEvent } from '../lib/harness.mjs';

// Collects every payload of an event from now on.
export function record(s, name) {
  const seen = [];
  s.on(name, (p) => seen.push(p));
  return seen;
}
