/*
 * Answers the playlist requests of signed-in users with two sets of five routes, one for music and
 * one for karaoke. A request on a single playlist first loads its row by id, owner and kind, works
 * on that copy in memory, and writes name and tracks back together. No playlist is kept between
 * requests, so the table is the only shared state. A version number that grows with each save lets
 * a whole-list replacement notice that the list has moved on since it was read.
 */
#include "features/music/playlists.h"

#include <memory>
#include <string>

#include "common/text.h"
#include "core/context.h"
#include "core/request.h"
#include "features/music/rules.h"

namespace zc {
namespace {

using music::PlaylistKind;

// These words are stored in the `kind` column and compared in the queries, so changing one would
// hide the rows already saved under it.
const char* kind_name(PlaylistKind k) { return k == PlaylistKind::music ? "music" : "karaoke"; }

struct Stored {
    std::int64_t id = 0;
    std::string name;
    std::vector<json> tracks;
    std::int64_t version = 1;
    std::int64_t updated_at = 0;
};

// One playlist of this user and kind; nothing for anyone else's (they get 404 alike).
std::optional<Stored> load(ServerContext& ctx, PlaylistKind kind, std::int64_t user,
                           std::int64_t id) {
    auto st = ctx.db.prepare(
        "SELECT id, name, tracks, version, updated_at FROM music_playlists"
        " WHERE id = ? AND user_id = ? AND kind = ?");
    st.bind_all(id, user, kind_name(kind));
    if (!st.step()) return std::nullopt;
    Stored s;
    s.id = st.get_int(0);
    s.name = st.get_text(1);
    // Parsing is told not to throw: text that is not valid JSON gives a value that is no array,
    // and the playlist loads with an empty list.
    const json t = json::parse(st.get_text(2), nullptr, false);
    if (t.is_array())
        for (const auto& x : t) s.tracks.push_back(x);
    s.version = st.get_int(3);
    s.updated_at = st.get_int(4);
    return s;
}

// The short form used by the list route: the tracks themselves are left out, with their count and
// a few covers in their place.
json summary(PlaylistKind kind, const Stored& s) {
    return {{"id", s.id},
            {"name", s.name},
            {"count", s.tracks.size()},
            {"covers", music::covers_of(kind, s.tracks)},
            {"version", s.version},
            {"updatedAt", iso_time(s.updated_at)}};
}

json detailed(PlaylistKind kind, const Stored& s) {
    json out = summary(kind, s);
    out["tracks"] = s.tracks;
    return out;
}

// Raises the version in `s` as well as in the row, so an answer built from `s` afterwards carries
// the number the client must send with its next whole-list save: loaded at 3, stored and returned
// as 4. The UPDATE names only the id, so `s` must come from load(), which has checked the owner.
void save(ServerContext& ctx, Stored& s) {
    s.version += 1;
    s.updated_at = ctx.clock.now_ms();
    ctx.db.exec(
        "UPDATE music_playlists SET name = ?, tracks = ?, version = ?, updated_at = ?"
        " WHERE id = ?",
        s.name, json(s.tracks).dump(), s.version, s.updated_at, s.id);
}

// Gives nothing when the parameter is missing or id_value turns its text down; the callers then
// answer 404 as for an unknown playlist.
std::optional<std::int64_t> id_of(const HttpRequest& req) {
    auto it = req.params.find("id");
    return it == req.params.end() ? std::nullopt : id_value(json(it->second));
}

const HttpResponse not_found = HttpResponse::error(404, "Playlist not found.");

// One instance serves one kind. It must already be owned by a shared_ptr when install() runs,
// because shared_from_this() throws otherwise, and `ctx` is held by reference, so it has to
// outlive the routes.
class Playlists : public std::enable_shared_from_this<Playlists> {
public:
    Playlists(ServerContext& ctx, PlaylistKind kind, std::string base)
        : ctx_(ctx), kind_(kind), base_(std::move(base)) {}

