// The staff windows of administrators: subscriptions (subscriptions.js) and the audit log
// (auditlogs.js), each the whole content of its own pop-out; and the server's reports page.
import { S } from '../state.js';
import { currentHostWindow } from '../host.js';
import * as P from '../permissions.js';
import { openServerPage } from '../server-pages.js';
import * as Subs from './subscriptions.js';
import * as Audit from './auditlogs.js';

const kindOf = () => (S.isPopout && S.windowParams ? S.windowParams.popout : '');

function closeWindow() {
  const w = S.currentWindow || currentHostWindow();
  if (w && typeof w.close === 'function') Promise.resolve(w.close()).catch(() => {});
  else window.close();
}

function titled(title) {
  document.title = title;
  const w = S.currentWindow || currentHostWindow();
  if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle(title)).catch(() => {});
}

const started = new Set();
function start(kind) {
  if (kindOf() !== kind || started.has(kind) || !P.isAdminOrDeveloper(S.user)) return;
  started.add(kind);
  S.popoutRendered = true;
  if (kind === 'subscriptions') {
    titled('Subscriptions');
    Subs.renderSubscriptionHero(closeWindow);
  } else {
    titled('Audit Logs');
    Audit.renderAuditLogsPopout(closeWindow);
  }
}

// New or reviewed manual payments: every window of an administrator (or level 99) asks again,
// and the subscriptions window redraws from the answer.
function paymentsChanged() {
  if (P.isAdmin(S.user) || P.levelOf(S.user) >= 99) {
    if (S.socket && S.socket.connected) S.socket.emit('admin-get-gcash-payments');
  }
}

export function install(core) {
  core.hooks({
    'popoutStart:subscriptions': () => start('subscriptions'),
    'popoutStart:auditlogs': () => start('auditlogs'),
    renderSubscriptionsPopout: () => start('subscriptions'),
    renderAuditLogsPopout: () => start('auditlogs'),
    // The reports page lives on the server and opens in the system browser; the server decides
    // who may read it.
    openReportsAdmin: () => (P.canViewReports(S.user) ? openServerPage('/Reports') : undefined),
  });
  core.events({ ...Subs.events, 'admin-gcash-payment-submitted|admin-gcash-payments-refresh': paymentsChanged });
  core.onPopoutConnect('subscriptions', (s) => {
    start('subscriptions');
    s.emit('admin-get-subscriptions');
  });
  core.onPopoutConnect('auditlogs', () => start('auditlogs'));
  core.onSignOut(() => {
    Subs.resetSubscriptions();
    document.getElementById('auditlogs-view')?.remove();
    started.clear();
  });
}
