#pragma once
// Low-end mode: a user preference ("on", "off", "auto") and, for "auto", the machine
// profile. Computed before the web engine starts, so nothing here depends on the shell.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/os.h"

namespace zc {

constexpr std::uint64_t low_end_ram_limit_mb = 6656;  // 6.5 GiB
constexpr std::uint32_t low_end_core_limit = 2;
constexpr std::uint32_t legacy_build_limit = 10240;

using platform::MachineProfile;

struct LowEndInfo {
    bool active = false;
    std::string pref = "auto";
    bool detected = false;
    bool launch_active = false;
    std::uint64_t ram_mb = 0;
    std::uint32_t cores = 0;
    nlohmann::ordered_json to_json() const;
};

// "on", "off" or "auto" from the file's content (nothing: unreadable or missing).
std::string parse_low_end_pref(const std::optional<std::string>& content);
bool is_low_end_machine(const MachineProfile& m);

// XDG config folder + com.zorvchat.native/low-end-mode.txt; nothing without a config folder.
std::optional<std::filesystem::path> low_end_pref_path();

// The process-wide launch value: the first store wins.
void store_launch_low_end(bool active);
std::optional<bool> launch_low_end();

LowEndInfo low_end_state_from(const std::optional<std::filesystem::path>& pref_path,
                              const MachineProfile& machine, std::optional<bool> launch);
LowEndInfo low_end_state();

// Stores the preference; answers "" on success or the error text.
std::string write_low_end_pref(const std::string& pref,
                               const std::optional<std::filesystem::path>& pref_path);

// "legacy" below build 10240, else "modern"; anything unreadable is "modern".
std::string perf_tier_from_build(const std::optional<std::string>& build_number);
// Stand-in for the Windows build number: ZORVCHAT_WINDOWS_BUILD when set.
std::optional<std::string> windows_build_number();

}  // namespace zc
