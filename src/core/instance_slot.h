#pragma once
// Instance slots: up to eight running copies each hold one exclusive lock file; a ninth
// and later copy get slot 8. A lock is held by keeping its file open (platform::try_lock_file)
// until the process ends, which releases it.

#include <filesystem>
#include <optional>
#include <string>

namespace zc {

inline constexpr int slot_count = 8;  // slot files 0..7
inline constexpr int overflow_slot = 8;

struct SlotClaim {
    int slot = overflow_slot;
    int fd = -1;  // held open for the life of the process
};

// Claims the first free slot file in app_data/instance-locks.
SlotClaim claim_instance_slot(const std::optional<std::filesystem::path>& app_data);

// Where the web engine keeps the storage of this copy's windows.
struct ProfilePlan {
    bool in_memory = false;
    std::filesystem::path folder;  // empty when in_memory
    int guard_fd = -1;             // lock that keeps a shared folder to one process
};

// Slot 0 uses "webview", slot N "secondary-session-N" in local_data. Every folder is held
// by one process only: slot 8 (which several copies can get) takes an extra lock and runs
// in memory when another copy holds it, as does a copy without a data folder.
ProfilePlan plan_profile(int slot, const std::optional<std::filesystem::path>& local_data);

}  // namespace zc
