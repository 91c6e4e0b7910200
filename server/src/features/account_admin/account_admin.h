#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Staff requests on single accounts: the ban and deleted-user lists, account provisioning,
// display and login renames, and the administrator transfer.
void register_account_admin(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
