#pragma once

#include "core/registry.h"

namespace zc {

struct ServerContext;

// Link preview cards: the first link of a stored message is fetched by a strict fetcher (http and
// https only, public addresses only with every redirect checked, size and time limits, no
// cookies), the card is kept per address, the message record carries it as `link_preview`, and
// "link-preview-ready" tells the windows that show the message.
void register_link_previews(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
