// The settings window's pure rules: who sees which page, which page opens, the stored values
// read back with their defaults, and the names a download may take.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/settings/rules.js';

const ids = (user) => R.visibleItems(user).map((i) => i.id);

test('the navigation shows each group to the users it is meant for', () => {
  const plain = ids({ effectiveLevel: 50, permissions: ['ban_user'] });
  assert.ok(!plain.some((id) => R.NAV.find((i) => i.id === id).group === 'Admin'), plain.join());
  assert.ok(!plain.includes('badges'));
  assert.ok(ids({ badgeTiers: ['gold'] }).includes('badges'));
  // Emoji managers without staff rights see the Emojis page alone under Admin.
  const emoji = ids({ permissions: ['manage_emojis'] }).filter((id) => R.NAV.find((i) => i.id === id).group === 'Admin');
  assert.deepEqual(emoji, ['emojis']);
  const dev = ids({ isDev: true });
  assert.ok(dev.includes('members') && dev.includes('create-account') && dev.includes('limits'));
  assert.ok(!dev.includes('roles') && !dev.includes('turn') && !dev.includes('gatekeeper'));
  const admin = ids({ isAdmin: true });
  for (const id of ['roles', 'turn', 'gatekeeper', 'cleanup', 'force-update', 'branding']) assert.ok(admin.includes(id), id);
  // A page whose sections nobody built is not offered.
  assert.ok(!R.visibleItems({ isAdmin: true }, (i) => i.id !== 'turn').some((i) => i.id === 'turn'));
});

test('the page shown is the current one, else the stored one, else the first visible', () => {
  const visible = R.visibleItems({});
  for (const [current, stored, want] of [
    ['sounds', 'privacy', 'sounds'],
    [null, 'privacy', 'privacy'],
    [null, 'roles', 'app'],
    ['turn', null, 'app'],
    [null, null, 'app'],
  ]) assert.equal(R.pageToShow(visible, current, stored), want, JSON.stringify([current, stored]));
  assert.equal(R.viewFor(700, 'list'), 'list');
  assert.equal(R.viewFor(800, 'list'), 'page');
});

test('stored values read back with their defaults', () => {
  assert.equal(R.pickerValue(R.PICKERS.fontsize, null), 'normal');
  assert.equal(R.pickerValue(R.PICKERS.density, 'weird'), 'weird');
  assert.equal(R.switchOn(null, true), true);
  assert.equal(R.switchOn('false', true), false);
  assert.equal(R.switchOn(null, false), false);
  for (const [stored, def, want] of [[null, 0.5, 50], ['0.33', 0.5, 33], ['7', 0.8, 100], ['x', 0.8, 80]]) {
    assert.equal(R.sliderValue(stored, def), want);
  }
  const sent = R.soundOptions('swoosh');
  assert.equal(sent[0][0], 'swoosh');
  assert.equal(sent.length, R.SOUNDS.length);
  assert.equal(R.soundOptions('ping')[1][0], 'chime');
});

test('form checks and status lines', () => {
  assert.equal(R.passwordProblem('a', 'seven77', 'seven77'), 'New password must be at least 8 characters.');
  assert.equal(R.passwordProblem('a', 'eight888', 'eight888'), null);
  assert.equal(R.isTotpCode('12345'), false);
  assert.equal(R.isTotpCode(' 123456 '), true);
  assert.equal(R.recoveryStatusText({}), 'No recovery codes generated yet.');
  assert.equal(R.recoveryStatusText({ remaining: 1 }), '1 unused recovery code');
  assert.equal(R.recoveryStatusText({ remaining: 0 }), '0 unused recovery codes');
  assert.equal(R.lowEndStatus({ ramMb: 4096, cores: 4, active: true, pref: 'auto', launchActive: false }, 'windows'),
    'This PC: 4.0 GB RAM, 4 CPU threads — active (auto). Restart ZorvChat to finish applying.');
  assert.equal(R.lowEndStatus({ ramMb: 0, active: false, pref: 'off', launchActive: false }, 'linux'), 'This PC: unknown RAM, ? CPU threads — off.');
});

test('a download takes the server\'s file name without folders', () => {
  for (const [header, want] of [
    ['attachment; filename="zorvchat-data-7.json"', 'zorvchat-data-7.json'],
    ['attachment; filename="../../etc/passwd"', 'passwd'],
    ["attachment; filename*=UTF-8''caf%C3%A9.json", 'café.json'],
    ['attachment; filename=".."', 'zorvchat-data.json'],
    [null, 'zorvchat-data.json'],
  ]) assert.equal(R.dispositionName(header, 'zorvchat-data.json'), want, String(header));
});

test('the administration Save compares each control with what the pages were filled with', () => {
  const remembered = {};
  for (const key of Object.keys(R.SAVED_WITH_SAVE)) remembered[key] = R.rememberedValue(key, { server_name: 'Owls', room_design: 'gallery' });
  assert.equal(remembered.server_name, 'Owls');
  assert.equal(remembered.room_design, 'stage');
  assert.equal(remembered.referral_enabled, 'true');
  assert.deepEqual(R.changedSettings({ server_name: 'Owls', max_upload_mb: '5000', max_poll_options: '', room_design: 'stage' }, remembered),
    { max_upload_mb: '2048', max_poll_options: '2' });
  // An empty name is saved as the default when the current one differs.
  assert.deepEqual(R.changedSettings({ server_name: '  ' }, remembered), { server_name: 'ZorvCHAT' });
  assert.deepEqual(R.changedSettings({ gatekeeper_enabled: true, dark_theme_enabled: true }, remembered), { gatekeeper_enabled: 'true' });
  assert.equal(R.settingSwitch(undefined, true), true);
  assert.equal(R.settingSwitch('true', false), true);
  assert.equal(R.settingSwitch(undefined, false), false);
});

test('the TURN test tells a relay, a STUN-only answer and silence apart', () => {
  assert.match(R.turnVerdict({ relay: '127.0.0.1:50000' }, 'secret').text, /^✓ TURN relay works \(secret auth\)\. Relay candidate 127\.0\.0\.1:50000\.$/);
  assert.match(R.turnVerdict({ srflx: true, errors: ['ICE error 401 (Unauthorized)'] }, 'secret').text, /allocation failed[^]*\nICE error 401/);
  // Host candidates alone mean the server did not answer.
  assert.match(R.turnVerdict({ errors: [] }, 'static').text, /^✗ No answer from the TURN server/);
});
