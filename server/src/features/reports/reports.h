#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Reports sent from the user menu, the message menu and the room's Help menu: the screenshot
// upload (POST /api/upload-report-evidence), "submit-report", the reporter's own list
// ("get-my-reports") and the staff's count of open reports ("get-reports-count"), all over
// the one `reports` table.
void register_reports(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
