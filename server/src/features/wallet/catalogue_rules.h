#pragma once

// Pure checks of a staff edit to the service catalogue: which categories staff edit, and every
// field of a plan read from a request body, so that nothing unchecked reaches the shop's markup
// or its prices.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace zc::catalogue {

// The categories the services manager edits, in the order it lists them.
const std::vector<std::string>& editable_categories();
bool editable(const std::string& category);
bool valid_tier_id(const std::string& id);
// "#rgb" or "#rrggbb".
bool valid_colour(const std::string& colour);
// An emoji or short text, or a picture path on this server.
bool valid_badge(const std::string& badge);

// The fields a request sets; what it leaves out stays as it is.
struct TierFields {
    std::optional<std::string> name, description, colour, badge;
    std::optional<json> features;
    std::optional<std::int64_t> cost_zc, sort;
    std::optional<bool> active;
    json extra = json::object();  // only the perk fields sent
};

struct TierCheck {
    TierFields fields;
    std::string error;  // empty when the body is good
};

// Reads a plan's fields from `body`. A new plan needs a name, a colour and a price.
TierCheck read_tier_fields(const json& body, const std::string& category, bool creating);

}  // namespace zc::catalogue
