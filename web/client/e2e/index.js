// End-to-end encryption of DM text: starting the key object at each connect, partner keys,
// decrypting DM lists, the send decision and the repair prompts. The crypto itself is the
// page script `js/e2e.js` (window.YorpChatE2E).
import { S, sessionGet, sessionSet, localGet, localSet } from '../state.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import { deriveWrapSecret } from '../signin/index.js';
import { fetchBlob } from '../http.js';
import { resolveUrl } from '../helpers.js';

const WAITING = '[Encrypted — waiting for key…]';
const FAILED = '[Encrypted — unable to decrypt]';

let wrapSecret = null;
let askedToEnable = false;
let starting = null;

const Lib = () => window.YorpChatE2E || null;
const ready = () => !!(S.e2e && S.e2e.ready);
const connected = () => !!(S.socket && S.socket.connected);
const userName = () => (S.user && S.user.username) || '';
const channelOf = (code) => (S.channels || []).find((c) => c && c.code === code) ||
  (S.dmModalStates && S.dmModalStates[code] && S.dmModalStates[code].dmTarget
    ? { code, is_dm: true, dm_target: S.dmModalStates[code].dmTarget } : null);
const partnerOf = (channel) => (channel && channel.is_dm && channel.dm_target && channel.dm_target.id) || null;

function keepWrap(secret) {
  wrapSecret = secret;
  if (Lib()) Lib().rememberWrap(secret, userName());
}

function knownWrap() {
  return wrapSecret || (Lib() ? Lib().recallWrap(userName()) : null);
}

// ---- partner keys -------------------------------------------------------------------

// The partner key last seen on this device: a different one is shown, because it means either a
// new device of the partner's or someone else's key.
function noteSeenKey(partnerId, jwk, before) {
  if (!S.user || !jwk || !jwk.x) return;
  const slot = 'zc_e2e_seen_' + S.user.id + '_' + partnerId;
  const seen = localGet(slot);
  localSet(slot, jwk.x);
  // Another window of this device may have seen the new key first; this one still says so.
  if ((seen && seen !== jwk.x) || (before && before.x !== jwk.x)) showKeyChanged(partnerId);
}

function showKeyChanged(partnerId) {
  const ch = (S.channels || []).find((c) => c && c.is_dm && c.dm_target && Number(c.dm_target.id) === Number(partnerId));
  const p = (ch && ch.dm_target) || {};
  const who = p.display_name || p.username || 'Your partner';
  const text = '⚠️ ' + who + '\'s encryption key changed. If they did not set up a new device, someone else may be reading.';
  const list = ch && document.getElementById('dm-float-messages-' + ch.code);
  if (list) {
    const note = document.createElement('div');
    note.className = 'e2e-key-changed';
    note.textContent = text;
    list.appendChild(note);
    list.scrollTop = list.scrollHeight;
  }
  showToast(text, 'warning');
}

function storePartnerKey(userId, jwk) {
  if (!userId) return;
  const before = S.partnerKeys[userId];
  if (!jwk) return;
  if (before && JSON.stringify(before) !== JSON.stringify(jwk) && S.e2e) S.e2e.clearSharedKey(userId);
  S.partnerKeys[userId] = jwk;
  noteSeenKey(userId, jwk, before);
}

async function fetchPartnerKey(partnerId) {
  if (!ready() || !connected()) return null;
  const jwk = await S.e2e.requestPartnerKey(S.socket, partnerId);
  storePartnerKey(partnerId, jwk);
  return jwk;
}

export async function ensurePartnerKey(channel) {
  const partner = partnerOf(channel);
  if (!partner || !connected()) return;
  if (starting) await starting;
  if (!S.e2e) {
    // Asked unprompted only of a sign-in that must send encrypted; anyone else meets the
    // question through the repair marker of a message they cannot read.
    if (!askedToEnable && S.isPopout && S.user && S.user.differentCountryLogin) {
      askedToEnable = true;
      await enableSecureMessaging(channel);
    }
    return;
  }
  if (ready()) await fetchPartnerKey(partner);
}

// ---- lists and sends ----------------------------------------------------------------

export async function decryptDmMessages(messages, channel) {
  const partner = partnerOf(channel);
  if (!ready() || !partner || !Array.isArray(messages)) return messages;
  const E = Lib();
  if (!S.partnerKeys[partner] && messages.some((m) => m && E.isEncrypted(m.content))) await fetchPartnerKey(partner);
  let jwk = S.partnerKeys[partner];
  let refetched = false;
  for (const m of messages) {
    if (!m || !E.isEncrypted(m.content)) continue;
    let text = jwk ? await S.e2e.decrypt(m.content, partner, jwk) : null;
    // The partner may have a new key since it was fetched: ask once, and say so if it changed.
    if (text === null && jwk && !refetched) {
      refetched = true;
      const fresh = await fetchPartnerKey(partner);
      if (fresh && fresh.x !== jwk.x) {
        jwk = fresh;
        text = await S.e2e.decrypt(m.content, partner, jwk);
      }
    }
    m.content = jwk ? text ?? FAILED : WAITING;
    m.wasEncrypted = true;
  }
  return messages;
}

