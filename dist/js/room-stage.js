// The "stage" design of room windows: rearranges each room window without rebuilding it. The
// command bar becomes a rail on the left, the voice section and the mic buttons move onto a
// stage card above the messages, the members get a search field. Every move is recorded, so
// that switching back to "studio" puts each node back where the template had it.
(function () {
  'use strict';
  if (window.RoomStage) return;

  var BREAK_PX = 768;
  var NARROW_PX = 1060;
  var states = new Map(); // window element -> state

  function design() {
    return document.documentElement.getAttribute('data-room-design') === 'studio' ? 'studio' : 'stage';
  }

  function codeOf(win) {
    return win.id.slice('room-float-modal-'.length);
  }

  function part(win, base) {
    return document.getElementById(base + '-' + codeOf(win));
  }

  function modeOf(win) {
    if (design() !== 'stage') return null;
    return win.classList.contains('standalone') || window.innerWidth > BREAK_PX ? 'desk' : 'phone';
  }

  function el(tag, cls, attrs) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (attrs) Object.keys(attrs).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    return e;
  }

  function state(win) {
    var st = states.get(win);
    if (!st) {
      st = { mode: undefined, moves: [], built: false, observers: [] };
      states.set(win, st);
    }
    return st;
  }

  // 1. The pieces the stage adds, built once per window.
  function build(win, st) {
    var rail = part(win, 'room-float-toolbar');
    var sidebar = part(win, 'room-float-sidebar');
    var main = part(win, 'room-float-main');
    var header = part(win, 'room-float-header');
    if (!rail || !sidebar || !main || !header) return false;
    var head = el('div', 'rs-rail-head');
    head.appendChild(el('span', 'rs-rail-tile', { 'aria-hidden': 'true' })).textContent = '🔊';
    var cmds = el('div', 'rs-rail-cmds');
    var foot = el('div', 'rs-rail-foot');
    var menuBtn = el('button', 'rs-menu-btn', { type: 'button', 'aria-label': 'Room menu', 'aria-haspopup': 'menu', title: 'Menu' });
    menuBtn.textContent = '☰';
    var keysBtn = el('button', 'rs-keys-btn', { type: 'button', title: 'Keyboard shortcuts', 'aria-label': 'Keyboard shortcuts' });
    keysBtn.textContent = '⌨';
    foot.appendChild(menuBtn);
    foot.appendChild(keysBtn);
    rail.insertBefore(head, rail.firstChild);
    rail.appendChild(cmds);
    rail.appendChild(foot);
    menuBtn.addEventListener('click', function (e) {
      e.stopPropagation();
      var open = !win.classList.contains('rs-menu-open');
      setMenuOpen(win, open);
    });
    keysBtn.addEventListener('click', function () {
      var item = win.querySelector('.room-menu-item[data-action="shortcuts"]');
      if (item) item.click();
      else if (typeof window.showShortcutsWindow === 'function') window.showShortcutsWindow();
    });
    // A click anywhere closes the menu, except on a menu label inside the menu bar.
    document.addEventListener('click', function (e) {
      if (!win.classList.contains('rs-menu-open')) return;
      var bar = part(win, 'room-float-menubar');
      var label = e.target.closest && e.target.closest('.room-menu-label');
      if (label && bar && bar.contains(label)) return;
      if (menuBtn.contains(e.target)) return;
      setMenuOpen(win, false);
    }, true);

    var stage = el('div', 'rs-stage');
    main.insertBefore(stage, main.firstChild);
    var people = el('div', 'rs-people');
    var screens = el('div', 'rs-screens');
    var search = el('input', 'rs-search', { type: 'search', placeholder: 'Find someone', 'aria-label': 'Find someone in this room' });
    people.appendChild(screens);
    people.appendChild(search);
    var users = part(win, 'room-float-sidebar-users');
    sidebar.insertBefore(people, users || null);
    search.addEventListener('input', function () { filterMembers(win, search.value); });
    search.addEventListener('keydown', function (e) {
      e.stopPropagation();
      if (e.key === 'Escape') {
        search.value = '';
        filterMembers(win, '');
      }
    });
    if (users) {
      var mo = new MutationObserver(function () { if (search.value) filterMembers(win, search.value); });
      mo.observe(users, { childList: true, subtree: true });
      st.observers.push(mo);
    }

    var name = part(win, 'room-float-name');
    if (name) {
      var hash = function () { name.classList.toggle('rs-hash', !/^#/.test(name.textContent || '')); };
      hash();
      var no = new MutationObserver(hash);
      no.observe(name, { childList: true, characterData: true, subtree: true });
      st.observers.push(no);
    }

    var topic = part(win, 'room-float-topic');
    if (topic) buildTopic(win, topic, st);

    var composer = part(win, 'room-float-composer');
    var attach = part(win, 'room-float-attach-btn');
    if (composer && attach) {
      var fmt = el('button', 'room-float-btn rs-fmt-btn', { type: 'button', title: 'Formatting', 'aria-label': 'Show formatting options', 'aria-pressed': 'false' });
      fmt.textContent = 'Aa';
      fmt.addEventListener('mousedown', function (e) { e.preventDefault(); });
      fmt.addEventListener('click', function () {
        var on = !win.classList.contains('rs-fmt-open');
        win.classList.toggle('rs-fmt-open', on);
        fmt.setAttribute('aria-pressed', on ? 'true' : 'false');
      });
      attach.parentNode.insertBefore(fmt, attach);
      st.fmt = fmt;
    }

    if (typeof ResizeObserver === 'function') {
      var ro = new ResizeObserver(function () {
        var w = stage.getBoundingClientRect().width;
        stage.setAttribute('data-rs-size', w >= 600 ? 'l' : w >= 420 ? 'm' : 's');
        win.classList.toggle('rs-narrow', win.getBoundingClientRect().width < NARROW_PX);
        if (st.measureTopic) st.measureTopic();
      });
      ro.observe(stage);
      ro.observe(win);
      st.observers.push(ro);
    }
    var cmdObserver = new MutationObserver(function () { if (st.mode === 'desk') keepServices(win, st); });
    cmdObserver.observe(rail, { childList: true });
    st.observers.push(cmdObserver);
    var volBox = part(win, 'room-float-sb-vol-container');
    if (volBox) {
      var vo = new MutationObserver(function () { placeVolume(win); });
      vo.observe(volBox, { attributes: true, attributeFilter: ['class'] });
      st.observers.push(vo);
      var slider = part(win, 'room-float-sb-vol-slider');
      if (slider) slider.addEventListener('input', function () { placeVolume(win); });
    }
    Object.assign(st, { head: head, cmds: cmds, foot: foot, stage: stage, people: people, screens: screens, search: search });
    st.built = true;
    return true;
  }

  function buildTopic(win, topic, st) {
    var more = el('button', 'rs-topic-more', { type: 'button', title: 'Show the whole topic' });
    more.textContent = 'More';
    topic.appendChild(more);
    var setOpen = function (open) {
      topic.classList.toggle('rs-topic-open', open);
      more.textContent = open ? 'Less' : 'More';
      more.title = open ? 'Show less' : 'Show the whole topic';
    };
    more.addEventListener('click', function (e) {
      e.stopPropagation();
      setOpen(!topic.classList.contains('rs-topic-open'));
    });
    document.addEventListener('pointerdown', function (e) { if (!topic.contains(e.target)) setOpen(false); }, true);
    st.measureTopic = function () {
      var open = topic.classList.contains('rs-topic-open');
      if (open) return;
      topic.classList.remove('rs-topic-long');
      topic.classList.toggle('rs-topic-long', topic.scrollWidth - topic.clientWidth > 1);
    };
    var to = new MutationObserver(function (recs) {
      if (recs.every(function (r) { return more.contains(r.target) || r.target === more; })) return;
      setOpen(false);
      requestAnimationFrame(st.measureTopic);
    });
    to.observe(topic, { childList: true, characterData: true, subtree: true });
    st.observers.push(to);
  }

  function setMenuOpen(win, open) {
    win.classList.toggle('rs-menu-open', open);
    if (!open) {
      var bar = part(win, 'room-float-menubar');
      if (bar) {
        bar.querySelectorAll('.room-menu.open').forEach(function (m) {
          m.classList.remove('open');
          var l = m.querySelector('.room-menu-label');
          if (l) l.setAttribute('aria-expanded', 'false');
        });
      }
    }
  }

  function filterMembers(win, text) {
    var users = part(win, 'room-float-sidebar-users');
    if (!users) return;
    var t = String(text || '').toLowerCase();
    users.querySelectorAll('.user-item').forEach(function (row) {
      var n = row.querySelector('.member-name');
      var name = (n ? n.textContent : row.textContent || '').toLowerCase();
      row.classList.toggle('rs-filtered', !!t && name.indexOf(t) === -1);
    });
  }

  function placeVolume(win) {
    var box = part(win, 'room-float-sb-vol-container');
    var toggle = part(win, 'room-float-sb-vol-toggle');
    if (!box || !toggle) return;
    var slider = part(win, 'room-float-sb-vol-slider');
    if (slider) box.style.setProperty('--rs-vol', slider.value + '%');
    if (!state(win).mode || !box.classList.contains('visible')) return;
    var w = win.getBoundingClientRect();
    var t = toggle.getBoundingClientRect();
    var b = box.getBoundingClientRect();
    box.style.position = 'absolute';
    box.style.top = (t.bottom - w.top + 8) + 'px';
    box.style.left = (t.left - w.left + t.width / 2 - b.width / 2) + 'px';
  }

  // 2. Moves, recorded so that they can be undone.
  function move(st, node, parent, before) {
    if (!node || !parent) return;
    st.moves.push({ node: node, parent: node.parentNode, next: node.nextSibling, to: parent });
    parent.insertBefore(node, before || null);
  }

  function keepServices(win, st) {
    var s = part(win, 'room-float-services-btn');
    if (s && s.parentNode !== st.cmds) st.cmds.appendChild(s);
  }

  function enter(win, st, mode) {
    move(st, part(win, 'room-float-sb-vol-container'), win);
    var section = part(win, 'room-float-voice');
    if (section) move(st, section, st.stage);
    var panel = part(win, 'room-float-mic-panel');
    if (panel) {
      panel.style.minHeight = '';
      if (panel.parentNode !== st.stage) move(st, panel, st.stage);
    }
    if (mode === 'desk') {
      ['room-float-options-btn', 'room-float-join-rooms-btn', 'room-float-invite-btn', 'room-float-services-btn'].forEach(function (id) {
        move(st, part(win, id), st.cmds);
      });
      move(st, part(win, 'room-float-view-screen-btn'), st.screens);
      move(st, part(win, 'room-float-icon'), st.head.firstChild);
    }
    win.classList.add(mode === 'desk' ? 'rs-stage-on' : 'rs-phone');
  }

  function leave(win, st) {
    win.classList.remove('rs-stage-on', 'rs-phone', 'rs-menu-open', 'rs-fmt-open');
    if (st.fmt) st.fmt.setAttribute('aria-pressed', 'false');
    for (var i = st.moves.length - 1; i >= 0; i--) {
      var m = st.moves[i];
      if (m.node.parentNode !== m.to) continue; // moved elsewhere meanwhile: it stays
      if (m.next && m.next.parentNode === m.parent) m.parent.insertBefore(m.node, m.next);
      else m.parent.appendChild(m.node);
    }
    st.moves = [];
    var box = part(win, 'room-float-sb-vol-container');
    if (box) ['position', 'top', 'left'].forEach(function (p) { box.style[p] = ''; });
  }

  function evaluate(win) {
    if (!win.isConnected || win.id === 'room-float-modal') return;
    var st = state(win);
    var mode = modeOf(win);
    if (mode && !st.built && !build(win, st)) return;
    if (mode === st.mode) {
      if (mode === 'desk') keepServices(win, st);
      return;
    }
    if (st.mode) leave(win, st);
    st.mode = mode;
    if (mode) enter(win, st, mode);
  }

  function evaluateAll() {
    states.forEach(function (st, win) {
      if (!win.isConnected) {
        st.observers.forEach(function (o) { o.disconnect(); });
        states.delete(win);
      }
    });
    document.querySelectorAll('[id^="room-float-modal-"]').forEach(function (win) {
      if (win.classList.contains('room-float-modal')) evaluate(win);
    });
  }

  // New room windows, the design switch and the breakpoint.
  new MutationObserver(function (recs) {
    for (var i = 0; i < recs.length; i++) {
      for (var j = 0; j < recs[i].addedNodes.length; j++) {
        var n = recs[i].addedNodes[j];
        if (n.nodeType !== 1) continue;
        if (/^room-float-modal-/.test(n.id || '')) {
          setTimeout(evaluateAll, 0);
          return;
        }
        // A piece wired after the window was arranged: arrange it again.
        if (/^room-float-(voice|toolbar)-/.test(n.id || '')) {
          var win = n.closest('.room-float-modal');
          var st = win && states.get(win);
          // Our own moves add nodes too; only a piece that is new counts.
          if (st && st.moves.some(function (m) { return m.node === n; })) continue;
          if (st && st.mode) {
            leave(win, st);
            st.mode = undefined;
          }
          if (win) setTimeout(evaluateAll, 0);
        }
      }
    }
  }).observe(document.body || document.documentElement, { childList: true, subtree: true });
  new MutationObserver(function () { setTimeout(evaluateAll, 0); })
    .observe(document.documentElement, { attributes: true, attributeFilter: ['data-room-design'] });
  var wide = window.innerWidth > BREAK_PX;
  window.addEventListener('resize', function () {
    var now = window.innerWidth > BREAK_PX;
    if (now !== wide) {
      wide = now;
      setTimeout(evaluateAll, 0);
    }
    states.forEach(function (st, win) { placeVolume(win); });
  });

  window.RoomStage = { evaluate: evaluateAll, modeOf: modeOf };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', evaluateAll);
  else evaluateAll();
})();
