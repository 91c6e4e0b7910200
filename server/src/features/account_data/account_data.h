#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// A user's own data as one download: GET /api/account/export.
void register_account_data(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
