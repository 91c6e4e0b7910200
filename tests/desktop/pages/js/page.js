// The test page never shows its window: the desktop tests drive everything.
document.getElementById('where').textContent = location.href;
window.__received = [];
if (window.hostEvents) {
  hostEvents.listen('test-event', (e) => window.__received.push(e));
  hostEvents.listen('quit-requested', (e) => window.__received.push(e));
}
