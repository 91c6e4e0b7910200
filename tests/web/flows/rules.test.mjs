// Pure rules of the flows: version order, the download status texts, the microphone reasons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compareVersions, updateFailureText, progressView, shouldAnnounce } from '../../../web/client/flows/versions.js';
import { micDeniedText } from '../../../web/client/flows/mic.js';

test('compareVersions', () => {
  const cases = [
    ['4.10', '4.9', 1],
    ['4.9', '4.10', -1],
    ['4.7', '4.7.0', 0],
    ['4.7.1', '4.7.1', 0],
    ['4.7.1', '4.8', -1],
    ['', '0', 0],
    [undefined, '0.0.1', -1],
    [null, '', 0],
    ['5', '4.99.99', 1],
    ['4.7.1-beta', '4.7.1', 0],
    ['4.x.2', '4.0.2', 0],
    ['4.7.2rc1', '4.7.10', -1],
    ['1.2.3.4', '1.2.3', 1],
    ['010.1', '10.1', 0],
  ];
  for (const [a, b, want] of cases) {
    assert.equal(compareVersions(a, b), want, `${a} vs ${b}`);
    assert.equal(compareVersions(b, a), -want || 0, `${b} vs ${a}`);
  }
});

test('update failure texts', () => {
  const cases = [
    ['Invalid update URL', 'Update failed: Invalid update URL. Please try again.'],
    ['Download failed (404 Not Found).', 'Update failed: Download failed (404 Not Found). Please try again.'],
    ['  spaced out.  ', 'Update failed: spaced out. Please try again.'],
    ['', 'Update failed: could not reach the download server. Please try again.'],
    [undefined, 'Update failed: could not reach the download server. Please try again.'],
    ['Move it to the Applications folder', 'Update failed: Move it to the Applications folder.'],
    ['Please TRY UPDATING later.', 'Update failed: Please TRY UPDATING later.'],
    ['get it from the website', 'Update failed: get it from the website.'],
    ['ends in two dots..', 'Update failed: ends in two dots.. Please try again.'],
  ];
  for (const [reason, want] of cases) assert.equal(updateFailureText(reason), want, String(reason));
});

test('progress view', () => {
  assert.deepEqual(progressView({ downloaded: 1, total: 3, percent: 33 }),
    { indeterminate: false, width: '33%', text: 'Downloading the update… 33%' });
  assert.deepEqual(progressView({ downloaded: 0, total: 10, percent: 0 }),
    { indeterminate: false, width: '0%', text: 'Downloading the update… 0%' });
  assert.deepEqual(progressView({ downloaded: 1572864, total: 0, percent: -1 }),
    { indeterminate: true, width: null, text: 'Downloading the update… (2 MB)' });
  assert.equal(progressView(null).text, 'Downloading the update… (0 MB)');
});

test('the periodic check announces a newer version once', () => {
  const cases = [
    [{ latestVersion: '4.8' }, '4.7.1', null, true],
    [{ latestVersion: '4.8' }, '4.7.1', '4.8', false],
    [{ latestVersion: '4.9' }, '4.7.1', '4.8', true],
    [{ latestVersion: '4.7.1' }, '4.7.1', null, false],
    [{}, '4.7.1', null, false],
    [null, '4.7.1', null, false],
  ];
  for (const [rec, installed, last, want] of cases) assert.equal(shouldAnnounce(rec, installed, last), want, JSON.stringify(rec) + last);
});

test('microphone failure reasons name the error', () => {
  const cases = [
    ['NotFoundError', /^No microphone was found\. Plug one in, then try again\. \(NotFoundError\)$/],
    ['OverconstrainedError', /^No microphone was found.* \(OverconstrainedError\)$/],
    ['NotReadableError', /^Your microphone is being used by another app\. .* \(NotReadableError\)$/],
    ['AbortError', /^Your microphone could not be started\. .*default input device, then try again\. \(AbortError\)$/],
    ['', /^Your microphone could not be started\. .*then try again\.$/],
  ];
  for (const [name, re] of cases) assert.match(micDeniedText(name ? { name } : {}), re, name);
});

test('a blocked microphone is explained in the platform\'s own settings', () => {
  const blocked = { name: 'NotAllowedError' };
  const cases = [
    ['windows', /^Microphone access is blocked\. Turn on "Let desktop apps access your microphone" in Windows Settings ▸ Privacy & security ▸ Microphone, then try again\. \(NotAllowedError\)$/],
    ['macos', /System Settings ▸ Privacy & Security ▸ Microphone, then try again\. \(NotAllowedError\)$/],
    ['other', /sound settings \(Settings ▸ Sound ▸ Input\).* then try again\. \(NotAllowedError\)$/],
  ];
  for (const [platform, re] of cases) assert.match(micDeniedText(blocked, platform), re, platform);
  assert.doesNotMatch(micDeniedText(blocked, 'other'), /Windows/);
});
