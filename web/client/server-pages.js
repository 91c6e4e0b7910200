// Server pages for the signed-in user open in the system browser with a single-use ticket in
// the fragment, never the session token: the page trades the ticket for a session of its own,
// and an address that ends up in the browser's history or a screenshot opens nothing.
import { S } from './state.js';
import { api } from './http.js';
import { hostBridge } from './host.js';
import { showToast } from './notifications.js';

// Opens `url` in the system browser through the host, else in a browser window; when neither
// opens, the error entry names `shown` (the address without its ticket). Answers whether it opened.
export async function openInSystemBrowser(url, shown = url) {
  const failed = () => {
    showToast('Could not open the browser. Link: ' + shown, 'error');
    return false;
  };
  const inBrowserWindow = () => {
    try {
      const w = window.open(url, '_blank');
      if (!w) return failed();
      w.opener = null;
      return true;
    } catch {
      return failed();
    }
  };
  const bridge = hostBridge();
  if (!bridge || typeof bridge.openUrl !== 'function') return inBrowserWindow();
  try {
    await bridge.openUrl(url);
    return true;
  } catch {
    return inBrowserWindow();
  }
}

// `path` on the chosen server ("/Studio"), opened for the signed-in user.
export async function openServerPage(path) {
  if (!S.apiBase) return false;
  const page = S.apiBase + path;
  const { ok, body } = await api('/api/page-ticket', { method: 'POST' });
  if (!ok || typeof body.ticket !== 'string' || !body.ticket) {
    showToast('Could not open ' + page + ': ' + (body.error || 'the server did not answer.'), 'error');
    return false;
  }
  return openInSystemBrowser(page + '#ticket=' + encodeURIComponent(body.ticket), page);
}
