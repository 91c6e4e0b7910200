#pragma once
// The host commands built on the platform layer: login lock, saved passwords, saving chat
// images, the update download, media permissions and remote input
// injection inside a session the user opened.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "platform/result.h"
#include "platform/updater.h"

namespace zc {

class CommandTable;
class HostContext;

struct PlatformSettings {
    // The chat servers' base URLs: pictures may come from them even on loopback or the LAN.
    std::vector<std::string> server_urls;
    // Certificate authorities for downloads instead of the system's (only tests set it).
    std::string ca_file;
    std::optional<platform::PublicKey> update_key = platform::pinned_update_key();
    // Held keys and buttons are let go when no input arrived for this long, so a controller
    // that vanished (a closed window, a lost connection) cannot leave a key stuck down.
    std::chrono::milliseconds input_idle_release{8000};
    // Stand-ins for what tests must not do for real; empty uses the desktop.
    std::function<std::unique_ptr<platform::CredentialStore>()> make_credential_store;
    std::function<void(const std::filesystem::path&)> reveal;
    std::function<platform::Status(const std::filesystem::path&, const std::vector<std::string>&)>
        launch_installer;
    std::function<platform::Status()> open_microphone_settings;
};

// Registers the fourteen commands with the host's own settings (the chat server of the build).
void register_platform_commands(CommandTable& router, HostContext& host);
void register_platform_commands(CommandTable& router, HostContext& host, PlatformSettings settings);

}  // namespace zc
