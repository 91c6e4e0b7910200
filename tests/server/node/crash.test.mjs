// The server is killed with SIGKILL while it writes: every change it acknowledged must
// still be there when it starts again on the same database file.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ChatServer, once } from '../../lib/server.mjs';

test("nothing acknowledged is lost when the server is killed mid-write", async () => {
  const server = new ChatServer({ demo: false });
  server.addUser("alice", "alice-pw");
  // Hundreds of keys written as fast as they are answered: past a user's usual budget and quota.
  server.setSetting("rate_limit_preferences", "100000/10");
  server.setSetting("preference_keys_max", "100000");
  await server.start();
  const token = await server.token("alice", "alice-pw");
  const s = server.socket({ token }, { reconnection: false });
  await once(s, "connect");

  const acknowledged = [];
  let stop = false;
  // Several writers at once, so that the kill lands between and inside transactions.
  const writers = Array.from({ length: 8 }, async (_, w) => {
    for (let i = 0; !stop; i++) {
      const key = `crash_${w}_${i}`;
      const answer = await s.timeout(2000).emitWithAck("set-preference", { key, value: String(i) }).catch(() => null);
      if (answer && answer.success) acknowledged.push(key);
      else return;
    }
  });
  while (acknowledged.length < 300) await new Promise((r) => setTimeout(r, 5));
  server.proc.kill("SIGKILL");
  await server.exited;
  stop = true;
  await Promise.all(writers);
  s.close();
  assert.ok(acknowledged.length >= 300);

  await server.start();
  const again = server.socket({ token }, { reconnection: false });
  await once(again, "connect");
  const prefs = once(again, "preferences");
  again.emit("get-preferences");
  const stored = await prefs;
  const missing = acknowledged.filter((k) => !(k in stored));
  assert.deepEqual(missing, [], `${missing.length} of ${acknowledged.length} acknowledged writes lost`);
  again.close();
  await server.dispose();
});
