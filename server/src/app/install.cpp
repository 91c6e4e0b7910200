/*
 * Wires the server together at startup by passing one registry and one context to the core and
 * then to the feature modules, one call after another on the calling thread. The modules leave
 * their contributions in the registry, from which the caller in main.cpp takes the migrations and
 * over which it later builds the router. The sequence of calls is fixed here and nothing sorts it,
 * so a module that relies on another one's registration has to stand below it.
 */
#include "app/install.h"

#include "core/context.h"
#include "core/core.h"
#include "features/account_admin/account_admin.h"
#include "features/account_data/account_data.h"
#include "features/accounts/accounts.h"
#include "features/audit_logs/audit_logs.h"
#include "features/auth/auth.h"
#include "features/bench/bench.h"
#include "features/cam_hearts/cam_hearts.h"
#include "features/dm/dm.h"
#include "features/dm_calls/dm_calls.h"
#include "features/e2e/e2e.h"
#include "features/fonts/fonts.h"
#include "features/friends/friends.h"
#include "features/gifs/gifs.h"
#include "features/link_previews/link_previews.h"
#include "features/members/members.h"
#include "features/music/music.h"
#include "features/name_that_tune/name_that_tune.h"
#include "features/notifications/notifications.h"
#include "features/profiles/profiles.h"
#include "features/reactions/reactions.h"
#include "features/remote_control/remote_control.h"
#include "features/reports/reports.h"
#include "features/roles/roles.h"
#include "features/room_directory/room_directory.h"
#include "features/room_invites/room_invites.h"
#include "features/room_moderation/room_moderation.h"
#include "features/room_options/room_options.h"
#include "features/rooms/rooms.h"
#include "features/server_admin/server_admin.h"
#include "features/sounds/sounds.h"
#include "features/streams/streams.h"
#include "features/studio/studio.h"
#include "features/trivia/trivia.h"
#include "features/uploads/uploads.h"
#include "features/voice/voice.h"
#include "features/wallet/wallet.h"
#include "features/whats_new/whats_new.h"

namespace zc {

// Called from the Runtime constructor before the migrations run. On a fresh database the tables do
// not exist yet at this point, so a registration can declare what it needs but cannot query or
// fill them.
void install_features(FeatureRegistry& registry, ServerContext& ctx) {
    // The core goes first, so what it registers is in place before the feature modules add theirs.
    register_core(registry, ctx);
    register_accounts(registry, ctx);
    register_auth(registry, ctx);
    register_uploads(registry, ctx);
    register_gifs(registry, ctx);
    register_notifications(registry, ctx);
    register_rooms(registry, ctx);
    register_roles(registry, ctx);
    register_members(registry, ctx);
    register_link_previews(registry, ctx);
    register_account_admin(registry, ctx);
    register_account_data(registry, ctx);
    register_room_options(registry, ctx);
    register_friends(registry, ctx);
    register_dm(registry, ctx);
    register_e2e(registry, ctx);
    register_room_directory(registry, ctx);
    register_room_moderation(registry, ctx);
    register_reports(registry, ctx);
    register_room_invites(registry, ctx);
    register_reactions(registry, ctx);
    register_profiles(registry, ctx);
    register_wallet(registry, ctx);
    register_studio(registry, ctx);  // asks the wallet for the studio plan
    register_whats_new(registry, ctx);
    register_audit_logs(registry, ctx);
    register_sounds(registry, ctx);
    register_fonts(registry, ctx);
    register_voice(registry, ctx);
    register_server_admin(registry, ctx);
    register_dm_calls(registry, ctx);
    register_remote_control(registry, ctx);
    register_streams(registry, ctx);
    register_trivia(registry, ctx);
    register_cam_hearts(registry, ctx);
    register_music(registry, ctx);
    register_name_that_tune(registry, ctx);  // plays through the music feature's room player
    // A new module needs its include above and a call in this list; placed at the end, it leaves
    // the order of the others as it is.
    register_bench(registry, ctx);
}

}  // namespace zc
