// The update gate of the main window: the server names the oldest client it accepts and the
// newest one published; below the oldest the window offers only the update or quitting.
import { S } from '../state.js';
import { hostBridge, hostEvents, currentHostWindow } from '../host.js';
import { callHook } from '../hooks.js';
import { apiUrl, escapeHtml, openExternal, showMainWindow, safeHttpUrl } from '../helpers.js';
import { ready, versionCheckPath } from '../startup.js';
import { api } from '../http.js';
import { compareVersions, updateFailureText, progressView, shouldAnnounce } from './versions.js';
import { el, display } from './dom.js';
import { maybeShowMicWelcome } from './mic.js';
import { runQuitCleanup, handleMainCloseRequest } from './quit.js';

export const VERSION_TIMEOUT_MS = 8000;
const MIC_CHECK_DELAY_MS = 350;

let lastAnnouncedVersion = null;
const $ = (id) => document.getElementById(id);

function buildGate() {
  // The shell's place for the gate holds the full gate; the window fit looks for both.
  let place = $('update-gate');
  if (!place) {
    place = el('div', { id: 'update-gate' });
    document.body.insertBefore(place, document.body.firstChild);
  }
  place.textContent = '';
  const gate = el('div', { id: 'update-gate-screen', class: 'native-content', style: 'display:none' });
  gate.innerHTML = `
    <div class="auth-card update-gate-card" data-drag-region>
      <div class="update-gate-chrome">
        <button type="button" id="gate-min" class="win-btn" title="Minimize">&#8211;</button>
        <button type="button" id="gate-close" class="win-btn" title="Close">&#215;</button>
      </div>
      <img class="update-gate-logo" src="images/YORP.png" alt="">
      <div id="update-gate-spinner" class="update-gate-spinner"></div>
      <div id="update-gate-badge" class="update-gate-badge" style="display:none">⬆</div>
      <h2 id="update-gate-title" class="update-gate-title">Checking for updates…</h2>
      <p id="update-gate-text" class="update-gate-text">Making sure you're on the latest version of ZorvChat.</p>
      <div id="update-gate-versions" class="update-gate-versions" style="display:none"></div>
      <p id="update-gate-notes" class="update-gate-notes" style="display:none"></p>
      <p id="update-gate-status" class="update-gate-status" style="display:none"></p>
      <div id="update-gate-actions" class="update-gate-actions"></div>
    </div>`;
  place.appendChild(gate);
  const bind = (id, action) => $(id).addEventListener('click', () => {
    if (currentHostWindow()) action();
  });
  bind('gate-min', () => Promise.resolve().then(() => currentHostWindow().minimize()).catch(() => {}));
  bind('gate-close', () => handleMainCloseRequest());
  return gate;
}

function gate() {
  return $('update-gate-screen') || buildGate();
}

function gateShown() {
  const g = $('update-gate-screen');
  return !!g && g.style.display !== 'none' && !$('update-gate').hidden;
}

function showGate() {
  const g = gate();
  $('update-gate').hidden = false;
  display(g, 'flex');
}

function buildAvailableModal() {
  const m = el('div', { id: 'update-available-modal', class: 'modal-overlay update-available-modal', style: 'display:none' });
  m.innerHTML = `
    <div class="update-available-box" role="dialog" aria-modal="true">
      <div class="update-available-glyph">✨</div>
      <h2>Update Available</h2>
      <p id="update-available-text">A new version is available.</p>
      <p id="update-available-status" class="update-gate-status" style="display:none"></p>
      <div class="update-available-actions">
        <button type="button" id="update-available-dismiss" class="btn btn-secondary">Later</button>
        <button type="button" id="update-available-download" class="btn btn-primary">Update Now</button>
      </div>
    </div>`;
  document.body.appendChild(m);
  return m;
}

function resetStatus(status) {
  status.style.display = 'none';
  status.classList.remove('error');
}

function installedVersion() {
  const b = hostBridge();
  const v = b && typeof b.version === 'string' && b.version ? b.version : '';
  return v || S.appVersion || '4.7.1';
}

async function readInstalledVersion() {
  const b = hostBridge();
  if (b && b.app && typeof b.app.getVersion === 'function') {
    try {
      const v = await b.app.getVersion();
      if (typeof v === 'string' && v) return v;
    } catch {
      /* fall back to what the bridge announced */
    }
  }
  return installedVersion();
}

export function leaveUpdateGate() {
  const g = $('update-gate-screen');
  if (g) g.style.display = 'none';
  const place = $('update-gate');
  if (place) place.hidden = true;
  callHook('showSignIn', null);
  showMainWindow();
  setTimeout(maybeShowMicWelcome, MIC_CHECK_DELAY_MS);
}

export async function startUpdateDownload(url, button, status, other) {
  if (!url) return openExternal(apiUrl('/app'));
  const bridge = hostBridge();
  if (!bridge) return openExternal(safeHttpUrl(url));
  const label = button ? button.textContent : '';
  if (button) {
    button.disabled = true;
    button.textContent = 'Downloading…';
  }
  if (other) other.disabled = true;
  if (status) {
    status.classList.remove('error');
    status.textContent = 'Downloading the update…';
    display(status, '');
  }
  let bar = null;
  let unlisten = null;
  const bus = hostEvents();
  if (status && bus && typeof bus.listen === 'function') {
    $('update-gate-progress')?.remove();
    bar = el('div', { id: 'update-gate-progress', class: 'update-gate-progress indeterminate' });
    const fill = el('div', { class: 'update-gate-progress-fill' });
    bar.appendChild(fill);
    status.after(bar);
    try {
      unlisten = await bus.listen('update-download-progress', (e) => {
        const v = progressView(e && e.payload);
        bar.classList.toggle('indeterminate', v.indeterminate);
        if (v.width) fill.style.width = v.width;
        status.textContent = v.text;
      });
    } catch {
      unlisten = null;
    }
  }
  await runQuitCleanup();
  try {
    await bridge.invoke('download_and_install_update', { url });
  } catch (err) {
    if (typeof unlisten === 'function') unlisten();
    if (bar) bar.remove();
    if (button) {
      button.disabled = false;
      button.textContent = label;
    }
    if (other) other.disabled = false;
    if (status) {
      status.classList.add('error');
      status.textContent = updateFailureText(err);
      display(status, '');
    }
  }
  return undefined;
}

