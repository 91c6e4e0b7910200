#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The services manager's routes: staff holding "manage_services" list, add, change and retire
// the plans of the service catalogue; every change is audited and sent to every window as
// "service-catalog-updated".
void register_catalogue_admin(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
