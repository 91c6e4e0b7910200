// Login lock and saved passwords through the host. Outside the desktop shell there is no
// host: the lock counts as taken and nothing is saved.
import { invokeHost } from '../host.js';

// false only when the host says the account is signed in in another running copy.
export async function acquireLoginLock(username) {
  const r = await invokeHost('acquire_login_lock', { username });
  return r.ok ? r.value !== false : true;
}

export async function releaseLoginLock() {
  await invokeHost('release_login_lock', {});
}

export async function getSavedPassword(username) {
  const r = await invokeHost('get_saved_password', { username });
  return r.ok && typeof r.value === 'string' ? r.value : null;
}

// Answers whether the host stored it (a missing host counts as nothing to report).
export async function saveSavedPassword(username, password) {
  const r = await invokeHost('save_saved_password', { username, password });
  return r.ok || !r.error ? { ok: true } : { ok: false, error: r.error };
}

export async function deleteSavedPassword(username) {
  await invokeHost('delete_saved_password', { username });
}
