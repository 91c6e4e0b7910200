#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"

namespace zc {

class FeatureRegistry;
class PlanAccess;
struct ServerContext;

// The services shop: the catalogue of tiers, each user's subscriptions, purchases paid from
// the wallet, room gifts, and which badge and highlight a user shows.
void register_services(FeatureRegistry& registry, ServerContext& ctx,
                       const std::shared_ptr<PlanAccess>& access);

// The active tier of a room's colour ("room") or crown ("room_crown"), if any.
std::optional<std::string> room_service_tier(ServerContext& ctx, const std::string& room_code,
                                             const std::string& sub_type);

}  // namespace zc
