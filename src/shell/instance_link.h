#pragma once
// Copies of the host on this desktop reach each other through a local socket beside their
// slot file. A copy with no tray icon whose main window is hidden or minimized answers a
// copy started after it by bringing that window forward, and the new copy ends: otherwise a
// window closed to a tray that does not exist would leave the user a second, signed-out copy
// and an unreachable first one. Otherwise copies run side by side, each on its own slot.

#include <QObject>
#include <filesystem>
#include <functional>

class QLocalServer;

namespace zc {

class InstanceLink : public QObject {
    Q_OBJECT
public:
    // bring_forward shows this copy's main window and answers true, or answers false when
    // the new copy should run beside this one.
    InstanceLink(std::filesystem::path lock_dir, int slot, std::function<bool()> bring_forward,
                 QObject* parent = nullptr);

    // Starts answering new copies; false when the socket could not be made.
    bool listen();

    // From a new copy on own_slot: asks each running copy in turn; true when one brought
    // its window forward.
    static bool ask_running_copies(const std::filesystem::path& lock_dir, int own_slot);

    static std::filesystem::path socket_path(const std::filesystem::path& lock_dir, int slot);

private:
    std::filesystem::path lock_dir_;
    int slot_;
    std::function<bool()> bring_forward_;
    QLocalServer* server_ = nullptr;
};

}  // namespace zc
