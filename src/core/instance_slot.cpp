/*
 * Gives each running copy a slot number and a storage folder by taking lock files. The slot from
 * claim_instance_slot goes into plan_profile, and the descriptors both return have to stay open,
 * since the open file is the lock.
 */
#include "core/instance_slot.h"

#include "platform/os.h"

namespace zc {

SlotClaim claim_instance_slot(const std::optional<std::filesystem::path>& app_data) {
    SlotClaim claim;
    if (!app_data) return claim;
    const auto dir = *app_data / "instance-locks";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return claim;
    for (int n = 0; n < slot_count; ++n) {
        int fd = platform::try_lock_file(dir / ("slot-" + std::to_string(n) + ".lock"));
        if (fd >= 0) return SlotClaim{n, fd};
    }
    return claim;
}

ProfilePlan plan_profile(int slot, const std::optional<std::filesystem::path>& local_data) {
    ProfilePlan plan;
    if (!local_data) {
        plan.in_memory = true;
        return plan;
    }
    const std::string name = slot == 0 ? "webview" : "secondary-session-" + std::to_string(slot);
    plan.folder = *local_data / name;
    if (slot == overflow_slot) {
        std::error_code ec;
        std::filesystem::create_directories(*local_data, ec);
        // A failed create leaves -1 here too, so it ends in memory just like a lock that could not
        // be taken.
        plan.guard_fd = ec ? -1 : platform::try_lock_file(*local_data / (name + ".lock"));
        if (plan.guard_fd < 0) {
            plan.in_memory = true;
            plan.folder.clear();
        }
    }
    return plan;
}

}  // namespace zc
