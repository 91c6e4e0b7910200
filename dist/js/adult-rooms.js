// 18+ rooms: the adults-only confirmation and the rules box of the room browser.
// Publishes window.AdultRooms.
(function () {
  'use strict';

  const COLLAPSED_KEY = 'adultRulesCollapsed';
  let pending = null;

  const isAdult = (ch) => !!(ch && ch.room_category === 'adult');

  function topZ() {
    const base = typeof window.getMaxFloatModalZ === 'function' ? window.getMaxFloatModalZ() : 10000009;
    return base + 1;
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  const TITLES = { create: 'Create an 18+ room', switch: 'Make this an 18+ room', browse: '18+ Rooms' };

  // Answers true only from the confirm button; a call while the dialog is open shares its answer.
  function confirm(kind) {
    if (pending) return pending;
    pending = new Promise((resolve) => {
      const overlay = el('div', 'adult-confirm-overlay');
      overlay.style.zIndex = String(topZ());
      const box = el('div', 'adult-confirm-box');
      box.setAttribute('role', 'dialog');
      box.setAttribute('aria-modal', 'true');
      box.appendChild(el('div', 'adult-confirm-icon', '\u{1F51E}'));
      box.appendChild(el('h2', 'adult-confirm-title', TITLES[kind] || TITLES.browse));
      box.appendChild(el('p', 'adult-confirm-text',
        '18+ rooms are for adults only. By continuing you confirm you are at least 18 years old.'));
      const rules = el('div', 'adult-confirm-rules');
      const p1 = el('p');
      p1.appendChild(el('strong', '', 'Nudity, sexual content and anything alike are NOT allowed in these rooms'));
      p1.appendChild(document.createTextNode(' — not in messages, photos, profile pictures, your camera, screen sharing or live streams.'));
      rules.appendChild(p1);
      rules.appendChild(el('p', '', 'Breaking this rule results in an immediate ban.'));
      if (kind === 'create' || kind === 'switch') {
        rules.appendChild(el('p', 'adult-confirm-owner', 'As the room owner, you are responsible for keeping your room within these rules.'));
      }
      box.appendChild(rules);
      const actions = el('div', 'adult-confirm-actions');
      const cancel = el('button', 'btn btn-secondary adult-confirm-cancel', 'Cancel');
      const yes = el('button', 'btn btn-primary adult-confirm-yes', "I'm 18+ and I understand");
      cancel.type = yes.type = 'button';
      actions.append(cancel, yes);
      box.appendChild(actions);
      overlay.appendChild(box);

      const finish = (answer) => {
        document.removeEventListener('keydown', onKey, true);
        overlay.remove();
        pending = null;
        resolve(answer);
      };
      const onKey = (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          finish(false);
        }
      };
      cancel.addEventListener('click', () => finish(false));
      yes.addEventListener('click', () => finish(true));
      overlay.addEventListener('mousedown', (e) => {
        if (e.target === overlay) finish(false);
      });
      document.addEventListener('keydown', onKey, true);
      document.body.appendChild(overlay);
      yes.focus();
    });
    return pending;
  }

  function collapsedStored() {
    try {
      return localStorage.getItem(COLLAPSED_KEY) !== '0';
    } catch {
      return true;
    }
  }

  function storeCollapsed(on) {
    try {
      localStorage.setItem(COLLAPSED_KEY, on ? '1' : '0');
    } catch {
      /* kept for this page only */
    }
  }

  const RULES = [
    ['\u{1F51E}', 'Adults only.', 'You must be 18 or older to join.'],
    ['\u{1F6AB}', 'No nudity or sexual content', '— or anything alike.'],
    ['\u{1F4F7}', 'This covers everything you share', '— messages, photos, profile pictures, your camera, screen sharing and live streams.'],
    ['\u{1F6A9}', 'See something?', 'Report it to the moderators.'],
  ];

  function setCollapsed(box, collapsed) {
    box.classList.toggle('is-collapsed', collapsed);
    box.querySelector('.adult-rules-toggle').textContent = collapsed ? 'Show rules' : 'Hide';
  }

  function buildRules(searchInputId) {
    const box = el('div', 'adult-rules');
    box.id = 'adult-rules-' + searchInputId;
    const head = el('div', 'adult-rules-head');
    head.appendChild(el('span', 'adult-rules-badge', '18+'));
    const titles = el('div', 'adult-rules-titles');
    titles.appendChild(el('div', 'adult-rules-title', '18+ Room Rules'));
    titles.appendChild(el('div', 'adult-rules-sub', 'Adults only — read before you join'));
    head.appendChild(titles);
    const toggle = el('button', 'adult-rules-toggle', 'Hide');
    toggle.type = 'button';
    head.appendChild(toggle);
    box.appendChild(head);
    const body = el('div', 'adult-rules-body');
    const list = el('ul', 'adult-rules-list');
    for (const [icon, strong, rest] of RULES) {
      const li = el('li');
      li.appendChild(el('span', 'adult-rules-icon', icon));
      li.appendChild(el('strong', '', strong));
      li.appendChild(document.createTextNode(' ' + rest));
      list.appendChild(li);
    }
    body.appendChild(list);
    const foot = el('p', 'adult-rules-foot', 'Breaking these rules results in an ');
    foot.appendChild(el('strong', '', 'immediate ban'));
    foot.appendChild(document.createTextNode('.'));
    body.appendChild(foot);
    box.appendChild(body);
    toggle.addEventListener('click', () => {
      const collapsed = !box.classList.contains('is-collapsed');
      setCollapsed(box, collapsed);
      storeCollapsed(collapsed);
    });
    return box;
  }

  // The box stands after the search field's wrapper; it is built on its first show.
  function syncRules(searchInputId, show) {
    const input = document.getElementById(searchInputId);
    if (!input) return;
    const wrapper = input.parentElement;
    let box = document.getElementById('adult-rules-' + searchInputId);
    if (!box) {
      if (!show) return;
      box = buildRules(searchInputId);
      box.hidden = true;
      wrapper.after(box);
    }
    if (show && box.hidden) {
      const cs = getComputedStyle(wrapper);
      box.style.marginLeft = cs.marginLeft;
      box.style.marginRight = cs.marginRight;
      setCollapsed(box, collapsedStored());
    }
    box.hidden = !show;
  }

  window.AdultRooms = { isAdult, confirm, syncRules };
})();
