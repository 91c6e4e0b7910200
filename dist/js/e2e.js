// End-to-end encryption of DM text: the user's ECDH key pair in IndexedDB, its backup wrapped
// under a password-derived secret on the server, and the AES-GCM conversation keys.
(function () {
  'use strict';
  if (window.YorpChatE2E) return;

  // Both salts are fixed for good: every stored backup and every conversation key was derived
  // with them, so changing either would strand existing backups and history.
  var WRAP_SALT = 'zorvchat-wrap-salt-v1';
  var CONV_SALT = 'zorvchat-conv-1';
  var WRAP_ITERATIONS = 210000;
  var BACKUP_ITERATIONS = 600000;
  var WAIT_MS = 5000;
  var WRAP_KEEP_MS = 2592000000;
  var enc = new TextEncoder();
  var dec = new TextDecoder();

  function subtle() {
    return window.crypto && window.crypto.subtle;
  }

  function toB64(bytes) {
    var s = '';
    var u = new Uint8Array(bytes);
    for (var i = 0; i < u.length; i += 0x8000) s += String.fromCharCode.apply(null, u.subarray(i, i + 0x8000));
    return btoa(s);
  }

  function fromB64(text) {
    var s = atob(text);
    var out = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }

  function log() {
    var args = Array.prototype.slice.call(arguments);
    args[0] = '[E2E] ' + args[0];
    console.warn.apply(console, args);
  }

  function databaseName(userName) {
    var name = String(userName || '').toLowerCase();
    if (!name) return 'lumet_e2e';
    var out = '';
    for (var ch of name) {
      out += /[a-z0-9_]/.test(ch) ? ch : '-' + ch.codePointAt(0).toString(16) + '-';
    }
    return 'lumet_e2e_' + out;
  }

  // One request with its acknowledgement; a missing answer is {timedOut: true}, never a "no".
  function ask(socket, event, payload) {
    return new Promise(function (resolve) {
      if (!socket) return resolve({ timedOut: true });
      var done = false;
      var timer = setTimeout(function () {
        if (done) return;
        done = true;
        resolve({ timedOut: true });
      }, WAIT_MS);
      var onAck = function (ack) {
        if (done) return;
        done = true;
        clearTimeout(timer);
        resolve(ack && typeof ack === 'object' ? ack : { success: false });
      };
      if (payload === undefined) socket.emit(event, onAck);
      else socket.emit(event, payload, onAck);
    });
  }

  function openDb(name) {
    return new Promise(function (resolve, reject) {
      var req = indexedDB.open(name, 2);
      req.onupgradeneeded = function () {
        if (!req.result.objectStoreNames.contains('keys')) req.result.createObjectStore('keys');
      };
      req.onsuccess = function () { resolve(req.result); };
      req.onerror = function () { reject(req.error); };
    });
  }

  function tx(db, mode, work) {
    return new Promise(function (resolve, reject) {
      var t = db.transaction('keys', mode);
      var store = t.objectStore('keys');
      var out = work(store);
      t.oncomplete = function () { resolve(out && 'result' in out ? out.result : undefined); };
      t.onerror = function () { reject(t.error); };
      t.onabort = function () { reject(t.error); };
    });
  }

  async function loadPair(db) {
    var pub = await tx(db, 'readonly', function (s) { return s.get('pub'); });
    var priv = await tx(db, 'readonly', function (s) { return s.get('priv'); });
    return pub && priv ? { publicKey: pub, privateKey: priv } : null;
  }

  // Both records in one transaction: the old pair stays until the new one is written whole.
  function storePair(db, pair) {
    return tx(db, 'readwrite', function (s) {
      s.put(pair.publicKey, 'pub');
      s.put(pair.privateKey, 'priv');
    });
  }

  async function backupKey(wrapSecret, salt) {
    var base = await subtle().importKey('raw', enc.encode(wrapSecret), 'PBKDF2', false, ['deriveKey']);
    return subtle().deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: salt, iterations: BACKUP_ITERATIONS }, base,
      { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  }

  async function wrapPrivate(privateKey, wrapSecret) {
    var jwk = await subtle().exportKey('jwk', privateKey);
    var salt = crypto.getRandomValues(new Uint8Array(32));
    var iv = crypto.getRandomValues(new Uint8Array(12));
    var key = await backupKey(wrapSecret, salt);
    var ct = new Uint8Array(await subtle().encrypt({ name: 'AES-GCM', iv: iv }, key, enc.encode(JSON.stringify(jwk))));
    var all = new Uint8Array(12 + ct.length);
    all.set(iv, 0);
    all.set(ct, 12);
    return { encryptedKey: toB64(all), salt: toB64(salt) };
  }

  async function importPrivate(jwk) {
    var privateKey = await subtle().importKey('jwk', jwk, { name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveKey', 'deriveBits']);
    var pub = { kty: jwk.kty, crv: jwk.crv, x: jwk.x, y: jwk.y, ext: true };
    var publicKey = await subtle().importKey('jwk', pub, { name: 'ECDH', namedCurve: 'P-256' }, true, []);
    return { publicKey: publicKey, privateKey: privateKey };
  }

  async function unwrapBackup(backup, wrapSecret) {
    var all = fromB64(backup.encryptedKey);
    var key = await backupKey(wrapSecret, fromB64(backup.salt));
    var plain = await subtle().decrypt({ name: 'AES-GCM', iv: all.slice(0, 12) }, key, all.slice(12));
    return importPrivate(JSON.parse(dec.decode(plain)));
  }

  function hasBackup(ack) {
    return !!(ack && ack.success && ack.exists === true && ack.encryptedKey && ack.salt);
  }

  function E2E(userName) {
    this._userName = String(userName || '');
    this._dbName = databaseName(userName);
    this._db = null;
    this._pair = null;
    this._publicJwk = null;
    this._shared = new Map();
    this._ready = false;
    this._keysWereReset = false;
    this._serverBackup = false;
    this._justGenerated = false;
    // Set when a server backup existed but the given secret could not open it.
    this.unwrapFailed = false;
  }

  Object.defineProperties(E2E.prototype, {
    ready: { get: function () { return this._ready; } },
    publicKeyJwk: { get: function () { return this._publicJwk; } },
    keysWereReset: { get: function () { return this._keysWereReset; } },
    hasServerBackup: { get: function () { return this._serverBackup; } },
    databaseName: { get: function () { return this._dbName; } },
  });

  E2E.databaseName = databaseName;

  E2E.deriveWrappingKey = async function (password) {
    var base = await subtle().importKey('raw', enc.encode(String(password)), 'PBKDF2', false, ['deriveBits']);
    var bits = await subtle().deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: enc.encode(WRAP_SALT),
      iterations: WRAP_ITERATIONS }, base, 256);
    return Array.from(new Uint8Array(bits), function (b) { return b.toString(16).padStart(2, '0'); }).join('');
  };

  E2E.isEncrypted = function (text) {
    if (typeof text !== 'string' || text.length < 20) return false;
    try {
      var o = JSON.parse(text);
      return !!o && typeof o === 'object' && (o.v === 1 || o.v === 2) &&
        typeof o.iv === 'string' && o.iv !== '' && typeof o.ct === 'string' && o.ct !== '';
    } catch (e) {
      return false;
    }
  };

  E2E.prototype._uploadBackup = async function (socket, wrapSecret, replace) {
    var backup = await wrapPrivate(this._pair.privateKey, wrapSecret);
    var ack = await ask(socket, 'store-encrypted-key', { encryptedKey: backup.encryptedKey, salt: backup.salt, replace: !!replace });
    if (ack.timedOut) throw new Error('Upload timeout');
    if (!ack.success) {
      var err = new Error(ack.error || 'Upload refused');
      err.exists = ack.exists === true;
      throw err;
    }
    this._serverBackup = true;
  };

  E2E.prototype.init = async function (socket, wrapSecret) {
    try {
      if (!subtle()) return false;
      this._db = this._db || (await openDb(this._dbName));
      this._keysWereReset = false;
      this._serverBackup = false;
      this._justGenerated = false;
      this.unwrapFailed = false;
      this._pair = await loadPair(this._db);
      if (socket && wrapSecret) {
        var ack = await ask(socket, 'get-encrypted-key');
        if (ack.timedOut || !ack.success) {
          // No answer is not "no backup": making a new pair here could replace the key that opens
          // the history on every other device. Work from the local pair, or not at all.
          log('No answer about the key backup — not generating a new key pair');
          if (!this._pair) return false;
        } else if (hasBackup(ack)) {
          this._serverBackup = true;
          try {
            var restored = await unwrapBackup(ack, wrapSecret);
            await storePair(this._db, restored);
            this._pair = restored;
          } catch (e) {
            this.unwrapFailed = true;
            log('Server backup unwrap failed — keeping local key pair');
          }
        } else if (this._pair) {
          try {
            await this._uploadBackup(socket, wrapSecret, false);
          } catch (e) {
            log('Backup upload failed:', e && e.message);
          }
        } else {
          var pair = await subtle().generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveKey', 'deriveBits']);
          await storePair(this._db, pair);
          this._pair = pair;
          this._justGenerated = true;
        }
      }
      if (!this._pair) {
        if (this._serverBackup) log('No key pair — the password may be wrong');
        return false;
      }
      this._publicJwk = await this._exportPublic();
      if (this._justGenerated && socket && wrapSecret) {
        try {
          await this._uploadBackup(socket, wrapSecret, false);
        } catch (e) {
          log('Backup upload failed:', e && e.message);
        }
      }
      this._ready = true;
      return true;
    } catch (e) {
      log('Start failed:', e && e.message);
      this._ready = false;
      return false;
    }
  };

  E2E.prototype._exportPublic = async function () {
    var j = await subtle().exportKey('jwk', this._pair.publicKey);
    return { kty: j.kty, crv: j.crv, x: j.x, y: j.y, ext: true };
  };

  E2E.prototype.publishKey = async function (socket, force) {
    if (!this._publicJwk) return { ok: false, conflict: false };
    var ack = await ask(socket, 'publish-public-key', { jwk: this._publicJwk, force: !!force });
    if (ack.timedOut) return { ok: false, conflict: false };
    if (ack.success) return { ok: true, conflict: false };
    if (ack.conflict) {
      if (force) {
        socket.emit('publish-public-key', { jwk: this._publicJwk, force: true });
        return { ok: true, conflict: false };
      }
      return { ok: false, conflict: true, serverKey: ack.existing || null };
    }
    return { ok: false, conflict: false };
  };

  E2E.prototype.requestPartnerKey = async function (socket, userId) {
    var ack = await ask(socket, 'get-public-key', { userId: userId });
    if (ack.timedOut || !ack.success || Number(ack.userId) !== Number(userId)) return null;
    return ack.jwk && typeof ack.jwk === 'object' ? ack.jwk : null;
  };

  E2E.prototype._conversationKey = async function (partnerId, partnerJwk) {
    var id = String(partnerId) + ':' + partnerJwk.x;
    var have = this._shared.get(id);
    if (have) return have;
    var made = (async () => {
      var pub = await subtle().importKey('jwk', { kty: 'EC', crv: 'P-256', x: partnerJwk.x, y: partnerJwk.y, ext: true },
        { name: 'ECDH', namedCurve: 'P-256' }, false, []);
      var bits = await subtle().deriveBits({ name: 'ECDH', public: pub }, this._pair.privateKey, 256);
      var hk = await subtle().importKey('raw', bits, 'HKDF', false, ['deriveKey']);
      return subtle().deriveKey({ name: 'HKDF', hash: 'SHA-256', salt: enc.encode(CONV_SALT), info: enc.encode('aes-gcm-key') },
        hk, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
    })();
    this._shared.set(id, made);
    made.catch(() => this._shared.delete(id));
    return made;
  };

  E2E.prototype.encrypt = async function (text, partnerId, partnerJwk) {
    if (!this._ready || !partnerJwk) throw new Error('E2E not ready');
    var key = await this._conversationKey(partnerId, partnerJwk);
    var iv = crypto.getRandomValues(new Uint8Array(12));
    var ct = await subtle().encrypt({ name: 'AES-GCM', iv: iv }, key, enc.encode(String(text)));
    return JSON.stringify({ v: 2, iv: toB64(iv), ct: toB64(ct) });
  };

  E2E.prototype.decrypt = async function (envelope, partnerId, partnerJwk) {
    try {
      if (!this._ready || !partnerJwk || !E2E.isEncrypted(envelope)) return null;
      var o = JSON.parse(envelope);
      var key = await this._conversationKey(partnerId, partnerJwk);
      var plain = await subtle().decrypt({ name: 'AES-GCM', iv: fromB64(o.iv) }, key, fromB64(o.ct));
      return dec.decode(plain);
    } catch (e) {
      return null;
    }
  };

  E2E.prototype.encryptBytes = async function (bytes, partnerId, partnerJwk) {
    if (!this._ready || !partnerJwk) throw new Error('E2E not ready');
    var key = await this._conversationKey(partnerId, partnerJwk);
    var iv = crypto.getRandomValues(new Uint8Array(12));
    var ct = new Uint8Array(await subtle().encrypt({ name: 'AES-GCM', iv: iv }, key, bytes));
    var all = new Uint8Array(12 + ct.length);
    all.set(iv, 0);
    all.set(ct, 12);
    return all;
  };

  E2E.prototype.decryptBytes = async function (bytes, partnerId, partnerJwk) {
    if (!this._ready || !partnerJwk) throw new Error('E2E not ready');
    var u = new Uint8Array(bytes);
    var key = await this._conversationKey(partnerId, partnerJwk);
    return new Uint8Array(await subtle().decrypt({ name: 'AES-GCM', iv: u.slice(0, 12) }, key, u.slice(12)));
  };

  E2E.prototype.clearSharedKey = function (userId) {
    var prefix = String(userId) + ':';
    for (var k of Array.from(this._shared.keys())) if (k.startsWith(prefix)) this._shared.delete(k);
  };

  E2E.prototype.syncFromServer = async function (socket, wrapSecret) {
    if (!wrapSecret) return false;
    try {
      this._db = this._db || (await openDb(this._dbName));
      var ack = await ask(socket, 'get-encrypted-key');
      if (!hasBackup(ack)) return false;
      var restored = await unwrapBackup(ack, wrapSecret);
      // Written over the old pair in one step: a failure before this line keeps the old one.
      await storePair(this._db, restored);
      this._pair = restored;
      this._shared.clear();
      this._publicJwk = await this._exportPublic();
      this._serverBackup = true;
      this._ready = true;
      return true;
    } catch (e) {
      log('Sync from the server backup failed:', e && e.message);
      return false;
    }
  };

  // The pair of this device, else the server backup opened with the secret; never makes a new
  // pair and writes nothing. For a window that only needs the key (the settings window).
  E2E.prototype.load = async function (socket, wrapSecret) {
    try {
      if (!subtle()) return false;
      this._db = this._db || (await openDb(this._dbName));
      this._pair = await loadPair(this._db);
      if (!this._pair && socket && wrapSecret) {
        var ack = await ask(socket, 'get-encrypted-key');
        if (!ack.timedOut && ack.success && hasBackup(ack)) this._pair = await unwrapBackup(ack, wrapSecret);
      }
      if (!this._pair) return false;
      this._publicJwk = await this._exportPublic();
      this._ready = true;
      return true;
    } catch (e) {
      log('Loading the key pair failed:', e && e.message);
      return false;
    }
  };

  // Deletes this user's key database on this device (account deletion).
  E2E.prototype.deleteLocal = function () {
    var name = this._dbName;
    if (this._db) this._db.close();
    this._db = null;
    this._pair = null;
    this._ready = false;
    return new Promise(function (resolve) {
      var req = indexedDB.deleteDatabase(name);
      req.onsuccess = req.onerror = req.onblocked = function () { resolve(); };
    });
  };

  // The backup of the current pair under another secret, for a caller that sends it itself.
  E2E.prototype.wrappedBackup = async function (wrapSecret) {
    if (!this._ready || !wrapSecret) return null;
    return wrapPrivate(this._pair.privateKey, wrapSecret);
  };

  E2E.prototype.reWrapKey = async function (socket, wrapSecret) {
    if (!this._ready || !wrapSecret) return;
    await this._uploadBackup(socket, wrapSecret, true);
  };

  // A new pair replaces the backup, which the caller has confirmed with the user: history sent
  // to the old key can no longer be read.
  E2E.prototype.resetKeys = async function (socket, wrapSecret) {
    if (!wrapSecret) return false;
    try {
      this._db = this._db || (await openDb(this._dbName));
      var old = this._pair;
      this._pair = await subtle().generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, ['deriveKey', 'deriveBits']);
      try {
        await this._uploadBackup(socket, wrapSecret, true);
      } catch (e) {
        this._pair = old;
        throw e;
      }
      await storePair(this._db, this._pair);
      this._shared.clear();
      this._publicJwk = await this._exportPublic();
      this._keysWereReset = true;
      this._ready = true;
      return true;
    } catch (e) {
      log('Key reset failed:', e && e.message);
      return false;
    }
  };

  E2E.prototype.getVerificationCode = async function (jwkA, jwkB) {
    var pair = [jwkA, jwkB].sort(function (a, b) { return a.x < b.x ? -1 : a.x > b.x ? 1 : 0; });
    var digest = new Uint8Array(await subtle().digest('SHA-512', enc.encode(JSON.stringify(pair[0]) + JSON.stringify(pair[1]))));
    var view = new DataView(digest.buffer);
    var groups = [];
    for (var n = 0; n < 12; n++) groups.push(String(view.getUint32(4 * n) % 100000).padStart(5, '0'));
    return groups.join(' ');
  };

  var kept = null;
  E2E.rememberWrap = function (secret, userName) {
    var name = String(userName || '').toLowerCase();
    if (secret && name) kept = { secret: String(secret), user: name, at: Date.now() };
  };
  E2E.recallWrap = function (userName) {
    if (!kept) return null;
    if (kept.user !== String(userName || '').toLowerCase() || Date.now() - kept.at > WRAP_KEEP_MS) {
      kept = null;
      return null;
    }
    return kept.secret;
  };
  E2E.forgetWrap = function () {
    kept = null;
  };

  window.YorpChatE2E = E2E;
})();
