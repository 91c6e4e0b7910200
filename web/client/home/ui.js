// Small pieces of markup of the home screen.
export function setBadge(el, n) {
  if (!el) return;
  el.textContent = n > 99 ? '99+' : String(n);
  el.hidden = !(n > 0);
}
