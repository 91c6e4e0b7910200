// The key-wrapping secret of the DM encryption, derived from the password at sign-in.
/* global __ZC_WRAP_SALT__ */
// A build setting, shared with the encryption script; 21 ASCII characters.
export const WRAP_SALT = typeof __ZC_WRAP_SALT__ !== 'undefined' ? __ZC_WRAP_SALT__ : 'zorvchat-wrap-salt-v1';
export const WRAP_ITERATIONS = 210000;

export async function deriveWrapSecret(password, subtle = globalThis.crypto && globalThis.crypto.subtle) {
  if (!subtle || typeof password !== 'string') return null;
  try {
    const enc = new TextEncoder();
    const key = await subtle.importKey('raw', enc.encode(password), 'PBKDF2', false, ['deriveBits']);
    const bits = await subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: enc.encode(WRAP_SALT),
      iterations: WRAP_ITERATIONS }, key, 256);
    return Array.from(new Uint8Array(bits), (b) => b.toString(16).padStart(2, '0')).join('');
  } catch {
    return null;
  }
}
