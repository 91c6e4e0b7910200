/*
 * Runs both ends of a one-line exchange over a local socket. listen() serves the socket of this
 * copy's slot from event loop signals, while ask_running_copies() walks the slots in ascending
 * order with blocking waits and stops at the first copy that answers shown_line. Both build the
 * path with socket_path(), so they meet only when given the same lock_dir.
 */
#include "shell/instance_link.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "core/instance_slot.h"

namespace zc {

namespace {
constexpr int connect_ms = 300;
constexpr int answer_ms = 2000;
const QByteArray ask_line = "show\n";
const QByteArray shown_line = "shown\n";
const QByteArray separate_line = "separate\n";
}  // namespace

InstanceLink::InstanceLink(std::filesystem::path lock_dir, int slot,
                           std::function<bool()> bring_forward, QObject* parent)
    : QObject(parent),
      lock_dir_(std::move(lock_dir)),
      slot_(slot),
      bring_forward_(std::move(bring_forward)) {}

std::filesystem::path InstanceLink::socket_path(const std::filesystem::path& lock_dir, int slot) {
    return lock_dir / ("slot-" + std::to_string(slot) + ".sock");
}

bool InstanceLink::listen() {
    if (slot_ < 0 || slot_ >= slot_count) return false;  // slot 8 is shared: nobody to answer
    const QString path = QString::fromStdString(socket_path(lock_dir_, slot_).string());
    // The slot lock is ours, so a socket left there belongs to a copy that ended.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    // The access option has to be set before listen(), which creates the socket with it.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        qWarning("zorvchat: copies started later cannot reach this one: %s",
                 qPrintable(server_->errorString()));
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, s, [this, s] {
                // A part of a line stays buffered: after "sh" this returns, and the signal for
                // "ow\n" completes the read.
                if (!s->canReadLine()) return;
                const bool asked = s->readLine() == ask_line;
                // The && keeps bring_forward_ from running for any line but ask_line.
                s->write(asked && bring_forward_() ? shown_line : separate_line);
                s->disconnectFromServer();
            });
        }
    });
    return true;
}

bool InstanceLink::ask_running_copies(const std::filesystem::path& lock_dir, int own_slot) {
    for (int n = 0; n < slot_count; ++n) {
        if (n == own_slot) continue;
        QLocalSocket s;
        s.connectToServer(QString::fromStdString(socket_path(lock_dir, n).string()));
        if (!s.waitForConnected(connect_ms)) continue;
        s.write(ask_line);
        if (!s.waitForBytesWritten(connect_ms)) continue;
        // One wait may bring only part of the line, so this repeats until a whole line is there or
        // a wait fails by timeout or disconnect.
        while (!s.canReadLine() && s.waitForReadyRead(answer_ms)) {
        }
        if (s.canReadLine() && s.readLine() == shown_line) return true;
    }
    return false;
}

}  // namespace zc
