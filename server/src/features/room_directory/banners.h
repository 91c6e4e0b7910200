#pragma once

#include <optional>
#include <string>
#include <variant>

#include "common/json.h"

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The room browser's promotional banners: a public list, and routes for administrators that
// save and remove entries (every window re-fetches on "room-banners-updated").
void register_room_banners(FeatureRegistry& registry, ServerContext& ctx);

namespace banner_rules {

struct Banner {
    std::optional<std::int64_t> id;
    std::string title, subtitle, subtitle_short, badge, icon, theme, action = "none", url,
                                                                     cta_label;
    json colors = json::array();
    bool eq = false;
    std::optional<std::int64_t> starts_at, ends_at;  // ms
    bool hidden = false;
};

// A banner from an administrator's request body, or the error text.
std::variant<Banner, std::string> read_banner(const json& body);

}  // namespace banner_rules
}  // namespace zc
