// Markup of a user that several views draw alike: the home screen's friends list, the
// connections and add-friend windows, the profile cards.
import { escapeHtml, safeMediaUrl, nameColorOf, nameEffectClass } from './helpers.js';

export const displayNameOf = (u) => (u && (u.display_name || u.displayName || u.username)) || '';

function letterOf(name) {
  const s = String(name || '?').trim();
  return (Array.from(s)[0] || '?').toUpperCase();
}

// An avatar picture that turns into a letter tile on the name colour when it fails.
export function avatarHtml(user, cls = 'friend-avatar') {
  const name = displayNameOf(user);
  const colour = nameColorOf(user);
  const letter = escapeHtml(letterOf(name));
  const src = safeMediaUrl(user && user.avatar);
  if (src) {
    return `<img class="${cls}" src="${escapeHtml(src)}" alt="" data-fallback-letter="${letter}" ` +
      `data-fallback-colour="${escapeHtml(colour)}">`;
  }
  return `<span class="${cls} avatar-letter" style="background:${escapeHtml(colour)}">${letter}</span>`;
}

export function nameHtml(user, cls) {
  const name = displayNameOf(user);
  return `<span class="${cls}${nameEffectClass(user)}" style="color:${escapeHtml(nameColorOf(user))}" title="${escapeHtml(name)}">` +
    `${escapeHtml(name)}</span>`;
}

let fallbackInstalled = false;

// One capturing listener for every avatar picture of the page.
export function installAvatarFallback() {
  if (fallbackInstalled || typeof document === 'undefined') return;
  fallbackInstalled = true;
  document.addEventListener('error', (e) => {
    const img = e.target;
    if (!(img instanceof HTMLImageElement) || !img.dataset.fallbackLetter) return;
    const tile = document.createElement('span');
    tile.className = img.className + ' avatar-letter';
    tile.style.background = img.dataset.fallbackColour || '';
    tile.textContent = img.dataset.fallbackLetter;
    img.replaceWith(tile);
  }, true);
}
