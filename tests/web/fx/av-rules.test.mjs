// The pure rules of the Audio & Video Settings window, in Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageScript } from './lib.mjs';

const R = pageScript('av-settings.js').ZorvAvSettings.rules;
// Objects made in the script's own context, compared by value.
const plain = (x) => JSON.parse(JSON.stringify(x));

test('device labels are cleaned and the lists start with the system default', () => {
  const labels = [
    ['Default - Headset Mic (0b0e:245d)', 'Headset Mic'],
    ['default-USB Audio', 'USB Audio'],
    ['DEFAULT   -   Studio Mic', 'Studio Mic'],
    ['Webcam C920 (046d:082d)', 'Webcam C920'],
    ['Mic (046d:08)', 'Mic (046d:08)'],
    ['Defaulted Mic', 'Defaulted Mic'],
    ['', ''],
  ];
  for (const [raw, clean] of labels) assert.equal(R.cleanLabel(raw), clean, raw);
  const devices = [
    { kind: 'audioinput', deviceId: 'default', label: 'Default - Headset Mic (0b0e:245d)' },
    { kind: 'audioinput', deviceId: 'communications', label: 'Communications - Headset Mic' },
    { kind: 'audioinput', deviceId: 'a1', label: 'Headset Mic (0b0e:245d)' },
    { kind: 'audioinput', deviceId: 'a2', label: '' },
    { kind: 'videoinput', deviceId: 'v1', label: '' },
    { kind: 'audiooutput', deviceId: 'o1', label: 'Speakers' },
  ];
  assert.deepEqual(plain(R.deviceOptions(devices, 'audioinput')), [
    { value: '', text: 'System default — Headset Mic' }, { value: 'a1', text: 'Headset Mic' }, { value: 'a2', text: 'Microphone 2' }]);
  assert.deepEqual(plain(R.deviceOptions(devices, 'videoinput')), [{ value: '', text: 'System default camera' }, { value: 'v1', text: 'Camera 1' }]);
  assert.deepEqual(plain(R.deviceOptions(devices, 'audiooutput')[0]), { value: '', text: 'System default speaker' });
  const opts = R.deviceOptions(devices, 'audioinput');
  assert.deepEqual(['a2', 'gone', '', null].map((v) => R.selectedValue(opts, v)), ['a2', '', '', '']);
});

test('virtual devices by name', () => {
  const cases = [['OBS Virtual Camera', true], ['ManyCam Video Source', true], ['SnapCamera', true], ['Snap Camera', true],
    ['VB-Audio Virtual Cable', true], ['VBAudio Point', true], ['CABLE Output (VB-Audio)', true], ['Elgato Facecam', true],
    ['NVIDIA Broadcast', true], ['DroidCam Source 3', true], ['iriun webcam', true], ['Integrated Webcam', false],
    ['HD Pro Webcam C920', false], ['Fake Audio Input 1', false]];
  for (const [name, yes] of cases) assert.equal(R.isVirtual(name), yes, name);
});

test('the screen share estimate, the camera aspect and the meter', () => {
  const est = [['720', '15', '≈ 1.2 Mbps', 'Light'], ['720', '30', '≈ 2.0 Mbps', 'Light'], ['720', '60', '≈ 3.2 Mbps', 'Good'],
    ['1080', '15', '≈ 2.0 Mbps', 'Light'], ['1080', '30', '≈ 3.5 Mbps', 'Good'], ['1080', '60', '≈ 6.0 Mbps', 'Needs'],
    ['480', '60', '≈ 2.0 Mbps', 'Light']];
  for (const [res, fps, text, hint] of est) {
    const e = R.screenEstimate(res, fps);
    assert.equal(e.text, text, res + '/' + fps);
    assert.ok(e.hint.startsWith(hint), e.hint);
    assert.equal(e.bar, Math.min(100, e.mbps / 6.5 * 100));
  }
  const aspects = [[1280, 720, '16:9'], [640, 480, '4:3'], [720, 720, '1:1'], [1920, 1088, '16:9'], [2560, 1080, '2.37:1'], [0, 0, '']];
  for (const [w, h, text] of aspects) assert.equal(R.aspectText(w, h), text, w + 'x' + h);
  assert.equal(R.rmsDb(new Float32Array(128)), -60);
  assert.equal(Math.round(R.rmsDb(new Float32Array(128).fill(0.5))), -6);
  assert.equal(R.rmsDb(new Float32Array(8).fill(2)), 0);
  assert.equal(R.meterStep(-20, -10), -10, 'rises at once');
  assert.equal(R.meterStep(-20, -50), -21.2, 'falls 1.2 dB a frame');
  assert.equal(R.meterStep(-20, -20.5), -20.5);
  assert.deepEqual([-60, -59.5, -59.4, -12.4, 0].map(R.dbText), ['–∞', '–∞', '-59', '-12', '0']);
});

test('the first tab, the legacy mirror key, and what capture asks for', () => {
  const tabs = [['#screen', 'voice', 'screen'], ['#nope', 'video', 'voice'], ['', 'devices', 'devices'], ['', 'x', 'voice'], ['', null, 'voice']];
  for (const [hash, stored, want] of tabs) assert.equal(R.firstTab(hash, stored), want, hash + ' ' + stored);
  const mirror = [['0', null, '0'], ['1', null, '1'], ['yes', null, '1'], ['0', '1', null], [null, null, null]];
  for (const [legacy, current, want] of mirror) assert.equal(R.migratedMirror(legacy, current), want);
  assert.deepEqual(plain(R.micConstraints('voice', 'm1')),
    { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1, deviceId: { exact: 'm1' } });
  assert.deepEqual(plain(R.micConstraints('music', '')),
    { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 2 });
  assert.deepEqual(plain(R.camConstraints('720', '')), { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 30 } });
  assert.equal(plain(R.camConstraints('480', 'c')).width.ideal, 640);
  assert.equal(R.rescanText(1, 2, 0), 'Found 1 mics · 2 speakers · 0 cameras');
  assert.deepEqual(['granted', 'denied', 'prompt', 'weird'].map(R.permissionText), ['Allowed', 'Blocked', 'Will ask', 'Unknown']);
});
