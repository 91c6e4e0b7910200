#pragma once
// Desktop notifications of our own pages (the page's `new Notification(...)`), shown by the
// desktop's notification service over D-Bus. A click on one reaches the page's onclick; a
// notice the user dismisses closes the page's object. Without a notification service the
// tray shows the notice when there is one; otherwise it is dropped.

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>

class QWebEngineNotification;

namespace zc {

class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    // fallback shows (title, message) some other way and answers whether it could.
    explicit DesktopNotifications(std::function<bool(const QString&, const QString&)> fallback,
                                  QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // The profile's presenter.
    void present(std::unique_ptr<QWebEngineNotification> notification);

private slots:
    void on_action_invoked(uint id, const QString& action);
    void on_closed(uint id, uint reason);

private:
    std::function<bool(const QString&, const QString&)> fallback_;
    std::map<uint, std::unique_ptr<QWebEngineNotification>> shown_;
};

}  // namespace zc
