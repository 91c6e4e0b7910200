// State a test starts from, made through the product's own requests: the sockets and routes a user
// or an administrator uses. `who` is a sign-in answer ({token, user}); the administrator's comes
// from `srv.login()`.
import { Blob } from 'node:buffer';
import { ask, recordingSocket } from './server.mjs';

// A 1x1 PNG, for pictures the server judges by their bytes.
export const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201a5f5f2a60000000049454e44ae426082', 'hex');

let sockets = 0;

// `fn(socket)` over a fresh socket of `who`, closed afterwards.
export async function asUser(srv, who, fn) {
  const s = await recordingSocket(srv, who.token, 'state' + sockets++);
  try {
    return await fn(s);
  } finally {
    s.close();
  }
}

// An acknowledged request that must succeed; answers its acknowledgement.
export async function must(srv, who, event, payload) {
  const answer = await asUser(srv, who, (s) => ask(s, event, payload));
  if (!answer?.success) throw new Error(`${event} ${JSON.stringify(payload)}: ${JSON.stringify(answer)}`);
  return answer;
}

// An HTTP request of `who` (JSON or FormData body); answers {status, body}.
export async function api(srv, who, method, path, body) {
  const headers = { Authorization: 'Bearer ' + who.token };
  if (body !== undefined && !(body instanceof FormData)) headers['Content-Type'] = 'application/json';
  const r = await fetch(srv.url + path, { method, headers, body: body instanceof FormData || body === undefined ? body : JSON.stringify(body) });
  const text = await r.text();
  let parsed = text;
  try {
    parsed = JSON.parse(text);
  } catch {}
  return { status: r.status, body: parsed };
}

async function mustApi(srv, who, method, path, body) {
  const r = await api(srv, who, method, path, body);
  if (r.status !== 200) throw new Error(`${method} ${path}: ${r.status} ${JSON.stringify(r.body)}`);
  return r.body;
}

export function pictureForm(field, name, bytes = PNG) {
  const form = new FormData();
  form.append(field, new Blob([bytes], { type: 'image/png' }), name);
  return form;
}

// Two users become friends: `a` asks, `b` accepts.
export async function befriend(srv, a, b) {
  await must(srv, a, 'send-friend-request', { targetUserId: Number(b.user.id) });
  await must(srv, b, 'friend-request-action', { requesterId: Number(a.user.id), action: 'accept' });
}

export const block = (srv, who, target) => must(srv, who, 'block-user', { targetUserId: Number(target.user.id) });

// One of the user's own privacy switches ("dm_friends_only", "profile_private", "dm_calls_off").
export const setPrivacy = (srv, who, key, value) => must(srv, who, 'update-user-privacy-setting', { key, value });

// The display name a member of staff gives `userId`.
export const renameMember = (srv, staff, userId, displayName) =>
  must(srv, staff, 'admin-rename-user', { userId: Number(userId), displayName });

// A reviewer closes an open report ("dismiss" or "resolve").
export const closeReport = (srv, staff, id, action = 'dismiss') => mustApi(srv, staff, 'POST', `/api/admin/reports/${id}/close`, { action });

// A plan added to the shop's catalogue by the services manager.
export const addPlan = (srv, admin, plan) => mustApi(srv, admin, 'POST', '/api/admin/services', plan);

// Coins an administrator grants, then a plan the user buys with them.
export async function buyPlan(srv, admin, who, { coins, ...purchase }) {
  await mustApi(srv, admin, 'POST', '/api/admin/wallet/adjust', { userId: Number(who.user.id), coins, description: 'test coins' });
  return asUser(srv, who, async (s) => {
    const done = new Promise((resolve, reject) => {
      s.once('wallet-purchase-success', resolve);
      s.once('wallet-insufficient', (p) => reject(new Error('wallet-insufficient ' + JSON.stringify(p))));
    });
    const answer = await ask(s, 'wallet-buy-subscription', { months: 1, ...purchase });
    if (answer && answer.success === false) throw new Error('wallet-buy-subscription: ' + JSON.stringify(answer));
    return done;
  });
}

