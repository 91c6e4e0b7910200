#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Packages, payment starts and status, manual transfer submits, staff review, and the local
// test checkout (only with ZC_PAYMENTS_TEST_CHECKOUT=1).
void register_payments(FeatureRegistry& registry, ServerContext& ctx);

double wallet_conversion_rate(ServerContext& ctx);

}  // namespace zc
