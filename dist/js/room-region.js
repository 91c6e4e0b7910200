// Room regions: which rooms a list shows, the country tree beside it, flags, country names
// and the region picker of the room forms. Publishes window.RoomRegion.
(function () {
  'use strict';

  // ISO 3166 countries the page knows, plus XK (Kosovo).
  const CODES = ('AD AE AF AG AI AL AM AO AR AS AT AU AW AZ BA BB BD BE BF BG BH BI BJ BM BN BO BR BS BT ' +
    'BW BY BZ CA CD CF CG CH CI CK CL CM CN CO CR CU CV CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ ' +
    'FK FM FO FR GA GB GD GE GG GH GI GL GM GN GQ GR GT GU GW GY HK HN HR HT HU ID IE IL IM IN IQ IR IS IT ' +
    'JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MG MH MK ML ' +
    'MM MN MO MP MR MS MT MU MV MW MX MY MZ NA NC NE NG NI NL NO NP NR NZ OM PA PE PF PG PH PK PL PR PS PT ' +
    'PW PY QA RO RS RU RW SA SB SC SD SE SG SH SI SK SL SM SN SO SR SS ST SV SY SZ TC TD TG TH TJ TL TM TN ' +
    'TO TR TT TV TW TZ UA UG US UY UZ VA VC VE VG VI VN VU WS YE ZA ZM ZW XK').split(' ');
  const NONE = 'ZZ';
  const GLOBE = '\u{1F310}';
  const TYPE_ORDER = { general: 0, private: 1, adult: 2 };
  const SHOW18_KEY = 'roomTreeShow18';
  const lists = new Map();

  const esc = window.ZorvChecks.escapeHtml;
  const plural = (n, one, many) => n + ' ' + (n === 1 ? one : many);

  // Two letters, upper-cased; "XX" and anything else count as no region.
  function norm(code) {
    const c = typeof code === 'string' ? code.trim().toUpperCase() : '';
    return /^[A-Z]{2}$/.test(c) && c !== 'XX' ? c : NONE;
  }

  let displayNames = null;
  function name(code) {
    const c = norm(code);
    if (c === NONE) return 'Other';
    try {
      if (!displayNames) displayNames = new Intl.DisplayNames(['en'], { type: 'region' });
      return displayNames.of(c) || c;
    } catch {
      return c;
    }
  }

  function flag(code) {
    const c = norm(code);
    if (c === NONE) return GLOBE;
    return String.fromCodePoint(0x1f1e6 + c.charCodeAt(0) - 65, 0x1f1e6 + c.charCodeAt(1) - 65);
  }

  // A Windows web view draws no emoji flags, so the tile shows the code there.
  function emojiFlags() {
    const ua = navigator.userAgent || '';
    return !(/Windows/.test(ua) && !/Firefox/.test(ua));
  }

  function flagTile(code, size) {
    const c = norm(code);
    const cls = 'room-flag' + (size === 'lg' ? ' room-flag-lg' : ' room-flag-sm');
    if (c !== NONE && !emojiFlags()) return '<span class="' + cls + ' code">' + c + '</span>';
    return '<span class="' + cls + '">' + flag(c) + '</span>';
  }

  const isPrivateRoom = (ch) => !!(ch && (ch.is_private || ch.code_visibility === 'private' || ch.code_visibility === 'invite_only'));
  const isAdult = (ch) => !!(ch && ch.room_category === 'adult');

  function category(ch) {
    if (isPrivateRoom(ch)) return 'private';
    if (isAdult(ch)) return 'adult';
    return 'general';
  }

  const order = (ch) => TYPE_ORDER[category(ch)];

  function visible(ch, user) {
    if (!ch || ch.is_dm || ch.parent_channel_id) return false;
    if (!isPrivateRoom(ch)) return true;
    if (ch.is_member) return true;
    if (user && (user.isAdmin || Number(ch.created_by) === Number(user.id))) return true;
    return false;
  }

  function show18() {
    try {
      return sessionStorage.getItem(SHOW18_KEY) === '1';
    } catch {
      return false;
    }
  }

  function setShow18(on) {
    try {
      sessionStorage.setItem(SHOW18_KEY, on ? '1' : '0');
    } catch {
      /* the choice lasts for this page only */
    }
  }

  function stateOf(id) {
    if (!lists.has(id)) {
      lists.set(id, { mode: 'country', country: null, ctx: { channels: [], user: null, query: '', active: new Set() },
        treeHtml: '', headHtml: '', find: '' });
    }
    return lists.get(id);
  }

  const activeHas = (active, code) => !!active && (typeof active.has === 'function' ? active.has(code)
    : Array.isArray(active) && active.includes(code));

  function typeBadge(ch) {
    const t = category(ch);
    if (t === 'private') return '<span class="room-type-badge type-private" title="Private room — invite only">\u{1F512}</span>';
    if (t === 'adult') return '<span class="room-type-badge type-adult" title="18+ room — adults only">18+</span>';
    return '<span class="room-type-badge type-general" title="General room">G</span>';
  }

  function badge(ch) {
    const c = norm(ch && ch.country_code);
    const n = name(c);
    return '<span class="room-country-badge" title="' + esc('Room from ' + n) + '">' + flagTile(c, 'sm') +
      '<span class="room-country-name">' + esc(n) + '</span></span>';
  }

  function inView(id, ch) {
    const st = stateOf(id);
    const { user, active, query } = st.ctx;
    if (!visible(ch, user)) return false;
    if (st.mode === 'active') return category(ch) === 'general' && activeHas(active, ch.code);
    if (isAdult(ch) && !show18()) return false;
    if (query) return true;
    return norm(ch.country_code) === st.country;
  }

  // The country badge shows in rows of the active view and of a search.
  function showFlag(id) {
    const st = stateOf(id);
    return st.mode === 'active' || !!st.ctx.query;
  }

  function emptyHtml(id) {
    const st = stateOf(id);
    const box = (icon, title, hint) => '<div class="room-list-empty"><div class="room-list-empty-icon">' + icon +
      '</div><div class="room-list-empty-title">' + esc(title) + '</div>' +
      (hint ? '<div class="room-list-empty-hint">' + esc(hint) + '</div>' : '') + '</div>';
    if (st.ctx.query) return box('\u{1F50D}', 'No rooms found', '');
    if (!st.country || st.country === NONE) return box(GLOBE, 'No rooms here', 'Rooms without a region show up here.');
    const n = name(st.country);
    return box(flagTile(st.country, 'lg'), 'No rooms in ' + n + ' yet', 'Create a room and pick ' + n + ' as its region.');
  }

  function countRooms(ctx) {
    const per = new Map();
    const shown18 = show18();
    let activeGeneral = 0;
    for (const ch of ctx.channels || []) {
      if (!visible(ch, ctx.user)) continue;
      const adult = isAdult(ch);
      if (category(ch) === 'general' && activeHas(ctx.active, ch.code)) activeGeneral++;
      if (adult && !shown18) continue;
      const c = norm(ch.country_code);
      const e = per.get(c) || { rooms: 0, adult: 0, live: 0 };
      e.rooms++;
      if (adult) e.adult++;
      per.set(c, e);
    }
    return { per, activeGeneral };
  }

  function listedCountries(st, per, userCountry) {
    const set = new Set(per.keys());
    if (userCountry) set.add(userCountry);
    if (st.country) set.add(st.country);
    const count = (c) => (per.get(c) || { rooms: 0 }).rooms;
    return Array.from(set).sort((a, b) => {
      if (a === userCountry) return -1;
      if (b === userCountry) return 1;
      if (a === NONE) return 1;
      if (b === NONE) return -1;
      return count(b) - count(a) || name(a).localeCompare(name(b), 'en');
    });
  }

  const findMatches = (find, c) => !find || name(c).toLowerCase().includes(find) || c.toLowerCase().includes(find);

  function treeHtml(st, per, activeGeneral, userCountry) {
    const countries = listedCountries(st, per, userCountry);
    const find = st.find.trim().toLowerCase();
    const shown18 = show18();
    let h = '<div class="room-tree" role="tree" aria-label="Room regions">';
    h += '<div class="room-tree-group"><div class="room-tree-label">Browse</div>';
    h += '<button type="button" class="room-tree-node room-tree-active' + (st.mode === 'active' ? ' is-selected' : '') +
      '" data-tree="active" role="treeitem"><span class="room-live-dot"></span><span class="room-tree-name">Active Rooms</span>' +
      '<span class="room-tree-count">' + activeGeneral + '</span></button></div>';
    h += '<div class="room-tree-group room-tree-region"><div class="room-tree-label">Region</div>' +
      '<div class="room-tree-hint">Select a country</div>';
    if (countries.length > 6 || st.find) {
      h += '<input type="text" class="room-tree-find" maxlength="40" placeholder="Find a country" autocomplete="off" value="' +
        esc(st.find) + '">';
    }
    let shown = 0;
    for (const c of countries) {
      const n = (per.get(c) || { rooms: 0 }).rooms;
      const hide = !findMatches(find, c);
      if (!hide) shown++;
      h += '<button type="button" role="treeitem" class="room-tree-node room-tree-country' +
        (st.mode === 'country' && st.country === c ? ' is-selected' : '') + '" data-country="' + c + '" title="' +
        esc(name(c) + ' — ' + plural(n, 'room', 'rooms')) + '"' + (hide ? ' hidden' : '') + '>' + flagTile(c, 'sm') +
        '<span class="room-tree-name">' + esc(name(c)) + (c === userCountry ? ' <span class="room-tree-you">You</span>' : '') +
        '</span><span class="room-tree-count">' + n + '</span></button>';
    }
    if (find && !shown) h += '<div class="room-tree-nomatch">No matching country</div>';
    h += '</div>';
    let adult = 0;
    for (const e of per.values()) adult += e.adult;
    h += '<button type="button" role="switch" class="room-tree-18' + (shown18 ? ' is-on' : '') + '" aria-checked="' + shown18 +
      '" title="' + (shown18 ? 'Hide 18+ rooms' : 'Show 18+ rooms — adults only, the 18+ rules apply') + '">' +
      '<span class="room-tree-18-knob"></span><span class="room-tree-18-text">Show 18+ rooms<small>' +
      (shown18 ? plural(adult, 'room', 'rooms') + ' · adults only' : 'Adults only · hidden') + '</small></span></button>';
    return h + '</div>';
  }

  function headHtml(st, per) {
    const { query, channels, user, active } = st.ctx;
    let h;
    if (query) {
      h = '<span class="room-pane-icon">\u{1F50D}</span><div class="room-pane-titles"><div class="room-pane-title">Search results</div>' +
        '<div class="room-pane-sub">' + esc('Every country · matching “' + query + '”') + '</div></div>';
    } else if (st.mode === 'active') {
      const rooms = (channels || []).filter((ch) => visible(ch, user) && category(ch) === 'general' && activeHas(active, ch.code));
      const k = new Set(rooms.map((ch) => norm(ch.country_code))).size;
      const sub = rooms.length
        ? rooms.length + ' ' + (rooms.length === 1 ? 'room live now' : 'rooms live now') + ' · ' + k + ' ' + (k === 1 ? 'country' : 'countries')
        : 'Rooms with mic or chat activity in the last 5 minutes';
      h = '<span class="room-pane-icon room-live-dot"></span><div class="room-pane-titles"><div class="room-pane-title">Active Rooms</div>' +
        '<div class="room-pane-sub">' + esc(sub) + '</div></div>';
    } else {
      const n = (per.get(st.country) || { rooms: 0 }).rooms;
      let live = 0;
      const shown18 = show18();
      for (const ch of channels || []) {
        if (visible(ch, user) && (shown18 || !isAdult(ch)) && norm(ch.country_code) === st.country && activeHas(active, ch.code)) live++;
      }
      h = flagTile(st.country, 'lg') + '<div class="room-pane-titles"><div class="room-pane-title">' + esc(name(st.country)) +
        '</div><div class="room-pane-sub">' + esc(plural(n, 'room', 'rooms') + (live ? ' · ' + live + ' live now' : '')) + '</div></div>';
    }
    if (query || st.mode !== 'active') {
      h += '<div class="room-pane-legend"><span class="room-type-badge type-general">G</span> General ' +
        '<span class="room-type-badge type-private">\u{1F512}</span> Private' +
        (show18() ? ' <span class="room-type-badge type-adult">18+</span> Adults only' : '') + '</div>';
    }
    return h;
  }

  function paneHeadOf(tree) {
    const split = tree && tree.closest ? tree.closest('.room-browser-split') : null;
    return (split && split.querySelector('.room-pane-head')) || document.querySelector('.room-pane-head');
  }

  // Replaces the tree only when it changed, keeping the scroll and the find field's focus.
  function writeTree(tree, html, st) {
    if (st.treeHtml === html && tree.innerHTML) return;
    const scroller = tree.querySelector('.room-tree') || tree;
    const top = scroller.scrollTop;
    const hadFocus = document.activeElement && document.activeElement.classList &&
      document.activeElement.classList.contains('room-tree-find') && tree.contains(document.activeElement);
    tree.innerHTML = html;
    st.treeHtml = html;
    const again = tree.querySelector('.room-tree') || tree;
    again.scrollTop = top;
    if (hadFocus) {
      const f = tree.querySelector('.room-tree-find');
      if (f) {
        f.focus();
        f.setSelectionRange(f.value.length, f.value.length);
      }
    }
  }

  function redrawList(id) {
    const st = stateOf(id);
    st.treeHtml = '';
    const input = document.getElementById(id);
    if (input) input.dispatchEvent(new Event('input', { bubbles: true }));
  }

  function filterCountries(tree, st) {
    const find = st.find.trim().toLowerCase();
    let shown = 0;
    for (const node of tree.querySelectorAll('.room-tree-country')) {
      const hide = !findMatches(find, node.dataset.country);
      node.hidden = hide;
      if (!hide) shown++;
    }
    let none = tree.querySelector('.room-tree-nomatch');
    if (find && !shown && !none) {
      none = document.createElement('div');
      none.className = 'room-tree-nomatch';
      none.textContent = 'No matching country';
      tree.querySelector('.room-tree-region')?.appendChild(none);
    } else if ((!find || shown) && none) {
      none.remove();
    }
  }

  function bindTree(id, tree) {
    if (tree.__roomRegionBound === id) return;
    tree.__roomRegionBound = id;
    tree.addEventListener('click', async (e) => {
      const st = stateOf(id);
      const node = e.target.closest('[data-tree], [data-country], .room-tree-18');
      if (!node || !tree.contains(node)) return;
      if (node.dataset.tree === 'active') {
        st.mode = 'active';
      } else if (node.dataset.country) {
        st.mode = 'country';
        st.country = node.dataset.country;
      } else {
        if (show18()) {
          setShow18(false);
        } else {
          const ok = window.AdultRooms && typeof window.AdultRooms.confirm === 'function'
            ? await window.AdultRooms.confirm('browse') : true;
          if (!ok) return;
          setShow18(true);
        }
      }
      redrawList(id);
    });
    tree.addEventListener('input', (e) => {
      if (!e.target.classList.contains('room-tree-find')) return;
      const st = stateOf(id);
      st.find = e.target.value.slice(0, 40);
      filterCountries(tree, st);
    });
    tree.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || !e.target.classList.contains('room-tree-find')) return;
      e.preventDefault();
      const first = Array.from(tree.querySelectorAll('.room-tree-country')).find((n) => !n.hidden);
      if (first) first.click();
    });
  }

  function sync(id, tree, ctx) {
    const st = stateOf(id);
    st.ctx = { channels: (ctx && ctx.channels) || [], user: (ctx && ctx.user) || null,
      active: (ctx && ctx.active) || new Set(), query: (ctx && ctx.query) || '' };
    const userCountry = st.ctx.user && norm(st.ctx.user.countryCode) !== NONE ? norm(st.ctx.user.countryCode) : null;
    const { per, activeGeneral } = countRooms(st.ctx);
    // The first choice waits for rooms to be known, so an empty start does not fix it on "Other".
    if (!st.country && (userCountry || st.ctx.channels.length)) {
      let best = null;
      for (const [c, e] of per) if (c !== NONE && (!best || e.rooms > per.get(best).rooms)) best = c;
      st.country = userCountry || best || NONE;
    }
    if (tree) {
      bindTree(id, tree);
      writeTree(tree, treeHtml(st, per, activeGeneral, userCountry), st);
      const head = paneHeadOf(tree);
      if (head) {
        const html = headHtml(st, per);
        if (st.headHtml !== html || !head.innerHTML) {
          head.innerHTML = html;
          st.headHtml = html;
        }
      }
    }
    let rulesShown = false;
    if (show18() && st.mode === 'country') {
      if (st.ctx.query) rulesShown = Array.from(per.values()).some((e) => e.adult > 0);
      else rulesShown = (per.get(st.country) || { adult: 0 }).adult > 0;
    }
    if (window.AdultRooms && typeof window.AdultRooms.syncRules === 'function') window.AdultRooms.syncRules(id, rulesShown);
    return st.mode === 'active' ? 'active' : 'general';
  }

  function knownCodes(extra) {
    const set = new Set(CODES);
    const c = norm(extra);
    if (c !== NONE) set.add(c);
    return Array.from(set).sort((a, b) => name(a).localeCompare(name(b), 'en'));
  }

  function optionsHtml(code) {
    const sel = norm(code);
    const list = knownCodes(sel);
    const opt = (c, selected) => '<option value="' + c + '"' + (selected ? ' selected' : '') + '>' + esc(name(c)) + ' ' + flag(c) + '</option>';
    if (sel !== NONE) {
      return opt(sel, true) + '<option disabled>' + '─'.repeat(10) + '</option>' + list.filter((c) => c !== sel).map((c) => opt(c, false)).join('');
    }
    return '<option value="" disabled selected>Choose a country…</option>' + list.map((c) => opt(c, false)).join('');
  }

  function fillSelect(select, code) {
    if (select) select.innerHTML = optionsHtml(code);
  }

  function pickerHtml(id, code) {
    return '<div class="room-region-picker"><label class="room-region-label" for="' + esc(id) + '">Region</label>' +
      '<div class="room-region-desc">The country this room is listed under in the room browser (Region › country).</div>' +
      '<select id="' + esc(id) + '" class="room-region-select">' + optionsHtml(code) + '</select></div>';
  }

  window.RoomRegion = {
    sync, inView, category, showFlag, order, typeBadge, emptyHtml, badge, flag, flagTile, name, optionsHtml,
    fillSelect, pickerHtml,
    // Shared with the client script so both sides agree on one rule.
    norm, visible, isPrivateRoom, codes: () => CODES.slice(),
  };
})();