export function showUpdateRequired(record, installed) {
  const g = gate();
  g.className = 'native-content state-blocked';
  $('update-gate-spinner').style.display = 'none';
  $('update-gate-badge').style.display = '';
  $('update-gate-title').textContent = 'Update Required';
  $('update-gate-text').textContent = 'A newer version of ZorvChat is required to continue.';
  const versions = $('update-gate-versions');
  versions.innerHTML = `<div class="update-gate-version"><span>Installed</span><b>${escapeHtml(installed)}</b></div>`
    + '<span class="update-gate-arrow">→</span>'
    + `<div class="update-gate-version"><span>Required</span><b>${escapeHtml(record.minVersion)}</b></div>`;
  versions.style.display = 'flex';
  const notes = $('update-gate-notes');
  notes.textContent = record.releaseNotes ? String(record.releaseNotes) : '';
  notes.style.display = record.releaseNotes ? '' : 'none';
  const status = $('update-gate-status');
  resetStatus(status);
  const actions = $('update-gate-actions');
  actions.textContent = '';
  const download = el('button', { type: 'button', id: 'update-gate-download-btn', class: 'btn-primary update-gate-download-btn' },
    record.downloadUrl ? 'Update Now' : 'Open Download Page');
  const quit = el('button', { type: 'button', id: 'update-gate-quit-btn', class: 'btn-secondary update-gate-quit-btn' }, 'Quit');
  actions.append(download, quit);
  download.addEventListener('click', () => startUpdateDownload(record.downloadUrl, download, status, quit));
  quit.addEventListener('click', async () => {
    const b = hostBridge();
    if (!b) return window.close();
    try {
      await b.invoke('quit_app', {});
    } catch {
      window.close();
    }
    return undefined;
  });
  callHook('fitMainWindow');
  showMainWindow();
  if (record.downloadUrl) {
    $('update-gate-text').textContent = 'Updating ZorvChat to the latest version…';
    startUpdateDownload(record.downloadUrl, download, status, quit);
  }
}

export function showUpdateAvailable(record) {
  const m = $('update-available-modal') || buildAvailableModal();
  $('update-available-text').textContent = 'Version ' + record.latestVersion + ' is available'
    + (record.releaseNotes ? ': ' + record.releaseNotes : '.');
  const status = $('update-available-status');
  resetStatus(status);
  // Fresh buttons each time, so that a dialog opened twice holds one handler each.
  const oldDl = $('update-available-download');
  const oldLater = $('update-available-dismiss');
  const download = oldDl.cloneNode(false);
  const later = oldLater.cloneNode(false);
  download.disabled = false;
  download.textContent = 'Update Now';
  later.disabled = false;
  later.textContent = 'Later';
  oldDl.replaceWith(download);
  oldLater.replaceWith(later);
  download.addEventListener('click', () => startUpdateDownload(record.downloadUrl, download, status, later));
  later.addEventListener('click', () => {
    m.style.display = 'none';
  });
  m.style.display = 'flex';
}

async function fetchVersionRecord(signal) {
  const r = await api(versionCheckPath(), { auth: false, cache: 'no-store', signal });
  if (!r.ok) throw new Error('status ' + r.status);
  return r.body;
}

export async function runUpdateGate() {
  showGate();
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), VERSION_TIMEOUT_MS);
  // The limit covers the host's answers too: a host that never answers must not hold the gate.
  const aborted = new Promise((resolve) => ctl.signal.addEventListener('abort', resolve, { once: true }));
  const version = (async () => {
    await ready.storeEditionReady;
    return readInstalledVersion();
  })();
  const installed = await Promise.race([version, aborted.then(() => null)]);
  if (installed) S.appVersion = installed;
  let record;
  try {
    if (!installed) throw new Error('version check timed out');
    record = await fetchVersionRecord(ctl.signal);
  } catch {
    clearTimeout(timer);
    leaveUpdateGate();
    return;
  }
  clearTimeout(timer);
  if (!record || typeof record !== 'object' || typeof record.minVersion !== 'string' || !record.minVersion) {
    leaveUpdateGate();
    return;
  }
  if (compareVersions(S.appVersion, record.minVersion) < 0) {
    showUpdateRequired(record, S.appVersion);
    await new Promise(() => {}); // the boot ends here: only the update or quitting remain
  }
  leaveUpdateGate();
  if (typeof record.latestVersion === 'string' && compareVersions(record.latestVersion, S.appVersion) > 0) {
    lastAnnouncedVersion = record.latestVersion;
    showUpdateAvailable(record);
  }
}

export async function recheckForUpdate() {
  const m = $('update-available-modal');
  if (gateShown() || (m && m.style.display !== 'none')) return;
  let record;
  try {
    record = await fetchVersionRecord(undefined);
  } catch {
    return;
  }
  if (shouldAnnounce(record, S.appVersion, lastAnnouncedVersion)) {
    lastAnnouncedVersion = record.latestVersion;
    showUpdateAvailable(record);
  }
}