    // The registry's handlers share ownership of the routes' state.
    void install(FeatureRegistry& r) {
        auto self = shared_from_this();
        using Fn = void (Playlists::*)(const HttpRequest&, const Reply&);
        // Binds a member function to a route. The copy of `self` in each handler keeps the object
        // alive, and `self.get()` is needed because shared_ptr has no `->*` operator.
        auto route = [&](const char* method, const std::string& path, Fn fn) {
            r.add_route(method, path,
                        [self, fn](const HttpRequest& q, Reply a) { (self.get()->*fn)(q, a); });
        };
        route("GET", base_, &Playlists::list);
        route("POST", base_, &Playlists::create);
        // The name after the colon is the key id_of() looks up, so the two have to stay the same.
        route("GET", base_ + "/:id", &Playlists::get);
        route("PUT", base_ + "/:id", &Playlists::change);
        route("DELETE", base_ + "/:id", &Playlists::remove);
    }

private:
    void list(const HttpRequest& req, const Reply& reply) {
        auto st = ctx_.db.prepare(
            "SELECT id FROM music_playlists WHERE user_id = ? AND kind = ?"
            " ORDER BY updated_at DESC, id DESC");
        st.bind_all(req.user->id, kind_name(kind_));
        // Ids are collected before load() runs its own queries, so the rows are fully read first.
        // They come latest change first, with the higher id first on equal times.
        std::vector<std::int64_t> ids;
        while (st.step()) ids.push_back(st.get_int(0));
        // Made an array explicitly, so a user without playlists gets `[]` and not null.
        json out = json::array();
        for (auto id : ids)
            if (auto s = load(ctx_, kind_, req.user->id, id)) out.push_back(summary(kind_, *s));
        reply(HttpResponse::ok({{"playlists", out}}));
    }

    void get(const HttpRequest& req, const Reply& reply) {
        auto id = id_of(req);
        auto s = id ? load(ctx_, kind_, req.user->id, *id) : std::nullopt;
        if (!s) return reply(not_found);
        reply(HttpResponse::ok({{"playlist", detailed(kind_, *s)}}));
    }

    void create(const HttpRequest& req, const Reply& reply) {
        auto body = body_object(req);
        if (!body) return reply(HttpResponse::error(400, "Invalid request."));
        // A missing name reads as null here, which playlist_name() refuses like any other value
        // that is not a string.
        auto name = music::playlist_name((*body)["name"]);
        if (!name)
            return reply(
                HttpResponse::error(400, "A playlist needs a name of 1 to 80 characters."));
        std::vector<json> tracks;
        if (body->contains("tracks")) {
            auto clean = music::clean_tracks(kind_, (*body)["tracks"]);
            if (!clean) return reply(HttpResponse::error(400, "Tracks must be a list."));
            // Going through append_tracks() applies the length limit and the karaoke duplicate
            // check to a first list too; without "tracks" the playlist starts empty.
            music::append_tracks(kind_, tracks, *clean);
        }
        // Counted per kind, so music and karaoke playlists each have their own allowance.
        const auto count =
            ctx_.db.query_int("SELECT COUNT(*) FROM music_playlists WHERE user_id = ? AND kind = ?",
                              req.user->id, kind_name(kind_));
        if (count.value_or(0) >= static_cast<std::int64_t>(music::max_playlists))
            return reply(
                HttpResponse::error(400, "You have too many playlists; delete one first."));
        const auto now = ctx_.clock.now_ms();
        ctx_.db.exec(
            "INSERT INTO music_playlists(user_id, kind, name, tracks, version, created_at,"
            " updated_at) VALUES(?, ?, ?, ?, 1, ?, ?)",
            req.user->id, kind_name(kind_), *name, json(tracks).dump(), now, now);
        // Must directly follow the INSERT, since another insert would change the last id. Reading
        // the row back gives the answer the same shape as the other routes.
        auto s = load(ctx_, kind_, req.user->id, ctx_.db.last_insert_id());
        reply(HttpResponse::ok({{"playlist", detailed(kind_, *s)}}));
    }

