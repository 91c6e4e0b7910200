/*
 * Declares the upload registration function using forward-declared parameter types.
 */
#pragma once

namespace zc {

class FeatureRegistry;
struct ServerContext;

void register_uploads(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
