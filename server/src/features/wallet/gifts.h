#pragma once

#include "common/auth_user.h"
#include "common/json.h"

namespace zc {

class FeatureRegistry;
struct ServerContext;

// Gifts: subscription gifts to another user ("gift-user-<kind>"), mic gifts to whoever holds a
// room's mic or shows a camera there ("mic-gift-send", "mic-gift-fx" to the room), the mic gift
// catalogue (GET /api/gifts) and the log of every gift.
void register_gifts(FeatureRegistry& registry, ServerContext& ctx);

// The staff's catalogue routes: POST /api/admin/gifts, PUT and DELETE /api/admin/gifts/:id, each
// followed by "gifts-updated" to everyone.
void register_gift_catalogue(FeatureRegistry& registry, ServerContext& ctx);
// Who manages the catalogue and sees its disabled gifts: staff, as for the chat fonts.
bool manages_gifts(ServerContext& ctx, const AuthUser& user);

// Patrons: every coin a user spends or receives as a gift counts towards the patron ladder.
// GET /api/rankings, "rankings-updated", and the patron fields of user records and cards.
void register_patrons(FeatureRegistry& registry, ServerContext& ctx);
// Sends everyone the new rankings after a spend.
void patrons_changed(ServerContext& ctx);

}  // namespace zc
