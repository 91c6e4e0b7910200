/*
 * Supplies a registration function that ignores both arguments and adds nothing.
 */
#include "features/uploads/uploads_feature.h"

#include "features/context.h"

namespace zc {

void register_uploads(FeatureRegistry&, ServerContext&) {}

}  // namespace zc
