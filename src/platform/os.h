#pragma once
// The operating-system facts and primitives the host's core needs. One implementation per
// platform (src/platform/linux/), chosen in CMake; nothing here knows the host.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace zc::platform {

struct MachineProfile {
    std::uint64_t ram_mb = 0;  // total physical memory; 0 when the query failed
    std::uint32_t cores = 0;   // logical processors online; 0 when the query failed
};
MachineProfile query_machine_profile();

// The hardware addresses of the network adapters, in the order the system lists them;
// empty when the query fails.
std::vector<std::vector<std::uint8_t>> query_adapter_addresses();

// Opens path for writing (created when missing, never truncated, not inherited by child
// processes) and takes an exclusive lock that no other process and no other open of the
// file can share. Answers the descriptor, held until the process ends, or -1.
int try_lock_file(const std::filesystem::path& path);

// The user's folders; nothing when they cannot be resolved.
std::optional<std::filesystem::path> user_data_home();    // roaming and local data
std::optional<std::filesystem::path> user_config_home();  // preferences
std::filesystem::path user_downloads_folder();
std::filesystem::path temp_folder();

}  // namespace zc::platform
