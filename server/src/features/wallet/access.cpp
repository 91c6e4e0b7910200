#include "features/wallet/access.h"

#include <boost/asio/post.hpp>
#include <set>
#include <utility>

#include "core/context.h"
#include "features/wallet/shop.h"

namespace zc {
namespace {

// The plan kinds whose holders get more than a look: the sound card and the studio.
bool watched(const std::string& kind) { return kind == "soundfx" || kind == "voicerec"; }

}  // namespace

std::string soundfx_mode(ServerContext& ctx) {
    const std::string mode = ctx.settings.get_or("soundfx_mode", "subscription");
    return mode == "everyone" || mode == "hidden" ? mode : "subscription";
}

PlanAccess::PlanAccess(ServerContext& ctx)
    : ctx_(ctx), timer_(ctx.loop, ctx.clock), announced_until_(ctx.clock.now_ms()) {}

void PlanAccess::tell(std::int64_t user_id, const std::string& kind) {
    if (kind == "soundfx")
        ctx_.hub.emit_to_user(user_id, "soundfx-access-changed",
                              json{{"mode", soundfx_mode(ctx_)}});
    else if (kind == "voicerec")
        ctx_.hub.emit_to_user(user_id, "studio-access-changed", nullptr);
}

void PlanAccess::plans_changed(std::int64_t user_id, const std::string& kind) {
    if (!watched(kind)) return;
    tell(user_id, kind);
    watch();
}

void PlanAccess::watch() {
    const auto next = ctx_.db.query_int(
        "SELECT MIN(expires_at) FROM service_subscriptions WHERE sub_type IN ('soundfx', "
        "'voicerec') AND expires_at > ?",
        announced_until_);
    timer_.arm(next, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->wake();
    });
}

// One query for every plan that ended since the last wake, whoever held it; a holder who is not
// signed in reads the new access when a window connects.
void PlanAccess::wake() {
    const std::int64_t now = ctx_.clock.now_ms();
    auto st = ctx_.db.prepare(
        "SELECT DISTINCT user_id, sub_type FROM service_subscriptions WHERE sub_type IN "
        "('soundfx', 'voicerec') AND expires_at > ? AND expires_at <= ?");
    st.bind_all(announced_until_, now);
    std::set<std::pair<std::int64_t, std::string>> ended;
    while (st.step()) ended.emplace(st.get_int(0), st.get_text(1));
    announced_until_ = now;
    for (const auto& [user_id, kind] : ended) {
        // A plan queued behind the one that ended may run now.
        ctx_.hub.emit_to_user(user_id, "my-" + kind + "-subscription",
                              shop::one_of(shop::subs_of(ctx_, user_id, kind)));
        tell(user_id, kind);
    }
    watch();
}

void PlanAccess::install() {
    ctx_.settings.on_change([weak = weak_from_this()](const std::string& key, const std::string&) {
        auto self = weak.lock();
        if (!self || key != "soundfx_mode") return;
        self->ctx_.hub.emit_to_all("soundfx-access-changed",
                                   json{{"mode", soundfx_mode(self->ctx_)}});
    });
    // The tables exist once the server runs.
    boost::asio::post(ctx_.loop, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->watch();
    });
}

}  // namespace zc
