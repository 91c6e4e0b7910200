#pragma once
// The login lock: one empty lock file per user name under "session-locks", held with an
// exclusive flock by the process in which that user is signed in. A process holds at most one.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "result.h"

namespace zc::platform {

// Lower-cases with full Unicode rules, then keeps only a-z, 0-9, "_" and "-".
std::string sanitise_user_name(const std::string& utf8_name);

class SessionLock {
public:
    using FolderResolver = std::function<Result<std::filesystem::path>()>;

    // `app_data` resolves the application-data folder; "session-locks" is made inside it.
    explicit SessionLock(FolderResolver app_data);
    ~SessionLock();
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

    // True when the lock was taken; false only when another holder has it (another process, or
    // this one through an earlier acquire of the same name). Other failures answer their text.
    Result<bool> acquire(const std::string& user_name);
    void release();
    bool held() const;

private:
    FolderResolver app_data_;
    mutable std::mutex mutex_;
    int fd_ = -1;
};

}  // namespace zc::platform