// A room's picture, uploaded by one who manages the room; answers its url.
export async function setRoomAvatar(srv, who, code, bytes = PNG) {
  return (await mustApi(srv, who, 'POST', '/api/upload-room-avatar?channelCode=' + encodeURIComponent(code), pictureForm('avatar', 'room.png', bytes))).url;
}

// A custom emoji from the emoji manager: uploaded as `name`.png, then its code, size and category.
export async function addEmoji(srv, admin, name, { code, size, category } = {}) {
  const up = await mustApi(srv, admin, 'POST', '/api/upload-emojis', pictureForm('emojis', name + '.png'));
  if (up.errors?.length) throw new Error('upload-emojis: ' + JSON.stringify(up.errors));
  for (const [key, value] of Object.entries({ code, size, category })) {
    if (value !== undefined) await mustApi(srv, admin, 'PUT', `/api/emojis/${encodeURIComponent(name)}/${key}`, { [key]: value });
  }
  return up.uploaded;
}

// An emoji category of the emoji manager: made with `key` as its name (the key follows the name),
// then given its shown `name`.
export async function addEmojiCategory(srv, admin, key, name = key) {
  const made = await mustApi(srv, admin, 'POST', '/api/emoji-categories', { name: key });
  if (made.key !== key) throw new Error(`emoji category ${key} got the key ${made.key}`);
  if (name !== key) await mustApi(srv, admin, 'PUT', '/api/emoji-categories/' + encodeURIComponent(key), { name });
  return made;
}

// The staff role an administrator lends a member for making a listed room, made once a server.
async function roomMakerRole(srv, admin) {
  if (!srv.roomMakerRole) {
    const made = await must(srv, admin, 'create-role', { name: 'Room Maker', level: 1, color: '#888888', permissions: ['create_channel'] });
    srv.roomMakerRole = made.role.id;
  }
  return srv.roomMakerRole;
}

// A room `owner` creates (`isPrivate` for a hidden one); answers the channel record with its
// server-made `code`. A member who may not create listed rooms is lent that right for the one
// request and loses it again, as when staff take back a role.
export async function createRoom(srv, admin, owner, name, { isPrivate = false } = {}) {
  if (Number(owner.user.id) === Number(admin.user.id)) return (await must(srv, admin, 'create-channel', { name, isPrivate })).channel;
  const role = { userId: Number(owner.user.id), roleId: await roomMakerRole(srv, admin), channelId: null };
  await must(srv, admin, 'assign-role', role);
  try {
    return (await must(srv, owner, 'create-channel', { name, isPrivate })).channel;
  } finally {
    await must(srv, admin, 'revoke-role', role);
  }
}

// Room staff appointed by the owner or an administrator: Kagawad with `senior`, else Tanod.
export const setRoomStaff = (srv, by, code, who, { senior = false } = {}) =>
  must(srv, by, 'room-set-enforcer', { userId: Number(who.user.id), channelCode: code, isSenior: senior, remove: false });

// Room Options switches ({text_enabled: 0, ...}) as the room's managers save them.
export const saveRoomSettings = (srv, by, code, settings) => must(srv, by, 'room-save-settings', { channelCode: code, ...settings });

export const banFromRoom = (srv, by, code, who, reason = '') =>
  must(srv, by, 'room-ban-user', { userId: Number(who.user.id), channelCode: code, reason });

// A sign-in that a fronting proxy marks as coming from `country` in `header` (the server's
// --country-header); the account's first country becomes its home. Answers {token, user}.
export async function signInFrom(srv, header, country, username, password) {
  const r = await fetch(srv.url + '/api/auth/login', {
    method: 'POST', headers: { 'Content-Type': 'application/json', [header]: country }, body: JSON.stringify({ username, password }),
  });
  const body = await r.json();
  if (!body.token) throw new Error('sign-in failed: ' + JSON.stringify(body));
  return body;
}

// An account an administrator provisions, with its e-mail address; answers "account-created".
export function createAccount(srv, admin, account) {
  return asUser(srv, admin, (s) => new Promise((resolve, reject) => {
    s.once('account-created', resolve);
    s.once('admin-error', (e) => reject(new Error('admin-create-account: ' + JSON.stringify(e))));
    s.emit('admin-create-account', account);
  }));
}
