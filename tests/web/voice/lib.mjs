// Shared pieces of the voice tests: capture files made with sox, the Chromium switches that
// feed them to the page as its microphone, and room pop-outs in voice.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until } from '../lib/harness.mjs';
import { openRoomPopout, roomShown } from '../rooms/lib.mjs';

export { openRoomPopout, roomShown };

// A WAV file the fake microphone plays in a loop: a steady tone, or silence.
export function captureFile(kind = 'tone') {
  const dir = mkdtempSync(join(tmpdir(), 'zc-voice-'));
  const file = join(dir, kind + '.wav');
  const synth = kind === 'silence' ? ['trim', '0', '20'] : ['synth', '20', 'sine', '440', 'gain', '-3'];
  execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', file, ...synth]);
  return file;
}

export const mediaArgs = (file) => ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
  '--use-file-for-fake-audio-capture=' + file, '--disable-features=WebRtcHideLocalIpsWithMdns',
  '--autoplay-policy=no-user-gesture-required'];

// A room pop-out of `code` signed in as `login`, shown and in the room's voice.
export async function openInVoice(fx, login, code) {
  const w = await openRoomPopout(fx.browser, fx.site, fx.srv, login, code, { viewport: { width: 1000, height: 700 }, design: 'stage' });
  fx.pages.push(w);
  await roomShown(w.page, code);
  await inVoice(w.page, code);
  return w;
}

export const inVoice = (page, code) => until(page, (c) => !!(window.getActiveVoice && window.getActiveVoice(c)), code, { timeout: 15000 });

// The level (0..100) the page receives from a user's microphone over the network.
export const received = (page, code, uid) => page.evaluate(([c, u]) => {
  const v = window.getActiveVoice(c);
  return v ? v.receivedLevelOf(u) : -1;
}, [code, uid]);

// Waits until the page receives a user's microphone above `level`.
export const hears = (page, code, uid, level = 20) => until(page, ([c, u, l]) => {
  const v = window.getActiveVoice(c);
  return !!v && v.receivedLevelOf(u) > l && v.mayHear(u);
}, [code, uid, level], { timeout: 20000 });

export const ownerSeen = (page, code, uid) => until(page, ([c, u]) => {
  const v = window.getActiveVoice(c);
  return !!v && v.micOwnerId === u;
}, [code, uid], { timeout: 15000 });

export const buttonText = (page, id) => page.textContent('#' + id);
