/*
 * Shows web notifications through the desktop's notification service and carries clicks and
 * closings back to the page. present sends the notice and keeps its object in shown_ under the id
 * the service answered; the service's signals are matched to it by that id, and unknown ids are
 * ignored. A closing can begin in the page or on the desktop, and the handler that runs first
 * takes the entry out of shown_, so the other finds nothing to do.
 */
#include "shell/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>
#include <QWebEngineNotification>

#include "core/app_config.h"
#include "core/app_paths.h"
#include "core/origin.h"

namespace zc {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
constexpr int call_timeout_ms = 2000;

// Notification services may read the body as markup: what a user wrote stays text.
QString plain(const QString& text) { return text.toHtmlEscaped(); }

}  // namespace

DesktopNotifications::DesktopNotifications(
    std::function<bool(const QString&, const QString&)> fallback, QObject* parent)
    : QObject(parent), fallback_(std::move(fallback)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                SLOT(on_action_invoked(uint, QString)));
    bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                SLOT(on_closed(uint, uint)));
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::present(std::unique_ptr<QWebEngineNotification> n) {
    if (!n || !is_app_url(n->origin().toString(QUrl::FullyEncoded).toStdString())) return;
    // A notice with the tag of one still shown replaces it, as in a browser.
    uint replaces = 0;
    // Both tag and origin must match. Otherwise replaces stays 0, which asks the service for a new
    // notice.
    if (!n->tag().isEmpty()) {
        for (const auto& [id, old] : shown_)
            if (old->tag() == n->tag() && old->origin() == n->origin()) replaces = id;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The action list pairs a key with its label; "default" is the key on_action_invoked waits
    // for. The final -1 leaves the display time to the service.
    call << QString::fromLatin1(product_name) << replaces << QString() << n->title()
         << plain(n->message()) << QStringList{QStringLiteral("default"), QStringLiteral("Open")}
         << QVariantMap{{QStringLiteral("desktop-entry"), QString::fromLatin1(app_identifier)}}
         << -1;
    // The call blocks, for at most 2000 ms, because the id in the answer is needed as the key in
    // shown_.
    const QDBusReply<uint> reply =
        QDBusConnection::sessionBus().call(call, QDBus::Block, call_timeout_ms);
    if (!reply.isValid()) {
        // The page is told that its notice is shown only if the fallback reports success.
        if (fallback_ && fallback_(n->title(), n->message())) n->show();
        return;
    }
    const uint id = reply.value();
    // Kept because n is moved into shown_ before show() is called.
    QWebEngineNotification* raw = n.get();
    // The page closed it (notification.close(), or its window went away).
    connect(raw, &QWebEngineNotification::closed, this, [this, id] {
        auto it = shown_.find(id);
        if (it == shown_.end()) return;
        auto gone = std::move(it->second);
        shown_.erase(it);
        QDBusMessage close = QDBusMessage::createMethodCall(service, path, interface,
                                                            QStringLiteral("CloseNotification"));
        close << id;
        QDBusConnection::sessionBus().call(close, QDBus::NoBlock);
        // This runs inside a signal of the object itself, so its deletion has to wait for the
        // event loop.
        gone.release()->deleteLater();
    });
    // The service may answer with the replaced id itself, so the old entry goes first; erasing
    // after the insertion would remove the new one.
    if (replaces && shown_.count(replaces)) shown_.erase(replaces);
    shown_[id] = std::move(n);
    raw->show();
}

void DesktopNotifications::on_action_invoked(uint id, const QString& action) {
    auto it = shown_.find(id);
    if (it == shown_.end() || action != QLatin1String("default")) return;
    it->second->click();
}

void DesktopNotifications::on_closed(uint id, uint) {
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    auto gone = std::move(it->second);
    // Erased before close(), so that a closed signal arising from it finds no entry and sends no
    // CloseNotification for a notice already gone.
    shown_.erase(it);
    gone->close();
    gone.release()->deleteLater();
}

}  // namespace zc