    // A rename, a whole new list (only over the version it was made from: a stale one gets 409
    // with the list as it is now) or tracks appended.
    void change(const HttpRequest& req, const Reply& reply) {
        auto id = id_of(req);
        auto s = id ? load(ctx_, kind_, req.user->id, *id) : std::nullopt;
        if (!s) return reply(not_found);
        auto body = body_object(req);
        if (!body) return reply(HttpResponse::error(400, "Invalid request."));
        std::size_t added = 0, skipped = 0;
        bool changed = false;
        // The new name is set only on the loaded copy. Nothing is written before save() near the
        // end, so a refusal further down leaves the row as it was.
        if (body->contains("name")) {
            auto name = music::playlist_name((*body)["name"]);
            if (!name)
                return reply(
                    HttpResponse::error(400, "A playlist needs a name of 1 to 80 characters."));
            s->name = *name;
            changed = true;
        }
        if (body->contains("tracks")) {
            const json& v = (*body)["version"];
            if (!v.is_number_integer())
                return reply(
                    HttpResponse::error(400, "A whole-list save needs the playlist's version."));
            // Two pages both hold version 5: the first save makes it 6, and the second, still
            // sending 5, gets the 409 and does not overwrite the first.
            if (v.get<std::int64_t>() != s->version)
                return reply(HttpResponse::json_answer(
                    409, {{"success", false},
                          {"error", "This playlist was changed elsewhere. It has been reloaded."},
                          {"playlist", detailed(kind_, *s)}}));
            auto clean = music::clean_tracks(kind_, (*body)["tracks"]);
            if (!clean) return reply(HttpResponse::error(400, "Tracks must be a list."));
            s->tracks.clear();
            added = music::append_tracks(kind_, s->tracks, *clean);
            // Counts cleaned tracks that append_tracks() left out, not those clean_tracks() had
            // already dropped. Of 5 sent with 1 malformed and 1 repeated karaoke song, 4 are
            // clean, 3 are added and 1 is skipped.
            skipped = clean->size() - added;
            changed = true;
        } else if (body->contains("append")) {
            // Appending asks for no version because it builds on the list just loaded, not on one
            // the client holds. It is looked at only when the body has no "tracks".
            auto clean = music::clean_tracks(kind_, (*body)["append"]);
            if (!clean) return reply(HttpResponse::error(400, "Tracks must be a list."));
            added = music::append_tracks(kind_, s->tracks, *clean);
            skipped = clean->size() - added;
            changed = added > 0;
        }
        // An append that adds nothing, for instance to a full list, still succeeds with `added` at
        // 0. The 400 is for a body with none of the three fields.
        if (!changed && !body->contains("append"))
            return reply(HttpResponse::error(400, "Nothing to change."));
        if (changed) save(ctx_, *s);
        reply(HttpResponse::ok(
            {{"playlist", detailed(kind_, *s)}, {"added", added}, {"skipped", skipped}}));
    }

    // The load comes first because it checks owner and kind; the DELETE itself names only the id.
    // No version is asked for.
    void remove(const HttpRequest& req, const Reply& reply) {
        auto id = id_of(req);
        auto s = id ? load(ctx_, kind_, req.user->id, *id) : std::nullopt;
        if (!s) return reply(not_found);
        ctx_.db.exec("DELETE FROM music_playlists WHERE id = ?", s->id);
        reply(HttpResponse::ok({{"success", true}}));
    }

    ServerContext& ctx_;
    PlaylistKind kind_;
    std::string base_;
};

}  // namespace

void register_music_playlists(FeatureRegistry& registry, ServerContext& ctx) {
    // The index covers the two columns that both the list query and the count in create() filter
    // on.
    registry.add_migration("music-002-playlists",
                           "CREATE TABLE music_playlists("
                           " id INTEGER PRIMARY KEY,"
                           " user_id INTEGER NOT NULL,"
                           " kind TEXT NOT NULL,"
                           " name TEXT NOT NULL,"
                           " tracks TEXT NOT NULL DEFAULT '[]',"
                           " version INTEGER NOT NULL DEFAULT 1,"
                           " created_at INTEGER NOT NULL,"
                           " updated_at INTEGER NOT NULL);"
                           "CREATE INDEX music_playlists_owner ON music_playlists(user_id, kind);");
    // The pointer made here ends with the statement; from then on only the installed handlers own
    // the object.
    std::make_shared<Playlists>(ctx, PlaylistKind::music, "/api/music/playlists")
        ->install(registry);
    std::make_shared<Playlists>(ctx, PlaylistKind::karaoke, "/api/karaoke/playlists")
        ->install(registry);
}

}  // namespace zc
