#pragma once

// Name colours of the colour studio: a plan holder's chosen colour, rainbow or 7-colour gradient.
// Gradients and rainbows are painted with a signature colour that each window's gradient sheet
// turns into gradient text; the server keeps every signature to one user and refuses signature
// colours and the rainbow paints as plain picks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace zc {

class FeatureRegistry;
struct ServerContext;

// The signature of a slot (a user's, 16 bits): #70..7F, green 0..63 (+64 animated), blue C0..FF.
std::string signature_colour(std::int64_t slot, bool animated);
bool reserved_colour(const std::string& hex);

struct NameColourChoice {
    std::string value;  // "" (none), "#RRGGBB", "RAINBOW", "RAINBOW_CLASSIC", "GRADIENT:..."
    std::vector<std::string> stops;  // the 7 stops of a gradient
};
// A choice as sent: none, a hex colour, a rainbow or "GRADIENT:" and 7 hex colours; nothing when
// it is none of those.
std::optional<NameColourChoice> read_choice(const json& value);

struct NameColourPaint {
    std::string colour;                 // what names are painted with
    std::vector<std::string> gradient;  // the stops the signature stands for, if any
};
// What the user's name is painted with while the plan runs and a colour is chosen.
std::optional<NameColourPaint> name_colour_paint(ServerContext& ctx, std::int64_t user_id);
// Every signature in use -> its stops ("namecolor-gradients").
json name_gradients(ServerContext& ctx);
// "user-sub-updated" with the painted colour and gradient, to everyone.
void announce_name_colour(ServerContext& ctx, std::int64_t user_id);
void send_my_namecolor(ServerContext& ctx, std::int64_t user_id);

void register_name_colours(FeatureRegistry& registry, ServerContext& ctx);

}  // namespace zc
