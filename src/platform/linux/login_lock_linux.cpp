#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "../login_lock.h"

namespace zc::platform {
namespace fs = std::filesystem;

std::string sanitise_user_name(const std::string& utf8_name) {
    // QString::toLower applies the full (one-to-many) mappings, so "İ" keeps its "i" and the
    // Kelvin sign becomes "k" before the ASCII filter runs.
    const QByteArray lowered =
        QString::fromUtf8(utf8_name.data(), qsizetype(utf8_name.size())).toLower().toUtf8();
    std::string out;
    for (char c : lowered) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') out += c;
    }
    return out;
}

SessionLock::SessionLock(FolderResolver app_data) : app_data_(std::move(app_data)) {}

SessionLock::~SessionLock() { release(); }

Result<bool> SessionLock::acquire(const std::string& user_name) {
    const std::string name = sanitise_user_name(user_name);
    if (name.empty()) return error("Invalid username");
    auto base = app_data_();
    if (!base) return Error{base.error()};
    const fs::path dir = *base / "session-locks";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return error(ec.message() + ": " + dir.string());

    const fs::path file = dir / (name + ".lock");
    // Close-on-exec so that the update installer, started from this process, never inherits it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return error(std::string(std::strerror(errno)) + ": " + file.string());
    // flock belongs to the open file description, so a second open of the same file in this
    // very process is refused just like one from another process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return false;
        return error(std::string(std::strerror(err)) + ": " + file.string());
    }
    // The file stays empty; truncating only once we own it never disturbs another holder, and a
    // failed truncation does not matter to the lock.
    [[maybe_unused]] const int truncated = ::ftruncate(fd, 0);

    int previous;
    {
        std::lock_guard lock(mutex_);
        previous = fd_;
        fd_ = fd;
    }
    if (previous >= 0) ::close(previous);
    return true;
}

void SessionLock::release() {
    int previous;
    {
        std::lock_guard lock(mutex_);
        previous = fd_;
        fd_ = -1;
    }
    if (previous >= 0) ::close(previous);
}

bool SessionLock::held() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

}  // namespace zc::platform
