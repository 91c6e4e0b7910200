// The players of room music, the DJ booth and karaoke. Every third-party player runs in a frame:
// the server's players' page (spoken to with window messages, checked by source and origin), or
// the provider's own embed in a sandboxed frame steered through its message protocol. No
// provider script ever runs in this page, which holds the host bridge.
import { HELLO_EVERY_MS, HELLO_TRIES, MIN_PLAYER_VERSION } from './rules.js';

// The server's origin, or '' when the base URL has none usable in a frame.
export function serverOrigin(apiBase) {
  try {
    const u = new URL(apiBase);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.origin : '';
  } catch {
    return '';
  }
}

const quietly = (fn) => {
  try {
    return fn();
  } catch {
    return undefined;
  }
};

// A frame of "/dj-player.html" with its hello handshake. `on` receives the page's events
// ("alive", "ready" with the wrapper, "time", "state", "error") and `giveUp(reason)`.
export function startFramePlayer({ origin, path, frame, aliveWaitMs = 0, on = {}, giveUp = () => {} }) {
  let ready = false;
  let alive = false;
  let stopped = false;
  let tries = 0;
  let hello = null;
  let aliveTimer = null;
  let current = 0;
  let duration = 0;

  const post = (msg) => quietly(() => frame.contentWindow && frame.contentWindow.postMessage({ type: 'dj', ...msg }, origin));
  const wrapper = {
    kind: 'frame',
    frame,
    play: () => post({ cmd: 'play' }),
    pause: () => post({ cmd: 'pause' }),
    stop: () => post({ cmd: 'stop' }),
    seek: (seconds) => {
      current = seconds;
      post({ cmd: 'seek', seconds });
    },
    setVolume: (volume) => post({ cmd: 'volume', volume }),
    mute: () => post({ cmd: 'mute' }),
    unMute: () => post({ cmd: 'unmute' }),
    load: (videoId) => {
      current = 0;
      duration = 0;
      post({ cmd: 'load', videoId });
    },
    getCurrentTime: () => current,
    getDuration: () => duration,
    destroy: () => stop(),
  };

  function stopWaiting() {
    clearInterval(hello);
    hello = null;
    clearTimeout(aliveTimer);
    aliveTimer = null;
  }
  function stop() {
    stopped = true;
    stopWaiting();
    window.removeEventListener('message', onMessage);
    frame.removeEventListener('load', onLoad);
  }
  function fail(reason) {
    if (stopped) return;
    stop();
    giveUp(reason);
  }
  function sayHello() {
    if (ready || alive || stopped) return;
    if (tries >= HELLO_TRIES) return fail('did not answer');
    tries += 1;
    post({ cmd: 'hello' });
  }
  function onLoad() {
    if (stopped || ready) return;
    clearInterval(hello);
    tries = 0;
    sayHello();
    hello = setInterval(sayHello, HELLO_EVERY_MS);
  }
  function onMessage(e) {
    if (stopped || e.source !== frame.contentWindow || e.origin !== origin) return;
    const d = e.data;
    if (!d || d.type !== 'dj-player') return;
    switch (d.event) {
      case 'alive':
        if (!aliveWaitMs || alive || ready) return;
        alive = true;
        stopWaiting();
        aliveTimer = setTimeout(() => fail('never got YouTube ready'), aliveWaitMs);
        if (on.alive) on.alive();
        return;
      case 'ready':
        if (ready) return;
        if (!(Number(d.ver) >= MIN_PLAYER_VERSION)) return fail('is too old (no volume/time support)');
        ready = true;
        stopWaiting();
        if (on.ready) on.ready(wrapper);
        return;
      case 'time':
        if (Number.isFinite(Number(d.current))) current = Number(d.current);
        if (Number.isFinite(Number(d.duration))) duration = Number(d.duration);
        if (on.time) on.time(current, duration);
        return;
      case 'state':
        if (on.state) on.state(Number(d.state));
        return;
      case 'error':
        stopWaiting();
        if (on.error) on.error(Number(d.code));
        return;
      default:
    }
  }
  window.addEventListener('message', onMessage);
  frame.addEventListener('load', onLoad);
  frame.src = origin + path;
  return wrapper;
}

