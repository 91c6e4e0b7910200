#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Reports sent from the user menu, the message menu and the room's Help menu: the screenshot
// upload (POST /api/upload-report-evidence) and "submit-report", stored for the staff's review.
void register_report_intake(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
