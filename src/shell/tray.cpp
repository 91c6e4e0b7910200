/*
 * Puts an icon with a two-entry menu in the notification area and passes clicks to the two
 * callbacks given to create(). Until create() succeeds icon_ is null, and the other methods then
 * do nothing or answer false.
 */
#include "shell/tray.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include "core/app_config.h"

namespace zc {

Tray::Tray(QObject* parent) : QObject(parent) {}
// Defined here, where QMenu is a complete type, because the header only declares it and the
// unique_ptr must delete it.
Tray::~Tray() = default;

bool Tray::create(const QIcon& icon, std::function<void()> on_show, std::function<void()> on_quit) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qWarning("zorvchat: no notification area on this desktop; running without a tray icon");
        return false;
    }
    menu_ = std::make_unique<QMenu>();
    QAction* show_action = menu_->addAction(QStringLiteral("Open ZorvChat"));
    show_action->setObjectName(QStringLiteral("show"));
    QAction* quit_action = menu_->addAction(QStringLiteral("Quit"));
    quit_action->setObjectName(QStringLiteral("quit"));
    connect(quit_action, &QAction::triggered, this, [on_quit] { on_quit(); });
    connect(show_action, &QAction::triggered, this, [on_show] { on_show(); });
    icon_ = new QSystemTrayIcon(icon, this);
    icon_->setObjectName(QStringLiteral("zorvchat-tray"));
    icon_->setToolTip(QString::fromLatin1(product_name));
    // The icon does not take ownership of the menu, so menu_ keeps it alive; the icon itself is a
    // child of this object.
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this,
            [on_show](QSystemTrayIcon::ActivationReason r) {
                // Only a plain left click acts; the menu handles the right button.
                if (r == QSystemTrayIcon::Trigger) on_show();
            });
    icon_->show();
    return true;
}

bool Tray::show_message(const QString& title, const QString& message) {
    if (!icon_) return false;
    icon_->showMessage(title, message);
    return true;
}

void Tray::hide() {
    // icon_ stays set, so available() still answers true after hiding.
    if (icon_) icon_->hide();
}

}  // namespace zc
