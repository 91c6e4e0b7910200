// Pieces shared by the flows' browser tests.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { SERVER_BIN, HOST_DOUBLE } from '../lib/harness.mjs';

const double = readFileSync(HOST_DOUBLE, 'utf8');

// The host double answering as the desktop host would, pointed at a server; `commands`
// replaces answers by name with a value.
export function hostDouble(serverUrl, { commands = {}, label } = {}) {
  const cfg = { serverUrl, commands, ...(label ? { label } : {}) };
  return `window.__hostDoubleConfig = ${JSON.stringify(cfg)};\n${double}`;
}

// Stores server settings in a stopped server's database, as its operator would.
export function setServerSettings(server, settings) {
  for (const [key, value] of Object.entries(settings)) {
    const r = spawnSync(SERVER_BIN, ['set-setting', key, value, '--db', join(server.dir, 'zc.db')], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error('set-setting ' + key + ' failed: ' + r.stderr);
  }
}

export const gateState = () => {
  const $ = (id) => document.getElementById(id);
  const shown = (id) => !!$(id) && $(id).style.display !== 'none' && !$(id).closest('[hidden]');
  return {
    gate: shown('update-gate-screen'),
    blocked: !!$('update-gate-screen') && $('update-gate-screen').classList.contains('state-blocked'),
    title: $('update-gate-title') && $('update-gate-title').textContent,
    text: $('update-gate-text') && $('update-gate-text').textContent,
    versions: $('update-gate-versions') && $('update-gate-versions').textContent.replace(/\s+/g, ' ').trim(),
    status: $('update-gate-status') && shown('update-gate-status') ? $('update-gate-status').textContent : null,
    statusError: !!$('update-gate-status') && $('update-gate-status').classList.contains('error'),
    buttons: $('update-gate-actions') ? Array.from($('update-gate-actions').querySelectorAll('button'))
      .map((b) => b.textContent + (b.disabled ? ' (disabled)' : '')) : [],
    signIn: !document.getElementById('auth-screen').hidden,
    available: shown('update-available-modal'),
    availableText: $('update-available-text') && $('update-available-text').textContent,
  };
};