// The provider's own embed in a sandboxed frame, steered with the embed's published message
// protocol ({event: "command", func, args}; state and time come back as "onStateChange" and
// "infoDelivery").
const YT_ORIGIN = 'https://www.youtube.com';
export function directEmbed({ container, videoId, muted = true, controls = false, on = {} }) {
  const q = new URLSearchParams({ autoplay: '1', enablejsapi: '1', rel: '0', origin: location.origin, controls: controls ? '1' : '0' });
  if (muted) q.set('mute', '1');
  if (controls) q.set('modestbranding', '1');
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts allow-same-origin allow-presentation');
  frame.setAttribute('allow', 'autoplay; encrypted-media; picture-in-picture; fullscreen');
  frame.setAttribute('referrerpolicy', 'strict-origin-when-cross-origin');
  frame.className = 'music-direct-embed';
  frame.src = YT_ORIGIN + '/embed/' + encodeURIComponent(videoId) + '?' + q.toString();
  container.appendChild(frame);
  let current = 0;
  let duration = 0;
  const command = (func, args = []) => quietly(() => frame.contentWindow.postMessage(JSON.stringify({ event: 'command', func, args }), YT_ORIGIN));
  const onMessage = (e) => {
    if (e.source !== frame.contentWindow || e.origin !== YT_ORIGIN || typeof e.data !== 'string') return;
    const d = quietly(() => JSON.parse(e.data));
    if (!d) return;
    if (d.event === 'onStateChange' && on.state) on.state(Number(d.info));
    else if (d.event === 'onError' && on.error) on.error(Number(d.info));
    else if (d.event === 'infoDelivery' && d.info) {
      if (Number.isFinite(Number(d.info.currentTime))) current = Number(d.info.currentTime);
      if (Number.isFinite(Number(d.info.duration))) duration = Number(d.info.duration);
      if (d.info.playerState !== undefined && on.state) on.state(Number(d.info.playerState));
    } else if (d.event === 'onReady' && on.ready) on.ready(wrapper);
  };
  window.addEventListener('message', onMessage);
  frame.addEventListener('load', () => quietly(() => frame.contentWindow.postMessage(JSON.stringify({ event: 'listening' }), YT_ORIGIN)));
  const wrapper = {
    kind: 'direct',
    frame,
    play: () => command('playVideo'),
    pause: () => command('pauseVideo'),
    stop: () => command('stopVideo'),
    seek: (s) => {
      current = s;
      command('seekTo', [s, true]);
    },
    setVolume: (v) => command('setVolume', [v]),
    mute: () => command('mute'),
    unMute: () => command('unMute'),
    load: (id) => command('loadVideoById', [id]),
    getCurrentTime: () => current,
    getDuration: () => duration,
    destroy: () => {
      window.removeEventListener('message', onMessage);
      frame.remove();
    },
  };
  return wrapper;
}

// The SoundCloud widget in a sandboxed frame, steered with the widget's message protocol.
const SC_ORIGIN = 'https://w.soundcloud.com';
export function soundCloudWidget({ container, url, autoplay, on = {} }) {
  const q = new URLSearchParams({
    url, auto_play: autoplay ? 'true' : 'false', color: '#ff5500', hide_related: 'true', show_comments: 'false',
    show_reposts: 'false', show_teaser: 'false', visual: 'false', show_user: 'true',
  });
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts allow-same-origin allow-presentation');
  frame.setAttribute('allow', 'autoplay');
  frame.className = 'music-sc-embed';
  frame.style.height = '166px';
  frame.src = SC_ORIGIN + '/player/?' + q.toString();
  container.appendChild(frame);
  const send = (method, value) => quietly(() => frame.contentWindow.postMessage(JSON.stringify(value === undefined ? { method } : { method, value }), SC_ORIGIN));
  const onMessage = (e) => {
    if (e.source !== frame.contentWindow || e.origin !== SC_ORIGIN) return;
    const d = typeof e.data === 'string' ? quietly(() => JSON.parse(e.data)) : e.data;
    if (!d || typeof d.method !== 'string') return;
    if (d.method === 'ready') {
      for (const name of ['play', 'pause', 'finish']) send('addEventListener', name);
      if (on.ready) on.ready(wrapper);
    } else if (on[d.method]) on[d.method](d.value);
  };
  window.addEventListener('message', onMessage);
  const wrapper = {
    kind: 'soundcloud',
    frame,
    play: () => send('play'),
    pause: () => send('pause'),
    next: () => send('next'),
    prev: () => send('prev'),
    seek: (s) => send('seekTo', Math.round(s * 1000)),
    setVolume: (v) => send('setVolume', v),
    mute: () => send('setVolume', 0),
    unMute: () => {},
    getCurrentTime: () => 0,
    getDuration: () => 0,
    destroy: () => {
      window.removeEventListener('message', onMessage);
      frame.remove();
    },
  };
  return wrapper;
}
