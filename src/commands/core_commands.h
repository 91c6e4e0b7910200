#pragma once
// The host commands whose bodies live in the host itself (not in src/platform/).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "core/low_end.h"

namespace zc {

class WindowOps;
class PinnedWindows;

struct CoreCommandDeps {
    WindowOps* windows = nullptr;
    PinnedWindows* pinned = nullptr;
    // Orderly exit with this code.
    std::function<void(int)> quit;
    // Shows the quit dialog (from any thread) and calls back once with the answer.
    std::function<void(std::function<void(bool)>)> ask_quit;
    std::function<std::optional<std::filesystem::path>()> pref_path = low_end_pref_path;
    std::function<MachineProfile()> machine = platform::query_machine_profile;
    std::function<std::optional<bool>()> launch = launch_low_end;
    std::function<std::optional<std::string>()> build_number = windows_build_number;
    std::function<std::vector<std::vector<std::uint8_t>>()> adapters;
    std::function<std::string()> server_url;
    std::function<bool()> secondary_state_present;  // reads SecondaryInstanceState
};

void register_core_commands(CommandTable& router, CoreCommandDeps deps);

}  // namespace zc
