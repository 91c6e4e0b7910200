// Promotional banners above the room lists: fetched from the server, drawn into a strip before
// every room list, redrawn when a banner starts or ends. Publishes window.ZorvRoomBanners.
(function () {
  'use strict';
  if (window.ZorvRoomBanners) return;

  const THEMES = {
    studio: { label: 'Studio (pink → purple)', colors: ['#ff4d8d', '#b44dff', '#7c5cff'], ink: '#7c2bd9', badge: '#c2187a' },
    ocean: { label: 'Ocean', colors: ['#0ea5e9', '#2563eb', '#4f46e5'], ink: '#1d4ed8', badge: '#1d4ed8' },
    sunset: { label: 'Sunset', colors: ['#f97316', '#ef4444', '#db2777'], ink: '#c2410c', badge: '#c2410c' },
    emerald: { label: 'Emerald', colors: ['#10b981', '#059669', '#0d9488'], ink: '#047857', badge: '#047857' },
    gold: { label: 'Gold', colors: ['#f59e0b', '#d97706', '#b45309'], ink: '#92400e', badge: '#92400e' },
    midnight: { label: 'Midnight', colors: ['#475569', '#1e293b', '#0f172a'], ink: '#1e293b', badge: '#1e293b' },
  };
  const ICONS = {
    mic: '\u{1F3A4}', star: '\u2B50', gift: '\u{1F381}', calendar: '\u{1F4C5}', music: '\u{1F3B5}', megaphone: '\u{1F4E3}',
    trophy: '\u{1F3C6}', sparkles: '\u2728', video: '\u{1F3AC}', heart: '\u2764\uFE0F',
  };
  const ACTIONS = new Set(['studio', 'whatsnew', 'url']);
  const MAX_TIMER_MS = 2147483000;
  const STRIP = 'zc-promo-banners';
  const TARGETS = '.room-list-tabs, .room-browser-split';

  const { escapeHtml: esc, hex6Color: hex6, isServerPath, safeHttpUrl } = window.ZorvChecks;

  let opts = {};
  let banners = [];
  let inFlight = null;
  let lastAdmin = null;
  let boundSocket = null;
  let timer = null;
  let html = '';
  let started = false;

  const apiBase = () => String((typeof opts.apiBase === 'function' ? opts.apiBase() : opts.apiBase) || '');
  const isAdmin = () => !!(typeof opts.isAdmin === 'function' && opts.isAdmin());

  function timeOf(v) {
    if (v === null || v === undefined || v === '') return null;
    const t = typeof v === 'number' ? v : Date.parse(v);
    return Number.isFinite(t) ? t : null;
  }

  function inForce(b, now) {
    const s = timeOf(b.startsAt);
    const e = timeOf(b.endsAt);
    return (s === null || s <= now) && (e === null || e > now);
  }

  function colorsOf(b) {
    const list = Array.isArray(b.colors) ? b.colors.map(hex6) : [];
    if (list.some(Boolean)) {
      const base = THEMES.studio.colors;
      const c = [0, 1, 2].map((i) => list[i] || base[i]);
      return { c, ink: c[2], badge: c[2] };
    }
    const t = THEMES[b.theme] || THEMES.studio;
    return { c: t.colors, ink: t.ink, badge: t.badge };
  }

  function iconOf(b) {
    if (!b.icon) return '\u2605';
    return ICONS[b.icon] || esc(b.icon);
  }

  function bannerHtml(b) {
    if (!b || typeof b !== 'object') return '';
    const { c, ink, badge } = colorsOf(b);
    const style = '--zsb-c1:' + c[0] + ';--zsb-c2:' + c[1] + ';--zsb-c3:' + c[2] + ';--zsb-ink:' + ink + ';--zsb-badge:' + badge;
    const actionable = ACTIONS.has(b.action);
    const sub = b.subtitle ? String(b.subtitle) : '';
    const short = b.subtitleShort ? String(b.subtitleShort) : sub;
    const inner = '<span class="zsb-icon">' + iconOf(b) + '</span><span class="zsb-text"><span class="zsb-title">' + esc(b.title) +
      (b.badge ? '<span class="zsb-badge">' + esc(b.badge) + '</span>' : '') + '</span>' +
      (sub || short ? '<span class="zsb-sub"><span class="zsb-sub-long">' + esc(sub) + '</span><span class="zsb-sub-short">' +
        esc(short) + '</span></span>' : '') + '</span>' +
      (b.eq ? '<span class="zsb-eq" aria-hidden="true"><i></i><i></i><i></i></span>' : '') +
      '<span class="zsb-cta">' + (b.ctaLabel ? esc(b.ctaLabel) + ' ' : '') + '\u2192</span>';
    const id = esc(b.id);
    if (actionable) return '<button type="button" class="zsb-banner" data-banner-id="' + id + '" style="' + style + '">' + inner + '</button>';
    return '<div class="zsb-banner is-static" data-banner-id="' + id + '" style="' + style + '">' + inner + '</div>';
  }

  function stripHtml(now) {
    const shown = banners.filter((b) => b && inForce(b, now));
    let h = shown.map(bannerHtml).join('');
    if (isAdmin()) {
      h += '<button type="button" class="zsb-manage" title="Add, edit, hide or remove these banners">' +
        (shown.length ? 'Manage banners' : 'Add a banner') + '</button>';
    }
    return h;
  }

  function scheduleNext(now) {
    clearTimeout(timer);
    timer = null;
    let next = null;
    for (const b of banners) {
      for (const t of [timeOf(b && b.startsAt), timeOf(b && b.endsAt)]) {
        if (t !== null && t > now && (next === null || t < next)) next = t;
      }
    }
    if (next === null) return;
    timer = setTimeout(draw, Math.min(next - now + 500, MAX_TIMER_MS));
  }

  function fillStrip(strip) {
    if (strip.innerHTML !== html) strip.innerHTML = html;
    strip.hidden = !html;
  }

  function draw() {
    const now = Date.now();
    html = stripHtml(now);
    for (const strip of document.querySelectorAll('.' + STRIP)) fillStrip(strip);
    scheduleNext(now);
  }

  // A strip before every room list that has none right before it.
  function place() {
    for (const target of document.querySelectorAll(TARGETS)) {
      const prev = target.previousElementSibling;
      if (prev && prev.classList.contains(STRIP)) continue;
      const strip = document.createElement('div');
      strip.className = STRIP;
      const cs = getComputedStyle(target);
      strip.style.marginLeft = cs.marginLeft;
      strip.style.marginRight = cs.marginRight;
      target.before(strip);
      fillStrip(strip);
    }
  }

  let frameQueued = false;
  function watchPage() {
    const obs = new MutationObserver(() => {
      if (frameQueued) return;
      frameQueued = true;
      requestAnimationFrame(() => {
        frameQueued = false;
        place();
      });
    });
    obs.observe(document.body, { childList: true, subtree: true });
  }

  function refresh() {
    if (inFlight) return inFlight;
    const base = apiBase();
    const token = typeof opts.getToken === 'function' ? opts.getToken() : null;
    const headers = token ? { Authorization: 'Bearer ' + token } : {};
    inFlight = fetch(base + '/api/room-banners', { headers, cache: 'no-store' })
      .then(async (r) => {
        if (!r.ok) return;
        const body = await r.json();
        if (body && Array.isArray(body.banners)) {
          banners = body.banners.filter((b) => b && typeof b === 'object');
          draw();
        }
      })
      .catch(() => { /* the previous banners stay */ })
      .finally(() => { inFlight = null; });
    return inFlight;
  }

  function bindSocket() {
    const s = typeof opts.getSocket === 'function' ? opts.getSocket() : null;
    if (!s || s === boundSocket || typeof s.on !== 'function') return;
    boundSocket = s;
    s.on('room-banners-updated', refresh);
    s.on('connect', refresh);
  }

  function poll(round) {
    bindSocket();
    const admin = isAdmin();
    if (admin !== lastAdmin) {
      lastAdmin = admin;
      draw();
    }
    if (round >= 240) return;
    setTimeout(() => poll(round + 1), round < 40 ? 500 : 5000);
  }

  function resolveTarget(url) {
    const u = String(url || '').trim();
    if (isServerPath(u)) return (apiBase() || location.origin) + u;
    return safeHttpUrl(u);
  }

  function onClick(e) {
    const manage = e.target.closest('.zsb-manage');
    if (manage) {
      if (typeof opts.openManager === 'function') opts.openManager();
      return;
    }
    const el = e.target.closest('.zsb-banner[data-banner-id]');
    if (!el || el.classList.contains('is-static')) return;
    const b = banners.find((x) => String(x.id) === el.dataset.bannerId);
    if (!b) return;
    if (b.action === 'studio') {
      if (typeof opts.openStudio === 'function') opts.openStudio();
    } else if (b.action === 'whatsnew') {
      if (window.ZorvWhatsNew && typeof window.ZorvWhatsNew.open === 'function') window.ZorvWhatsNew.open('latest');
    } else if (b.action === 'url' && b.url) {
      const target = resolveTarget(b.url);
      if (!target) return;
      if (typeof opts.openUrl === 'function') opts.openUrl(target);
      else window.open(target, '_blank', 'noopener');
    }
  }

  function init(options) {
    opts = Object.assign({}, opts, options || {});
    if (started) {
      bindSocket();
      return refresh();
    }
    started = true;
    document.addEventListener('click', onClick);
    place();
    watchPage();
    poll(0);
    return refresh();
  }

  window.ZorvRoomBanners = { init, refresh, bannerHtml, THEMES, ICONS };
})();
