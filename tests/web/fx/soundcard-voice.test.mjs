// The sound card on a room's voice in Chromium against the real server: the effect sits in the
// mic owner's outgoing audio, the other user hears the voice through it and without it, and the
// Sound Card window of the same user sees the effect live on the mic.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until } from '../../lib/browser.mjs';
import { captureFile, mediaArgs, openInVoice, hears, ownerSeen } from '../voice/lib.mjs';

const CODE = 'lounge';
const fx = browserFixture({ users: ['kara', 'lino'], browserArgs: mediaArgs(captureFile('tone')) });
const id = (name) => Number(fx.login(name).user.id);

test('the room hears the mic through the effect, and the sound card sees it live', { skip: fx.skip, timeout: 120000 }, async () => {
  const kara = await openInVoice(fx, fx.login('kara'), CODE);
  const lino = await openInVoice(fx, fx.login('lino'), CODE);
  // Without the server's entitlement the sound card is locked; granted here as the tier rules would.
  assert.equal(await kara.page.evaluate(() => window.SoundCard.locked()), true);
  await kara.page.evaluate(() => { window.SoundCard.setAccess(true, false); window.SoundCard.scene('karaoke'); });
  const chain = () => kara.page.evaluate((c) => {
    const v = window.getActiveVoice(c);
    return v.soundCardChain ? { built: v.soundCardChain.built, active: window.SoundCard.active() } : null;
  }, CODE);
  assert.deepEqual(await chain(), { built: true, active: true });

  await kara.page.click('#room-float-sb-lock-' + CODE);
  await ownerSeen(lino.page, CODE, id('kara'));
  await hears(lino.page, CODE, id('kara'));
  await until(kara.page, () => window.SoundCard.live() && Date.now() - Number(localStorage.getItem('lumet_sc_live')) < 5000,
    undefined, { timeout: 8000 });

  // The Sound Card window of the same user says so, and opens no preview of its own.
  const card = await kara.context.newPage();
  await card.goto(fx.site.origin + '/sound-card.html');
  await until(card, () => document.getElementById('scw-status').textContent === '🎙️ Live on your mic — sing to hear it');
  // Off again, the voice goes out dry and is still heard.
  await card.click('#scw-power');
  await until(kara.page, () => !window.SoundCard.active());
  await hears(lino.page, CODE, id('kara'));
});
