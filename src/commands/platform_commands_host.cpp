/*
 * Adds the default chat server's base URL to otherwise default settings and registers through the
 * overload that takes settings.
 */
#include "commands/platform_commands.h"
#include "core/app_config.h"

namespace zc {

void register_platform_commands(CommandTable& router, HostContext& host) {
    PlatformSettings settings;
    settings.server_urls.push_back(default_server_url());
    register_platform_commands(router, host, std::move(settings));
}

}  // namespace zc