export async function encryptDmText(channel, text) {
  if (!channel || !channel.is_dm) return { content: text, encrypted: false };
  if (!(S.user && S.user.differentCountryLogin)) return { content: text, encrypted: false };
  if (!ready()) throw new Error('Encryption is not ready yet.');
  const partner = partnerOf(channel);
  if (!partner) throw new Error('No DM partner for this channel.');
  const jwk = S.partnerKeys[partner] || (await fetchPartnerKey(partner));
  if (!jwk) throw new Error('Could not fetch encryption key for this DM.');
  return { content: await S.e2e.encrypt(text, partner, jwk), encrypted: true };
}

async function decryptOne(content, code) {
  const [m] = await decryptDmMessages([{ content }], channelOf(code));
  return m.content;
}

async function encryptBytes(bytes, code) {
  const partner = partnerOf(channelOf(code));
  const jwk = S.partnerKeys[partner] || (await fetchPartnerKey(partner));
  if (!ready() || !jwk) throw new Error('Encryption is not ready yet.');
  return S.e2e.encryptBytes(bytes, partner, jwk);
}

// ---- pictures -----------------------------------------------------------------------

// A picture sent encrypted: its file is fetched, decrypted with the conversation key and shown
// from memory; the server only ever had the encrypted bytes.
const openedPictures = new WeakSet();

async function openPicture(node) {
  if (openedPictures.has(node)) return;
  openedPictures.add(node);
  const list = node.closest('[id^="dm-float-messages-"]');
  const partner = partnerOf(channelOf(list ? list.id.slice('dm-float-messages-'.length) : null));
  try {
    if (starting) await starting;
    if (!ready() || !partner) throw new Error('Encryption is not ready yet.');
    const jwk = S.partnerKeys[partner] || (await fetchPartnerKey(partner));
    if (!jwk) throw new Error('No key for this DM.');
    const sealed = await fetchBlob(resolveUrl(node.dataset.e2eSrc));
    const plain = await S.e2e.decryptBytes(new Uint8Array(await sealed.arrayBuffer()), partner, jwk);
    const img = document.createElement('img');
    img.className = 'chat-image';
    img.alt = '';
    img.src = URL.createObjectURL(new Blob([plain], { type: node.dataset.e2eType }));
    node.replaceWith(img);
  } catch (err) {
    console.warn('[E2E] Encrypted picture not opened:', err && err.message);
    node.textContent = '🔒 Encrypted picture — could not be opened';
    node.classList.add('e2e-picture-failed');
  }
}

function watchPictures() {
  if (typeof MutationObserver !== 'function' || !document.body) return;
  const SEL = '.e2e-picture[data-e2e-src]';
  new MutationObserver((changes) => {
    for (const c of changes) {
      for (const n of c.addedNodes) {
        if (n.nodeType !== 1) continue;
        if (n.matches(SEL)) openPicture(n);
        else n.querySelectorAll(SEL).forEach(openPicture);
      }
    }
  }).observe(document.body, { childList: true, subtree: true });
}

// ---- start --------------------------------------------------------------------------

async function publishOrResync() {
  const res = await S.e2e.publishKey(S.socket, S.e2e.keysWereReset);
  if (!res.conflict) return true;
  console.warn('[E2E] Server has a different key — syncing from server backup...');
  return resyncE2eKeys();
}

export function startE2e(socket) {
  const E = Lib();
  if (!E || !socket || !S.user) return null;
  const run = async () => {
    const e2e = new E(userName());
    S.e2e = e2e;
    const handed = sessionGet('lumet_e2e_wrap');
    const secret = handed || knownWrap();
    if (handed) keepWrap(handed);
    const ok = await e2e.init(socket, secret);
    if (handed) sessionSet('lumet_e2e_wrap', null);
    if (S.e2e !== e2e) return;
    if (!ok) {
      S.e2e = null;
      return;
    }
    if (!(await publishOrResync()) && S.e2e === e2e) S.e2e = null;
  };
  starting = run().catch((e) => {
    console.warn('[E2E] Start failed:', e && e.message);
    S.e2e = null;
  }).finally(() => {
    starting = null;
  });
  return starting;
}

async function syncAndPublish(secret) {
  if (!S.e2e || !(await S.e2e.syncFromServer(S.socket, secret))) return false;
  await S.e2e.publishKey(S.socket, true);
  S.partnerKeys = {};
  return true;
}

function askPassword(title, text, okLabel) {
  return showDialog({ title, text, value: '', inputType: 'password', placeholder: 'Password', okLabel, maxLength: 128 });
}

export async function resyncE2eKeys() {
  let secret = knownWrap();
  let fresh = false;
  if (!secret) {
    const answer = await askPassword('Re-sync Encryption', 'Encryption keys changed on another device. Enter your password to sync.', 'Sync');
    if (!answer) {
      showToast('Encryption keys changed on another device — re-enter your password to sync', 'error');
      return false;
    }
    secret = await deriveWrapSecret(answer);
    fresh = true;
  }
  if (secret && (await syncAndPublish(secret))) {
    if (fresh) keepWrap(secret);
    showToast('Encryption keys synced from another device', 'success');
    return true;
  }
  showToast('Could not sync encryption keys — try re-entering your password', 'error');
  return false;
}

