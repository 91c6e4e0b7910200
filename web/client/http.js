// Every HTTP request of the client goes through here: the URL built from the chosen server,
// the session token, JSON, text or form bodies, and a refused token ending the session.
import { S, getToken } from './state.js';
import { forceLogout } from './session.js';

// Answers {ok, status, body} and never throws. `body` is the parsed JSON answer (an object or
// a list), else an empty object; a request that got no answer at all has status 0.
// Options: method; json, text or form (the body); auth (default true: the session token, or
// `token` when given); base (another server than the chosen one); cache, signal, keepalive.
export async function api(path, opts = {}) {
  const { method = 'GET', json, text, form, auth = true, base, cache, signal, keepalive } = opts;
  const token = auth ? (opts.token !== undefined ? opts.token : getToken()) : null;
  const headers = {};
  if (token) headers.Authorization = 'Bearer ' + token;
  const init = { method, headers };
  if (json !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  } else if (text !== undefined) {
    headers['Content-Type'] = 'text/plain';
    init.body = text;
  } else if (form !== undefined) {
    init.body = form;
  }
  if (cache) init.cache = cache;
  if (signal) init.signal = signal;
  if (keepalive) init.keepalive = true;
  let res;
  try {
    res = await fetch((base !== undefined ? base : S.apiBase) + path, init);
  } catch {
    return { ok: false, status: 0, body: {} };
  }
  // The server refuses a token it no longer knows; the window's session is over. Only the
  // window's own current token counts: an answer to an older token or another server's does not.
  if (res.status === 401 && token && opts.token === undefined && base === undefined && token === getToken()) {
    forceLogout({});
  }
  let body = {};
  try {
    body = await res.json();
  } catch {
    body = {};
  }
  if (!body || typeof body !== 'object') body = {};
  return { ok: res.ok, status: res.status, body };
}

// Ends a session token on the server, for sign-out and for a sign-in the client will not use.
// Sent with keepalive so that it survives the page; answers once done or failed.
export function endServerSession(token, base) {
  if (!token) return Promise.resolve();
  return api('/api/auth/logout', { method: 'POST', token, base, keepalive: true }).then(() => {});
}

// A picture's bytes, for the clipboard and the image viewer. Throws when it cannot be read.
export async function fetchBlob(url, { credentials } = {}) {
  const res = await fetch(url, credentials ? { credentials } : {});
  if (!res.ok) throw new Error('HTTP ' + res.status);
  return res.blob();
}

// A file from the server (an export): answers {ok, status, blob, headers, body}, body being the
// JSON error of a refusal. Never throws; a refused current token signs out as `api` does.
export async function apiDownload(path) {
  const token = getToken();
  let res;
  try {
    res = await fetch(S.apiBase + path, { headers: token ? { Authorization: 'Bearer ' + token } : {}, cache: 'no-store' });
  } catch {
    return { ok: false, status: 0, blob: null, headers: new Headers(), body: { error: 'Network error — please try again.' } };
  }
  if (res.status === 401 && token && token === getToken()) forceLogout({});
  if (!res.ok) {
    let body = {};
    try {
      body = await res.json();
    } catch {
      body = {};
    }
    return { ok: false, status: res.status, blob: null, headers: res.headers, body: body && typeof body === 'object' ? body : {} };
  }
  return { ok: true, status: res.status, blob: await res.blob(), headers: res.headers, body: {} };
}
