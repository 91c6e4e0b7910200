#pragma once

#include <string>

namespace zc {

class FeatureRegistry;
struct ServerContext;

void register_accounts(FeatureRegistry& registry, ServerContext& ctx);

// Creates the administrator when there is none. Its password is the configured one, or a
// generated one that is printed once on stdout. Blocks (hashing): call before the loop runs.
void bootstrap_admin(ServerContext& ctx);

// Creates the demo community (users with generated passwords, printed once, and the features'
// demo data) unless the database already has users other than the administrator.
void seed_demo(ServerContext& ctx);

}  // namespace zc
