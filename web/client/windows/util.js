// Small helpers for host window calls, whose failures the callers ignore.

// Waits for a call and swallows its failure.
export const quiet = (p) => Promise.resolve(p).catch(() => undefined);

// A boolean state query of a window; a failed or odd answer gives the fallback.
export async function askBool(win, method, fallback) {
  try {
    const v = await win[method]();
    return typeof v === 'boolean' ? v : fallback;
  } catch {
    return fallback;
  }
}
