#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"

namespace zc {

class FeatureRegistry;
struct ServerContext;

// One entry for a user's notification centre, as another feature hands it over.
struct NewNotification {
    std::string type;     // "mention", "transaction", "system", "channel_invite", ...
    std::string title;
    std::string message;
    json data = json::object();  // optional target: reportId, myReportId or channelId
};

// The notification store: "get-notifications" (acknowledged), the read, read-all, clear and
// delete requests, each echoed to every window of the user as an event that the windows
// apply without answering, so that no request bounces between them.
void register_notifications(FeatureRegistry& registry, ServerContext& ctx);

// Stores an entry for the user and sends it to every window of the user as
// "notification:new". Answers the new entry's id.
std::int64_t add_notification(ServerContext& ctx, std::int64_t user_id, const NewNotification& entry);

}  // namespace zc
