#pragma once
// The tray icon "zorvchat-tray" with its menu "Open ZorvChat" and "Quit".

#include <QObject>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QIcon;
class QString;

namespace zc {

class Tray : public QObject {
    Q_OBJECT
public:
    explicit Tray(QObject* parent = nullptr);
    ~Tray() override;

    // Builds and shows the icon. Answers false (and logs it) when the desktop has no
    // notification area; the host then runs without one.
    bool create(const QIcon& icon, std::function<void()> on_show, std::function<void()> on_quit);
    bool available() const { return icon_ != nullptr; }
    void hide();
    // A balloon from the icon; false without a tray.
    bool show_message(const QString& title, const QString& message);

private:
    QSystemTrayIcon* icon_ = nullptr;
    std::unique_ptr<QMenu> menu_;
};

}  // namespace zc
