#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"
#include "core/registry.h"

namespace zc {

struct ServerContext;

// The notification store: "get-notifications" (acknowledged), the read, read-all, clear and
// delete requests, each echoed to every window of the user as an event that the windows
// apply without answering, so that no request bounces between them. It takes the entries
// other features hand to `FeatureRegistry::notify`, and makes one for every user a room
// message mentions.
void register_notifications(FeatureRegistry& registry, ServerContext& ctx);

// Stores an entry for the user and sends it to every window of the user as
// "notification:new". Answers the new entry's id.
std::int64_t add_notification(ServerContext& ctx, std::int64_t user_id, const Notice& entry);

}  // namespace zc
