/*
 * Builds a JSON download of what one signed-in user has in the database: account record, contacts,
 * rooms and messages. The route passes the user to export_of, which fills one object section by
 * section and returns it whole. It only reads, and holds the complete export in memory before the
 * reply is sent, which is why the message count has a cap.
 */
#include "features/account_data/account_data.h"

#include "common/log.h"
#include "common/text.h"
#include "core/accounts.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/social.h"

namespace zc {
namespace {

// Messages are exported newest last; a very long history is cut at this many, and the export
// says so rather than growing without bound.
constexpr std::int64_t max_exported_messages = 200000;

// Ids that find no user are left out, so the result can be shorter than the list given. The order
// of the ids is kept.
json names_of(ServerContext& ctx, const std::vector<std::int64_t>& ids) {
    json out = json::array();
    for (auto id : ids)
        if (auto u = ctx.accounts.find_user(id))
            out.push_back({{"id", u->id}, {"username", u->username}});
    return out;
}

json export_of(ServerContext& ctx, const AuthUser& user) {
    json data = json::object();
    data["exportedAt"] = iso_time(ctx.clock.now_ms());
    data["account"] = ctx.accounts.user_record(user, ctx.registry);
    data["friends"] = names_of(ctx, accepted_friend_ids(ctx, user.id));
    data["dmPartners"] = names_of(ctx, dm_partner_ids(ctx, user.id));
    json rooms = json::array();
    // Direct messages are channels too, so is_dm = 0 keeps them out of the rooms; their partners
    // are listed above.
    auto st = ctx.db.prepare(
        "SELECT c.code, c.name FROM channel_members m JOIN channels c ON c.id = m.channel_id "
        "WHERE m.user_id = ? AND c.is_dm = 0 ORDER BY c.id");
    st.bind(1, user.id);
    while (st.step()) rooms.push_back({{"code", st.get_text(0)}, {"name", st.get_text(1)}});
    data["rooms"] = std::move(rooms);
    // DM texts sent end-to-end encrypted are exported as the envelopes the server holds.
    json messages = json::array();
    auto ms = ctx.db.prepare(
        "SELECT m.id, c.code, c.is_dm, m.content, m.created_at, m.edited_at FROM messages m "
        "JOIN channels c ON c.id = m.channel_id WHERE m.user_id = ? AND m.is_system = 0 "
        "ORDER BY m.id LIMIT ?");
    // Asks for one row more than the cap. Exactly 200000 messages give a full export without the
    // flag, while row 200001 shows that more exist and is itself not exported. As ids ascend, a
    // cut export keeps the oldest messages.
    ms.bind_all(user.id, max_exported_messages + 1);
    while (ms.step()) {
        if (static_cast<std::int64_t>(messages.size()) == max_exported_messages) {
            data["messagesTruncated"] = true;
            break;
        }
        json m = {{"id", ms.get_int(0)},
                  {"channel", ms.get_text(1)},
                  {"dm", ms.get_int(2) != 0},
                  {"content", ms.get_text(3)},
                  {"createdAt", iso_time(ms.get_int(4))}};
        // The key is present only for edited messages, so its absence means that the text was not
        // changed.
        if (!ms.is_null(5)) m["editedAt"] = iso_time(ms.get_int(5));
        messages.push_back(std::move(m));
    }
    data["messages"] = std::move(messages);
    return data;
}

}  // namespace

void register_account_data(FeatureRegistry& r, ServerContext& ctx) {
    r.add_route(
        "GET", "/api/account/export",
        [&ctx](const HttpRequest& req, Reply reply) {
            // The user is read without a null test, which relies on RouteAuth::user below.
            HttpResponse res = HttpResponse::ok(export_of(ctx, *req.user));
            res.headers.emplace_back(
                "Content-Disposition",
                "attachment; filename=\"zorvchat-data-" + std::to_string(req.user->id) + ".json\"");
            // Keeps browsers and proxies from storing a copy of personal data.
            res.headers.emplace_back("Cache-Control", "no-store");
            log_info("data exported", {{"user", req.user->username}});
            reply(std::move(res));
        },
        RouteAuth::user);
}

}  // namespace zc
