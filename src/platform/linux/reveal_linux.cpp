/*
 * Shows a file in the desktop's file manager, first over D-Bus with the file selected, otherwise
 * by opening its folder with xdg-open.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "../reveal.h"

namespace zc::platform {

void reveal_in_file_manager(const std::filesystem::path& file) {
    const QString path = QString::fromStdString(file.string());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
        // Blocks the caller for up to three seconds. An error reply or a timeout falls through to
        // xdg-open, which gets only the parent folder.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage) return;
    }
    const QString opener = QStandardPaths::findExecutable("xdg-open");
    if (!opener.isEmpty())
        QProcess::startDetached(opener, {QString::fromStdString(file.parent_path().string())});
}

}  // namespace zc::platform