function reloadHistory(channel) {
  if (!channel || !connected()) return;
  const partner = partnerOf(channel);
  if (partner) fetchPartnerKey(partner).catch(() => {});
  S.socket.emit('get-messages', { code: channel.code });
}

export async function enableSecureMessaging(channel) {
  const answer = await askPassword('Enable Secure Messaging',
    'Enter your password to unlock encrypted messages and enable secure messaging on this device.', 'Enable');
  if (!answer) return false;
  const secret = await deriveWrapSecret(answer);
  if (!secret || !Lib() || !connected()) {
    showToast('Could not verify password', 'error');
    return false;
  }
  const e2e = S.e2e || new (Lib())(userName());
  // A backup the password cannot open is a wrong password, even when a local pair would do.
  if (!(await e2e.init(S.socket, secret)) || e2e.unwrapFailed) {
    showToast('Incorrect password — could not enable encryption', 'error');
    return false;
  }
  S.e2e = e2e;
  keepWrap(secret);
  if (!(await publishOrResync())) {
    S.e2e = null;
    return false;
  }
  S.partnerKeys = {};
  showToast('Secure messaging enabled on this device', 'success');
  reloadHistory(channel);
  return true;
}

export async function repairDmDecryption(code) {
  const channel = code ? channelOf(code) : null;
  if (!S.e2e) return enableSecureMessaging(channel);
  if ((await resyncE2eKeys()) && channel) reloadHistory(channel);
  return true;
}

// The new password's secret, kept and used to re-wrap the key; the caller sends the returned
// backup with the password change so that both happen in one request.
// A window that runs no key object (the settings window) opens the pair for this: this device's,
// else the server backup under the current password.
export async function backupForNewPassword(newPassword, currentPassword) {
  const secret = await deriveWrapSecret(newPassword);
  if (!secret) return { secret, backup: null };
  let e2e = ready() ? S.e2e : null;
  if (!e2e && Lib() && currentPassword) {
    e2e = new (Lib())(userName());
    const old = await deriveWrapSecret(currentPassword);
    if (!(await e2e.load(connected() ? S.socket : null, old))) e2e = null;
  }
  return { secret, backup: e2e ? await e2e.wrappedBackup(secret) : null };
}

// A new key pair for the user, asked for and confirmed in the settings window: stored, backed up
// under the password and published over the old key.
export async function resetE2eKeys(password) {
  const secret = await deriveWrapSecret(password);
  if (!secret || !Lib() || !connected()) return false;
  const e2e = S.e2e || new (Lib())(userName());
  if (!(await e2e.resetKeys(S.socket, secret))) return false;
  const res = await e2e.publishKey(S.socket, true);
  if (!res.ok) return false;
  keepWrap(secret);
  S.partnerKeys = {};
  return true;
}

// Account deletion: the user's key database on this device and the kept secret go.
export async function forgetDevice() {
  if (Lib()) {
    await new (Lib())(userName()).deleteLocal();
    Lib().forgetWrap();
  }
  S.e2e = null;
  wrapSecret = null;
}

export function install(core) {
  core.hooks({
    ensurePartnerKey,
    decryptDmMessages,
    decryptDmContent: decryptOne,
    encryptDmContent: async (text, code) => (await encryptDmText(channelOf(code), text)).content,
    encryptDmBytes: encryptBytes,
    e2eReady: () => ready(),
    e2ePartnerKey: (code) => {
      const partner = partnerOf(channelOf(code));
      return partner ? S.partnerKeys[partner] : null;
    },
    e2eRepair: (el) => {
      const list = el && el.closest ? el.closest('[id^="dm-float-messages-"]') : null;
      repairDmDecryption(list ? list.id.slice('dm-float-messages-'.length) : null);
    },
    e2eNewPasswordBackup: backupForNewPassword,
    e2eResetKeys: resetE2eKeys,
    e2eForgetDevice: forgetDevice,
    e2eKeepWrap: keepWrap,
  });
  core.events({
    'public-key-result': (p) => {
      if (p && p.userId && p.jwk) storePartnerKey(p.userId, p.jwk);
    },
    // Without the secret (a pop-out) the window takes the pair another window of this device
    // may have stored; a pair changed on another device waits for the re-sync prompt.
    'e2e-key-sync': () => {
      const secret = knownWrap();
      if (!S.e2e) return;
      const done = secret ? S.e2e.syncFromServer(S.socket, secret) : S.e2e.init(null, null);
      done.then((ok) => {
        if (ok) S.partnerKeys = {};
      });
    },
  });
  core.onConnect((socket) => {
    startE2e(socket);
  });
  watchPictures();
  core.onSignOut(() => {
    S.e2e = null;
    S.partnerKeys = {};
    wrapSecret = null;
    askedToEnable = false;
    if (Lib()) Lib().forgetWrap();
  });
}
