// What's New: the server's release notes and announcements, the unread count on the triggers,
// the alert for newly published items and the view (a dialog, or the What's New window).
(function () {
  'use strict';

  const TYPES = [['new', 'New'], ['security', 'Security'], ['improved', 'Improved'], ['fixed', 'Fixed'], ['removed', 'Removed']];
  const TYPE_LABEL = Object.fromEntries(TYPES);
  const typeOf = (t) => (TYPE_LABEL[t] ? t : 'improved');
  const typeRank = (t) => TYPES.findIndex(([k]) => k === typeOf(t));
  const SEEN_KEY = 'zwn_seen';
  const SKIP_TRIGGER_CLICK = new Set(['home-dock-whatsnew']); // the home screen opens its window itself

  const opts = {
    apiBase: () => '', getToken: () => null, getSocket: () => null, openWindow: null, canManage: () => false,
    openManager: null, platform: 'desktop', autoShow: true, delay: 1200, onUnreadChange: null,
  };
  let state = null;
  let loading = null;
  let unread = 0;
  let dialog = null; // {root, view}
  let alertEl = null;
  let alertTimer = null;
  let watchedSocket = null;
  let watchTimer = null;
  let generation = 0;

  const { escapeHtml: esc, isServerPath, safeHttpUrl: safeUrl } = window.ZorvChecks;
  const call = (f, ...a) => (typeof f === 'function' ? f(...a) : f);

  function absImage(base, src) {
    if (!src) return null;
    if (isServerPath(src)) return (base || '') + src.trim();
    return safeUrl(src);
  }

  // Bodies: escape first, then lists, paragraphs and inline marks.
  function inline(text) {
    let s = esc(text);
    const links = [];
    const keep = (html) => '\u0000' + (links.push(html) - 1) + '\u0000';
    s = s.replace(/`([^`]+)`/g, (_, c) => keep('<code>' + c + '</code>'));
    s = s.replace(/\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)/g, (_, label, url) =>
      keep('<a href="' + url + '" class="zwn-link" target="_blank" rel="noopener">' + label + '</a>'));
    s = s.replace(/\bhttps?:\/\/[^\s<]+/g, (m) => {
      const trail = (m.match(/[.,:;!?)\]]+$/) || [''])[0];
      const url = trail ? m.slice(0, -trail.length) : m;
      return keep('<a href="' + url + '" class="zwn-link" target="_blank" rel="noopener">' + url.replace(/^https?:\/\//i, '') + '</a>') + trail;
    });
    s = s.replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>').replace(/\*([^*]+)\*/g, '<em>$1</em>');
    return s.replace(/\u0000(\d+)\u0000/g, (_, i) => links[Number(i)]);
  }

  function formatBody(text) {
    const out = [];
    let para = [];
    let list = [];
    const flushPara = () => { if (para.length) out.push('<p>' + para.map(inline).join('<br>') + '</p>'); para = []; };
    const flushList = () => { if (list.length) out.push('<ul>' + list.map((l) => '<li>' + inline(l) + '</li>').join('') + '</ul>'); list = []; };
    for (const line of String(text || '').split(/\r?\n/)) {
      const m = line.match(/^\s*[-*•] (.*)$/);
      if (m) { flushPara(); list.push(m[1]); } else if (!line.trim()) { flushPara(); flushList(); } else { flushList(); para.push(line); }
    }
    flushPara();
    flushList();
    return out.join('');
  }

  const fmtDate = (ms) => new Date(ms).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
  function relTime(ms) {
    const t = typeof ms === 'number' ? ms : Date.parse(ms);
    if (!Number.isFinite(t)) return '';
    const secs = (t - Date.now()) / 1000;
    const units = [['year', 31536000], ['month', 2592000], ['week', 604800], ['day', 86400], ['hour', 3600], ['minute', 60]];
    try {
      const rtf = new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' });
      for (const [u, n] of units) if (Math.abs(secs) >= n) return rtf.format(Math.round(secs / n), u);
      return rtf.format(0, 'minute');
    } catch {
      return fmtDate(t);
    }
  }
  const versionLabel = (r) => (r && r.version ? 'v' + r.version : (r && r.title) || 'Update');
  const titleHasVersion = (r) => r.version && String(r.title || '').includes(r.version);
  function compareVersions(a, b) {
    const pa = String(a || '').split(/[.\-+]/), pb = String(b || '').split(/[.\-+]/);
    for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
      const x = parseInt(pa[i], 10) || 0, y = parseInt(pb[i], 10) || 0;
      if (x !== y) return x - y;
    }
    return 0;
  }

  // --- state and the unread count ---
  function authHeaders() {
    const t = call(opts.getToken);
    return t ? { Authorization: 'Bearer ' + t } : null;
  }

  function load(o = opts) {
    if (loading) return loading;
    const headers = o.getToken === opts.getToken ? authHeaders() : (call(o.getToken) ? { Authorization: 'Bearer ' + call(o.getToken) } : null);
    if (!headers) return Promise.reject(new Error('not signed in'));
    const gen = generation;
    loading = fetch(call(o.apiBase) + '/api/announcements?platform=' + encodeURIComponent(o.platform || 'desktop'), { headers })
      .then((r) => { if (!r.ok) throw new Error('HTTP ' + r.status); return r.json(); })
      .then((answer) => {
        if (gen !== generation) throw new Error('reset');
        state = answer;
        publishUnread();
        return answer;
      })
      .finally(() => { loading = null; });
    return loading;
  }

  function publishUnread() {
    unread = state && Array.isArray(state.unseenIds) ? state.unseenIds.length : 0;
    document.querySelectorAll('[data-whats-new-trigger]').forEach((el) => {
      if (!el.dataset.zwnLabel) el.dataset.zwnLabel = el.getAttribute('title') || "What's New";
      el.setAttribute('data-unread', String(unread));
      el.setAttribute('aria-label', el.dataset.zwnLabel + (unread ? ' (' + unread + ' unread)' : ''));
    });
    if (typeof opts.onUnreadChange === 'function') { try { opts.onUnreadChange(unread); } catch { /* caller's fault */ } }
  }

  // Reports the answer shown as seen; the other windows reload on the storage event.
  function markSeen(view) {
    const st = view ? view.state : state;
    if (!st || !Array.isArray(st.unseenIds) || !st.unseenIds.length) return Promise.resolve(false);
    const o = view ? view.opts : opts;
    const t = call(o.getToken);
    if (!t) return Promise.resolve(false);
    return fetch(call(o.apiBase) + '/api/announcements/seen', {
      method: 'POST', headers: { Authorization: 'Bearer ' + t, 'Content-Type': 'application/json' },
      body: JSON.stringify({ until: st.serverTime }),
    }).then((r) => {
      if (!r.ok) return false;
      for (const s of new Set([st, state])) {
        if (s && s.serverTime === st.serverTime) { s.unseenIds = []; s.recap = null; }
      }
      if (state && state.serverTime === st.serverTime) publishUnread();
      try { localStorage.setItem(SEEN_KEY, String(Date.now())); } catch { /* storage unavailable */ }
      return true;
    }).catch(() => false);
  }

  // --- the view ---
  function pills(changes) {
    const counts = {};
    for (const c of changes || []) counts[typeOf(c.type)] = (counts[typeOf(c.type)] || 0) + 1;
    return TYPES.filter(([k]) => counts[k]).map(([k, l]) => '<span class="zwn-pill zwn-pill-' + k + '">' + counts[k] + ' ' + l + '</span>').join('');
  }
  function recapPills(counts) {
    return TYPES.filter(([k]) => counts && counts[k]).map(([k, l]) => '<span class="zwn-pill zwn-pill-' + k + '">' + counts[k] + ' ' + l + '</span>').join('');
  }

  function changeItem(c, { tagVersion, search }) {
    let text = inline(c.text);
    if (search) {
      const re = new RegExp('(' + search.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + ')(?![^<]*>)', 'gi');
      text = text.replace(re, '<mark class="zwn-mark">$1</mark>');
    }
    return '<li class="zwn-change"><span class="zwn-pill zwn-pill-' + typeOf(c.type) + '">' + TYPE_LABEL[typeOf(c.type)] + '</span> ' +
      '<span class="zwn-change-text">' + text + '</span>' +
      (tagVersion && c.version ? ' <span class="zwn-vtag">v' + esc(c.version) + '</span>' : '') +
      (c.highlight ? ' <span class="zwn-star" title="Highlight">★</span>' : '') + '</li>';
  }

  function groupsHtml(changes, { open = 3, tagVersion = false, search = '' } = {}) {
    const byArea = new Map();
    for (const c of changes) {
      const a = c.area || 'General';
      if (!byArea.has(a)) byArea.set(a, []);
      byArea.get(a).push(c);
    }
    const areas = [...byArea.entries()].sort((x, y) => y[1].length - x[1].length);
    return areas.map(([area, list], i) => {
      const sorted = [...list].sort((a, b) => typeRank(a.type) - typeRank(b.type));
      const dots = TYPES.filter(([k]) => sorted.some((c) => typeOf(c.type) === k)).map(([k, l]) =>
        '<span class="zwn-dot zwn-dot-' + k + '" title="' + sorted.filter((c) => typeOf(c.type) === k).length + ' ' + l + '"></span>').join('');
      return '<details class="zwn-group"' + (i < open ? ' open' : '') + '><summary>' + esc(area) + ' ' + dots + '</summary><ul>' +
        sorted.map((c) => changeItem(c, { tagVersion, search })).join('') + '</ul></details>';
    }).join('');
  }

  function announcementHtml(a, v) {
    const img = absImage(call(v.opts.apiBase), a.image);
    const unseen = v.unseen.has(a.id);
    return '<article class="zwn-ann zwn-ann-' + esc(a.priority || 'normal') + '"><h4>' + esc(a.title) +
      (unseen ? ' <span class="zwn-badge zwn-new">New</span>' : '') + (a.pinned ? ' <span class="zwn-badge">Pinned</span>' : '') +
      (a.priority === 'critical' ? ' <span class="zwn-badge zwn-critical">Action needed</span>' : a.priority === 'important' ? ' <span class="zwn-badge">Important</span>' : '') +
      '</h4><div class="zwn-time">' + esc(relTime(a.publishedAt)) + (a.expiresAt ? ' · until ' + esc(fmtDate(a.expiresAt)) : '') + '</div>' +
      (img ? '<img class="zwn-img" alt="" src="' + esc(img) + '">' : '') + '<div class="zwn-body">' + formatBody(a.body) + '</div></article>';
  }

  const releasesOf = (st) => (st.items || []).filter((i) => i.kind === 'release');
  const announcementsOf = (st) => (st.items || []).filter((i) => i.kind === 'announcement')
    .sort((a, b) => (b.pinned - a.pinned) || (b.publishedAt - a.publishedAt));

  function headerHtml(v) {
    const st = v.state;
    let h = '<div class="zwn-eyebrow">What\'s new' + (v.unseen.size ? ' · ' + v.unseen.size + ' unread' : '') + '</div>';
    const latest = st.latestRelease;
    if (v.tab === 'latest' && st.recap && st.recap.releases > 1) {
      h += '<h2 class="zwn-title">You\'re now on ' + esc(latest ? versionLabel(latest) : 'the latest') + '</h2>' +
        '<div class="zwn-sub">' + esc(st.recap.releases) + ' updates since your last visit</div>' +
        (latest ? '<div class="zwn-time">Latest released ' + esc(relTime(latest.publishedAt)) + '</div>' : '') +
        '<div class="zwn-pills">' + recapPills(st.recap.counts) + '</div>';
    } else if (latest) {
      h += '<h2 class="zwn-title">What\'s new in ' + esc(versionLabel(latest)) + '</h2>' +
        (!titleHasVersion(latest) && latest.version ? '<div class="zwn-sub">' + esc(latest.title) + '</div>' : '') +
        '<div class="zwn-time">Released ' + esc(fmtDate(latest.publishedAt)) + ' · ' + esc(relTime(latest.publishedAt)) + '</div>' +
        '<div class="zwn-pills">' + pills(latest.changes) + '</div>';
    } else {
      const first = (st.items || [])[0];
      h += '<h2 class="zwn-title">' + esc(first ? first.title : "What's new") + '</h2>' +
        (first ? '<div class="zwn-time">' + esc(relTime(first.publishedAt)) + '</div>' : '');
    }
    return h;
  }

  function latestHtml(v) {
    const st = v.state;
    let h = '';
    const anns = announcementsOf(st).filter((a) => v.unseen.has(a.id) || v.fresh.has(a.id));
    if (anns.length) h += '<h3 class="zwn-h">Announcements</h3>' + anns.map((a) => announcementHtml(a, v)).join('');
    const r = st.latestRelease;
    if (st.recap && st.recap.releases > 1) {
      h += '<section class="zwn-recap"><h3 class="zwn-h">Catch-up recap</h3><p>Here\'s what changed while you were away</p><p>' + esc(st.recap.text) + '</p>';
      if ((st.recap.highlights || []).length) h += '<h4>Top highlights</h4><ul>' + st.recap.highlights.map((c) => changeItem(c, { tagVersion: true })).join('') + '</ul>';
      const all = (st.recap.groups || []).flatMap((g) => (g.changes || []).map((c) => ({ ...c, area: c.area || g.area })));
      h += '<h4>All changes by area</h4>' + groupsHtml(all, { open: 2, tagVersion: true }) + '</section>';
    } else if (r) {
      const changes = r.changes || [];
      if (anns.length) h += '<h3 class="zwn-h">' + esc(versionLabel(r)) + '</h3>';
      const img = absImage(call(v.opts.apiBase), r.image);
      const summary = r.summary || r.autoSummary;
      if (!summary && !r.body && !img && !changes.length) return h + '<p class="zwn-empty">Details for this update are coming soon.</p>';
      if (summary) h += '<p class="zwn-summary">' + esc(summary) + '</p>';
      if (r.body) h += '<div class="zwn-body">' + formatBody(r.body) + '</div>';
      if (img) h += '<img class="zwn-img" alt="" src="' + esc(img) + '">';
      if (changes.length > 2) {
        let hl = changes.filter((c) => c.highlight || c.image).slice(0, 4);
        if (!hl.length && st.recap && st.recap.releases === 1) hl = (st.recap.highlights || []).slice(0, 4);
        if (hl.length) h += '<h4>Highlights</h4><ul>' + hl.map((c) => changeItem(c, {})).join('') + '</ul>';
      }
      if (changes.length) h += '<h4>Everything in this update</h4>' + groupsHtml(changes);
    } else if (!anns.length) {
      h += '<p class="zwn-empty">You\'re all caught up.</p>';
    }
    return h;
  }

  function announcementsHtml(v) {
    const list = announcementsOf(v.state);
    return list.length ? list.map((a) => announcementHtml(a, v)).join('') : '<p class="zwn-empty">No announcements right now.</p>';
  }

  function historyHtml(v) {
    const q = v.search.trim().toLowerCase();
    const type = v.typeFilter;
    const filtering = !!(q || type);
    const releases = releasesOf(v.state).sort((a, b) => compareVersions(b.version, a.version));
    const newest = releases[0];
    let h = '<div class="zwn-filter"><input type="search" class="zwn-search" placeholder="Search all updates…" value="' + esc(v.search) + '">' +
      [['', 'All'], ['new', 'New'], ['improved', 'Improved'], ['fixed', 'Fixed'], ['security', 'Security']].map(([k, l]) =>
        '<button type="button" class="zwn-chip' + (type === k ? ' zwn-on' : '') + '" data-zwn-type="' + k + '">' + l + '</button>').join('') + '</div>';
    const shown = [];
    for (const r of releases) {
      const byVersion = q && String(r.version || '').toLowerCase().startsWith(q);
      const changes = (r.changes || []).filter((c) => (!type || typeOf(c.type) === type) &&
        (!q || byVersion || String(c.text || '').toLowerCase().includes(q) || String(c.area || '').toLowerCase().includes(q)));
      if (filtering && !changes.length) continue;
      shown.push('<details class="zwn-release"' + (filtering ? ' open' : '') + '><summary><strong>' + esc(versionLabel(r)) + '</strong>' +
        (r === newest ? ' <span class="zwn-badge">Latest</span>' : '') + (v.unseen.has(r.id) ? ' <span class="zwn-badge zwn-new">New</span>' : '') +
        (!titleHasVersion(r) && r.version ? ' ' + esc(r.title) : '') + ' <span class="zwn-time">' + esc(fmtDate(r.publishedAt)) + '</span>' +
        (r.summary ? '<div class="zwn-summary">' + esc(r.summary) + '</div>' : '') + '<span class="zwn-pills">' + pills(r.changes) + '</span></summary>' +
        groupsHtml(filtering ? changes : (r.changes || []), { search: byVersion ? '' : q }) + '</details>');
    }
    if (!shown.length) h += '<p class="zwn-empty">' + (filtering ? 'No changes match your filter.' : 'No release history yet.') + '</p>';
    return h + shown.join('');
  }

  const TABS = [['latest', 'Latest'], ['announcements', 'Announcements'], ['history', 'History']];

  function render(v) {
    const root = v.root;
    if (v.error) { root.innerHTML = '<div class="zwn-status">Couldn\'t load updates. Check your connection and try again.</div>'; return; }
    if (!v.state) { root.innerHTML = '<div class="zwn-status">Loading…</div>'; return; }
    const unseenAnns = announcementsOf(v.state).filter((a) => v.unseen.has(a.id)).length;
    const manage = call(v.opts.canManage) ? '<button type="button" class="zwn-btn zwn-manage" title="Manage What\'s New">Manage</button>' : '';
    const body = v.tab === 'history' ? historyHtml(v) : v.tab === 'announcements' ? announcementsHtml(v) : latestHtml(v);
    root.innerHTML = '<header class="zwn-head"><div class="zwn-head-text">' + headerHtml(v) + '</div><div class="zwn-head-btns">' + manage +
      (v.windowMode ? '<button type="button" class="zwn-btn zwn-min" title="Minimise">–</button>' : '') +
      '<button type="button" class="zwn-btn zwn-close" title="Close">×</button></div></header>' +
      '<nav class="zwn-tabs" role="tablist">' + TABS.map(([k, l]) => '<button type="button" role="tab" class="zwn-tab' + (v.tab === k ? ' zwn-on' : '') +
        '" data-zwn-tab="' + k + '" aria-selected="' + (v.tab === k) + '">' + l +
        (k === 'announcements' && unseenAnns ? ' <span class="zwn-count">' + unseenAnns + '</span>' : '') + '</button>').join('') + '</nav>' +
      '<div class="zwn-content">' + body + '</div>' +
      '<footer class="zwn-foot">' + (v.tab !== 'history' ? '<button type="button" class="zwn-btn zwn-to-history">History</button>' : '') +
      '<button type="button" class="zwn-btn zwn-primary zwn-got-it">Got it</button></footer>';
  }

  function defaultTab(st) {
    return releasesOf(st).length || !(st.items || []).length ? 'latest' : 'announcements';
  }

  function setState(v, st) {
    v.state = st;
    v.error = false;
    v.unseen = new Set(st.unseenIds || []);
    v.fresh = new Set(st.freshIds || []);
    if (!v.tab || !TABS.some(([k]) => k === v.tab)) v.tab = defaultTab(st);
  }

  function makeView(root, o, tab, windowMode) {
    const v = { root, opts: o, tab: tab || null, search: '', typeFilter: '', state: null, error: false, unseen: new Set(), fresh: new Set(), windowMode };
    root.classList.add('zwn-view');
    root.addEventListener('click', (e) => {
      const t = e.target.closest('button, a, summary');
      if (!t) return;
      if (t.matches('a.zwn-link')) {
        e.preventDefault();
        const url = safeUrl(t.getAttribute('href'));
        if (url) (typeof window.openExternal === 'function' ? window.openExternal(url) : window.open(url, '_blank', 'noopener'));
      } else if (t.dataset.zwnTab) { v.tab = t.dataset.zwnTab; render(v); root.querySelector('.zwn-tab.zwn-on')?.focus(); }
      else if (t.dataset.zwnType !== undefined && t.classList.contains('zwn-chip')) { v.typeFilter = t.dataset.zwnType; render(v); }
      else if (t.classList.contains('zwn-to-history')) { v.tab = 'history'; render(v); }
      else if (t.classList.contains('zwn-got-it') || t.classList.contains('zwn-close')) v.close();
      else if (t.classList.contains('zwn-min')) call(o.onMinimize);
      else if (t.classList.contains('zwn-manage')) call(o.openManager);
    });
    root.addEventListener('input', (e) => {
      if (!e.target.classList.contains('zwn-search')) return;
      v.search = e.target.value;
      const pos = e.target.selectionStart;
      render(v);
      const input = root.querySelector('.zwn-search');
      input.focus();
      try { input.setSelectionRange(pos, pos); } catch { /* not a text field */ }
    });
    root.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') { e.preventDefault(); v.close(); return; }
      if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && e.target.classList.contains('zwn-tab')) {
        const i = TABS.findIndex(([k]) => k === v.tab);
        v.tab = TABS[(i + (e.key === 'ArrowRight' ? 1 : TABS.length - 1)) % TABS.length][0];
        render(v);
        root.querySelector('.zwn-tab.zwn-on')?.focus();
      }
    });
    render(v);
    return v;
  }

  // --- dialog (pages without host windows) ---
  function openDialog(tab) {
    if (dialog) { dialog.view.tab = tab || dialog.view.tab; render(dialog.view); return; }
    const overlay = document.createElement('div');
    overlay.className = 'zwn-overlay';
    overlay.id = 'zwn-dialog';
    const z = typeof window.getMaxFloatModalZ === 'function' ? window.getMaxFloatModalZ() + 1 : 10000;
    overlay.style.zIndex = String(z);
    const box = document.createElement('div');
    box.className = 'zwn-dialog';
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-label', "What's New");
    box.tabIndex = -1;
    overlay.appendChild(box);
    document.body.appendChild(overlay);
    const v = makeView(box, opts, tab, false);
    v.close = () => {
      if (dialog !== d) return;
      dialog = null;
      overlay.remove();
      markSeen();
    };
    const d = { root: overlay, view: v };
    dialog = d;
    if (state) { setState(v, state); if (tab) v.tab = tab; render(v); box.focus(); }
    load().then((st) => { if (dialog === d) { setState(v, st); render(v); box.focus(); } })
      .catch(() => { if (dialog === d && !v.state) { v.error = true; render(v); } });
  }

  function removeAlert() {
    clearTimeout(alertTimer);
    if (alertEl) alertEl.remove();
    alertEl = null;
  }

  function open(tab) {
    if (typeof opts.openWindow === 'function') {
      removeAlert();
      return opts.openWindow(tab);
    }
    removeAlert();
    openDialog(tab);
  }

  function showAlert(item) {
    removeAlert();
    const isAnn = item.kind === 'announcement';
    const text = isAnn ? 'New announcement — ' + (item.title || '')
      : 'New update' + (item.version ? ' · v' + item.version : '') + (item.title && !(item.version && item.title.includes(item.version)) ? ' — ' + item.title : '');
    alertEl = document.createElement('div');
    alertEl.className = 'zwn-alert';
    alertEl.setAttribute('role', 'status');
    alertEl.innerHTML = '<span class="zwn-alert-text">' + esc(text) + '</span><button type="button" class="zwn-btn zwn-primary zwn-alert-open">See what\'s new</button>';
    alertEl.querySelector('button').addEventListener('click', () => open(isAnn ? 'announcements' : 'latest'));
    document.body.appendChild(alertEl);
    alertTimer = setTimeout(removeAlert, 12000);
  }

  function onPublished(p) {
    if (!p || typeof p !== 'object') return;
    const platforms = String(p.platforms || 'all');
    if (platforms !== 'all' && !platforms.split(',').map((s) => s.trim()).includes(opts.platform)) return;
    load().then(() => {
      if (dialog) { setState(dialog.view, state); render(dialog.view); return; }
      if (p.priority === 'critical') open(p.kind === 'announcement' ? 'announcements' : 'latest');
      else showAlert(p);
    }).catch(() => {});
  }

  function watchSocket() {
    let s = null;
    try { s = call(opts.getSocket); } catch { s = null; }
    if (s === watchedSocket) return;
    if (watchedSocket && typeof watchedSocket.off === 'function') watchedSocket.off('announcement:published', onPublished);
    watchedSocket = s || null;
    if (watchedSocket && typeof watchedSocket.on === 'function') watchedSocket.on('announcement:published', onPublished);
  }

  function autoShow() {
    const show = () => { if (state && state.shouldShow && !dialog) open(); };
    if (document.visibilityState === 'hidden') {
      const onVis = () => {
        if (document.visibilityState === 'hidden') return;
        document.removeEventListener('visibilitychange', onVis);
        setTimeout(show, 600);
      };
      document.addEventListener('visibilitychange', onVis);
    } else show();
  }

  const STYLE = `
.zwn-overlay{position:fixed;inset:0;background:rgba(0,0,0,.45);display:flex;align-items:center;justify-content:center}
.zwn-dialog{width:min(760px,94vw);height:min(820px,90vh);display:flex;flex-direction:column;background:var(--panel-bg,#1e2230);color:var(--text,#eef);border-radius:12px;overflow:hidden;outline:none}
.zwn-window{position:fixed;inset:0;display:flex;flex-direction:column;background:var(--panel-bg,#1e2230);color:var(--text,#eef);z-index:1000}
.zwn-view{font:14px/1.45 system-ui,sans-serif}
.zwn-head{display:flex;justify-content:space-between;gap:12px;padding:16px 18px 8px}
.zwn-eyebrow{font-size:12px;text-transform:uppercase;opacity:.7}.zwn-title{margin:4px 0;font-size:20px}.zwn-sub,.zwn-time{opacity:.75;font-size:12px}
.zwn-tabs{display:flex;gap:4px;padding:0 18px;border-bottom:1px solid rgba(255,255,255,.12)}
.zwn-tab{background:none;border:0;color:inherit;padding:8px 12px;cursor:pointer;border-bottom:2px solid transparent}.zwn-tab.zwn-on{border-color:#5b8cff}
.zwn-count{background:#e5484d;color:#fff;border-radius:9px;padding:0 6px;font-size:11px}
.zwn-content{flex:1;overflow:auto;padding:12px 18px}.zwn-foot{display:flex;justify-content:flex-end;gap:8px;padding:10px 18px;border-top:1px solid rgba(255,255,255,.12)}
.zwn-btn{background:rgba(255,255,255,.08);border:0;color:inherit;border-radius:6px;padding:6px 12px;cursor:pointer}.zwn-primary{background:#5b8cff;color:#fff}
.zwn-pill{display:inline-block;border-radius:9px;padding:0 7px;font-size:11px;margin-right:4px;background:#555}
.zwn-pill-new{background:#2f9e44}.zwn-pill-security{background:#c92a2a}.zwn-pill-improved{background:#1c7ed6}.zwn-pill-fixed{background:#e67700}.zwn-pill-removed{background:#6c757d}
.zwn-dot{display:inline-block;width:8px;height:8px;border-radius:50%;margin-left:3px;background:#888}.zwn-dot-new{background:#2f9e44}.zwn-dot-security{background:#c92a2a}.zwn-dot-improved{background:#1c7ed6}.zwn-dot-fixed{background:#e67700}
.zwn-badge{font-size:11px;border:1px solid currentColor;border-radius:6px;padding:0 5px}.zwn-new{color:#5b8cff}.zwn-critical{color:#e5484d}
.zwn-img{max-width:100%;border-radius:8px}.zwn-empty,.zwn-status{opacity:.75;text-align:center;padding:32px}
.zwn-alert{position:fixed;left:50%;bottom:24px;transform:translateX(-50%);display:flex;gap:12px;align-items:center;background:#1e2230;color:#eef;padding:10px 14px;border-radius:10px;box-shadow:0 6px 24px rgba(0,0,0,.4);z-index:100000}
.zwn-chip{background:none;border:1px solid rgba(255,255,255,.25);color:inherit;border-radius:12px;padding:2px 10px;margin-left:4px;cursor:pointer}.zwn-chip.zwn-on{background:#5b8cff}
.zwn-mark{background:#ffd43b;color:#000}.zwn-vtag{font-size:11px;opacity:.7}.zwn-star{color:#ffd43b}`;

  function injectStyle() {
    if (document.getElementById('zwn-style')) return;
    const s = document.createElement('style');
    s.id = 'zwn-style';
    s.textContent = STYLE;
    (document.head || document.documentElement).appendChild(s);
  }

  document.addEventListener('click', (e) => {
    const t = e.target.closest && e.target.closest('[data-whats-new-trigger]');
    if (!t || (SKIP_TRIGGER_CLICK.has(t.id) && typeof opts.openWindow === 'function')) return;
    e.preventDefault();
    open(t.getAttribute('data-whats-new-trigger') || undefined);
  });

  window.addEventListener('storage', (e) => {
    if (e.key !== SEEN_KEY || !authHeaders()) return;
    load().then(() => { if (dialog) { setState(dialog.view, state); render(dialog.view); } }).catch(() => {});
  });

  const api = {
    init(o = {}) {
      Object.assign(opts, o);
      injectStyle();
      clearInterval(watchTimer);
      watchSocket();
      watchTimer = setInterval(watchSocket, 4000);
      if (!authHeaders()) return;
      const gen = generation;
      setTimeout(() => {
        if (gen !== generation) return;
        watchSocket(); // the socket may have arrived since init
        load().then(() => { if (opts.autoShow) autoShow(); }).catch(() => {});
      }, opts.delay);
    },
    open,
    close() {
      removeAlert();
      if (dialog) dialog.view.close();
    },
    refresh: () => load().catch(() => null),
    reset() {
      generation++;
      state = null;
      loading = null;
      removeAlert();
      if (dialog) { dialog.root.remove(); dialog = null; }
      clearInterval(watchTimer);
      if (watchedSocket && typeof watchedSocket.off === 'function') watchedSocket.off('announcement:published', onPublished);
      watchedSocket = null;
      publishUnread();
    },
    renderPreview(item, o = {}) {
      const v = { opts: { apiBase: o.apiBase || opts.apiBase }, unseen: new Set(), fresh: new Set() };
      if (item && item.kind === 'announcement') return announcementHtml(item, v);
      const r = item || {};
      return '<article class="zwn-preview"><h3>' + esc(versionLabel(r)) + '</h3>' + (r.summary ? '<p>' + esc(r.summary) + '</p>' : '') +
        '<div class="zwn-body">' + formatBody(r.body) + '</div>' + groupsHtml(r.changes || []) + '</article>';
    },
    // The What's New window: the same view filling the element; loads on its own, reports seen on close.
    mountWindow(el, o = {}) {
      injectStyle();
      const mo = { apiBase: o.apiBase || opts.apiBase, getToken: o.getToken || opts.getToken, platform: o.platform || opts.platform,
        canManage: o.canManage || opts.canManage, openManager: o.openManager || opts.openManager, onMinimize: o.onMinimize };
      const v = makeView(el, mo, o.tab, true);
      let closing = null;
      v.close = () => {
        if (!closing) closing = markSeen(v).finally(() => call(o.onClose));
        return closing;
      };
      load(mo).then((st) => { setState(v, st); render(v); el.querySelector('.zwn-tab.zwn-on')?.focus(); })
        .catch(() => { v.error = true; render(v); });
      return v;
    },
    get unread() { return unread; },
  };
  window.ZorvWhatsNew = api;

  // --- wiring into the client ---
  function hookUp() {
    const core = window.__zcCore;
    if (!core || typeof core.setHook !== 'function') return false;
    const S = core.S;
    const isStaff = () => !!(S.user && (S.user.isAdmin || S.user.isDev || S.user.role === 'admin'));
    const token = () => { try { return sessionStorage.getItem('lumet_token'); } catch { return null; } };
    const windows = () => window.__zcWindows;
    // The manager page in the system browser, signed in by a single-use ticket.
    const openManager = () => (typeof window.openServerPage === 'function' ? window.openServerPage('/WhatsNew') : undefined);
    const current = () => { try { return window.HostWindow && window.HostWindow.getCurrent && window.HostWindow.getCurrent(); } catch { return null; } };
    const hostWindows = () => !!window.HostWindow && windows() && typeof windows().openWhatsNewWindow === 'function';
    const base = {
      apiBase: () => S.apiBase || '', getToken: token, getSocket: () => S.socket, canManage: isStaff, openManager, platform: 'desktop',
    };
    for (const el of document.querySelectorAll('#home-dock-whatsnew, #home-whats-new-btn')) {
      if (!el.hasAttribute('data-whats-new-trigger')) el.setAttribute('data-whats-new-trigger', '');
    }
    const windowOpener = () => (hostWindows() ? (tab) => windows().openWhatsNewWindow(tab) : null);
    // Windows that never start What's New (the rooms window's banners) still open it where the main window would.
    Object.assign(opts, base, { openWindow: windowOpener() });
    core.setHook('startWhatsNew', () => api.init({ ...base, openWindow: windowOpener() }));
    // A slow page can finish loading after the home screen was entered, and so after the call
    // that starts What's New; start it now then.
    if (S.user && !S.isPopout && !document.getElementById('home-screen')?.hidden) api.init({ ...base, openWindow: windowOpener() });
    core.setHook('openWhatsNewManager', openManager);
    core.setHook('resetWhatsNew', () => api.reset());
    core.setHook('openWhatsNew', (tab) => api.open(tab));
    const mountInWindow = () => {
      if (document.getElementById('zwn-window')) return;
      // The window draws its view now ("Loading…" until the state arrives), so the blank
      // window watchdog leaves it alone.
      S.popoutRendered = true;
      document.title = "What's New";
      const me = current();
      if (me && typeof me.setTitle === 'function') Promise.resolve(me.setTitle("What's New")).catch(() => {});
      const el = document.createElement('div');
      el.id = 'zwn-window';
      el.className = 'zwn-window';
      document.body.appendChild(el);
      const tab = new URLSearchParams(location.search).get('tab');
      api.mountWindow(el, { ...base, tab: TABS.some(([k]) => k === tab) ? tab : undefined,
        onClose: () => { const w = current(); if (w && w.close) w.close(); else el.remove(); },
        onMinimize: () => { const w = current(); if (w && w.minimize) w.minimize(); } });
    };
    core.setHook('popoutStart:whatsnew', mountInWindow);
    // A window whose sign-in ran before this script hooked in draws at once.
    if (S.isPopout && S.user && S.windowParams && S.windowParams.popout === 'whatsnew') mountInWindow();
    return true;
  }
  if (!hookUp()) window.addEventListener('DOMContentLoaded', hookUp, { once: true });
})();
