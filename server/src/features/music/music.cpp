/*
 * Runs one shared music player for each room and keeps it in step across the room's windows. A
 * Room holds the queue and the playing clock in memory, and the provider supplies titles, lengths
 * and search results. Handlers check the room and the caller's rights, change the Room, report the
 * track that ended to the listeners, and then announce the new track and queue to everyone there.
 * Other features drive the same rooms through the RoomMusicPlayer methods. While a guessing round
 * hides its song, the secrets kept by room code blank that title in every room's output.
 */
#include "features/music/music.h"

#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "common/text.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/permissions.h"
#include "core/request.h"
#include "core/room_music.h"
#include "features/music/playlists.h"
#include "features/music/provider.h"
#include "features/music/rules.h"

namespace zc {
namespace {

using music::Entry;
using music::Room;

// The number of results shown on a page; on_search asks for one more to learn whether another page
// exists.
constexpr int search_page = 10;

// A missing field, one of another type and a number that is not finite all give nothing, so
// callers treat bad input like input that was not sent.
std::optional<double> number_field(const json& p, const char* name) {
    auto it = p.find(name);
    if (it == p.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
}

// Has to live in a shared_ptr, because install hands shared_from_this to every handler it
// registers.
class Music final : public std::enable_shared_from_this<Music>, public RoomMusicPlayer {
public:
    explicit Music(ServerContext& ctx) : ctx_(ctx) {}

    void install(FeatureRegistry& r);

    // The room player other features use.
    std::optional<std::int64_t> play_now(const std::string& code, const RoomTrackRequest& track,
                                         std::string& refusal) override {
        // A check yields either a link or the text of a refusal. Here the refusal goes back
        // through the parameter, as there is no socket event to answer.
        auto check = music::check_link(track.url);
        if (!check.link) {
            refusal = check.refusal;
            return std::nullopt;
        }
        Entry e = entry_for(*check.link, track.title, track.user_id, track.username);
        e.hide_title = track.hide_title;
        Room& room = rooms_[code];
        // Read before the change, because afterwards active() names the new track. The end of the
        // old one is reported only if there was one.
        const auto before = room.active();
        room.play_now(std::move(e), ctx_.clock.now_ms());
        if (before) ended(code, before->id, TrackEnd::replaced);
        if (track.hide_title && check.link->platform == music::Platform::youtube) {
            const auto uploads = provider().uploads_of(check.link->video_id);
            // Stored before the two announcements, so that a queue entry holding the same video is
            // already listed without its title. The track id ties the secret to this one track.
            secrets_[code] = {room.active()->id, {uploads.begin(), uploads.end()}};
        }
        announce_track(code);
        announce_queue(code);
        return room.active()->id;
    }

    void stop(const std::string& code) override { stop_room(code, TrackEnd::stopped); }

    void reveal_title(const std::string& code, std::int64_t track_id) override {
        // Both steps compare the track id, so a reveal that comes late for an earlier track leaves
        // a newer round's song hidden. Nothing is sent to the room here.
        if (auto it = rooms_.find(code); it != rooms_.end()) it->second.reveal(track_id);
        forget_secret(code, track_id);
    }

    // Gives nothing both for a room without a player and for one where no track is active. A
    // hidden title is blank here too, so a feature that asks cannot leak it.
    std::optional<json> now_playing(const std::string& code) const override {
        auto it = rooms_.find(code);
        if (it == rooms_.end() || !it->second.active()) return std::nullopt;
        return shared_json(code, it->second);
    }

    void set_playing(const std::string& code, bool playing) override {
        auto it = rooms_.find(code);
        if (it == rooms_.end() || !it->second.active()) return;
        const auto now = ctx_.clock.now_ms();
        // Position and length are left open, as no member's player reported them; only the play
        // state is given. The same time is used for the change and for the state sent out, so the
        // two match. The username is empty because no member pressed the button.
        it->second.control(playing, std::nullopt, std::nullopt, now);
        ctx_.hub.emit_to_room(room_hub_name(code), "music-control",
                              json{{"channelCode", code},
                                   {"code", code},
                                   {"action", playing ? "play" : "pause"},
                                   {"username", ""},
                                   {"syncState", it->second.sync().to_json(now)}});
    }

    std::vector<RoomSong> find_songs(const std::string& query, int limit) override {
        std::vector<RoomSong> out;
        // Asks for twice the limit because videos that cannot be embedded are skipped afterwards.
        // With a limit of 5 it requests 10 and stops at the fifth usable one; if fewer than 5 can
        // be embedded, the list is simply shorter.
        for (const auto& t : provider().search(query, false, false, 0, limit * 2, {})) {
            if (!t.embeddable) continue;
            out.push_back({t.video_id, t.title, t.channel, "", t.duration});
            if (static_cast<int>(out.size()) >= limit) break;
        }
        return out;
    }

    // Listeners are never removed, so whatever a listener captures must live as long as this
    // player.
    void on_track_end(EndListener listener) override {
        end_listeners_.push_back(std::move(listener));
    }

private:
    music::MusicProvider& provider() {
        // Made on first use: the catalogue table exists once the migrations ran.
        if (!provider_) provider_ = music::make_stand_in_provider(ctx_);
        return *provider_;
    }

    // The entry of a checked link: the catalogue's title and length for a known video, else
    // the title the sharer gave.
    Entry entry_for(const music::SharedLink& link, const std::string& given_title,
                    std::int64_t user_id, const std::string& username) {
        Entry e;
        e.link = link;
        e.user_id = user_id;
        e.username = username;
        if (link.platform == music::Platform::youtube) {
            if (auto t = provider().lookup(link.video_id)) {
                e.title = t->title;
                e.duration = t->duration;
            }
        }
        // The catalogue's title wins over the one the sharer typed, so a known video cannot be
        // passed off under another name. The fallbacks below make sure a track always has some
        // title.
        if (e.title.empty()) e.title = given_title;
        if (e.title.empty()) {
            if (link.platform == music::Platform::youtube) {
                e.title = "YouTube video";
            } else {
                // Takes the last part of the address: one ending in "/artist/my-song" gives
                // "my-song". An address ending in a slash gives an empty string and falls through
                // to the fixed title.
                const auto slash = link.url.find_last_of('/');
                e.title = link.url.substr(slash + 1);
                if (e.title.empty()) e.title = "SoundCloud track";
            }
        }
        // An id of 0 or below means no member stands behind the track, so there is no card to ask
        // for. All card hooks run here, although only the colour is used.
        if (user_id > 0) {
            json card = json::object();
            for (const auto& hook : ctx_.registry.card_fields_hooks()) hook(user_id, card);
            if (card.contains("subColor") && card["subColor"].is_string())
                e.sub_color = card["subColor"].get<std::string>();
        }
        return e;
    }

    // --- the answer of a guessing game's round -------------------------------------------------

    // The videos no member may learn the title of: the round's song and its other uploads.
    std::set<std::string> secret_videos() const {
        // Gathers the videos of all rooms and not just one, since a member could otherwise look up
        // one room's answer from another.
        std::set<std::string> all;
        for (const auto& [code, s] : secrets_) all.insert(s.videos.begin(), s.videos.end());
        return all;
    }
    bool is_secret(const std::string& video_id) const {
        for (const auto& [code, s] : secrets_)
            if (s.videos.count(video_id)) return true;
        return false;
    }
    // An entry is listed without its title while it is a round's song, whoever shared it and
    // in whichever room.
    bool hides(const Entry& e) const {
        // Two separate grounds: the entry was marked when it was played, or its video belongs to a
        // running round. The second catches the same song queued by a member who knows nothing of
        // the round.
        return e.hide_title ||
               (e.link.platform == music::Platform::youtube && is_secret(e.link.video_id));
    }
    void forget_secret(const std::string& code, std::int64_t track_id) {
        // The id must match, so the end of an old track cannot uncover the song of the round that
        // followed it in the same room.
        if (auto it = secrets_.find(code); it != secrets_.end() && it->second.track_id == track_id)
            secrets_.erase(it);
    }

    json shared_json(const std::string& code, const Room& room) const {
        // The room must have an active track, as it is dereferenced without a test here; callers
        // check that first. The track id goes out so that windows can name the track when they
        // report its end.
        const Entry& e = *room.active();
        return {{"channelCode", code},
                {"code", code},
                {"url", e.link.url},
                {"platform", music::platform_name(e.link.platform)},
                {"title", hides(e) ? "" : e.title},
                {"trackId", e.id},
                {"userId", e.user_id},
                {"username", e.username.empty() ? "someone" : e.username},
                {"syncState", room.sync().to_json(ctx_.clock.now_ms())}};
    }

    json queue_json(const std::string& code, const Room& room) const {
        // Room builds the lists itself but does not know about secrets, so the rule for hiding is
        // passed in as a function.
        const Room::Hidden hidden = [this](const Entry& e) { return hides(e); };
        return {{"channelCode", code},
                {"code", code},
                {"queue", room.queue_json(hidden)},
                {"upNext", room.up_next_json(hidden)}};
    }

    void announce_track(const std::string& code) {
        // The same call serves both outcomes: with an active track the room hears what plays, and
        // without one it hears that the music stopped. Callers can therefore announce after any
        // change without looking at the result.
        const Room& room = rooms_[code];
        const auto hub = room_hub_name(code);
        if (room.active())
            ctx_.hub.emit_to_room(hub, "music-shared", shared_json(code, room));
        else
            ctx_.hub.emit_to_room(hub, "music-stopped",
                                  json{{"channelCode", code}, {"code", code}});
    }

    void announce_queue(const std::string& code) {
        ctx_.hub.emit_to_room(room_hub_name(code), "music-queue-update",
                              queue_json(code, rooms_[code]));
    }

    // Called after the Room has been changed, so a listener that asks what is playing sees the new
    // state and not the track that ended. The secret is dropped before the listeners run.
    void ended(const std::string& code, std::int64_t track_id, TrackEnd why) {
        forget_secret(code, track_id);
        for (const auto& l : end_listeners_) l(code, track_id, why);
    }

    // A room without a player is left alone and nothing is sent. For a known room both
    // announcements go out even if it was already silent, but listeners hear only about a track
    // that was really playing.
    void stop_room(const std::string& code, TrackEnd why) {
        auto it = rooms_.find(code);
        if (it == rooms_.end()) return;
        const auto before = it->second.active();
        it->second.stop();
        if (before) ended(code, before->id, why);
        announce_track(code);
        announce_queue(code);
    }

    // The current track ends (finished or skipped): the next one plays, or the music stops.
    void advance(const std::string& code, TrackEnd why) {
        Room& room = rooms_[code];
        // Remembers the outgoing track, as the reason passed in belongs to that one and not to the
        // track that follows.
        const auto before = room.active();
        room.advance(ctx_.clock.now_ms());
        if (before) ended(code, before->id, why);
        announce_track(code);
        announce_queue(code);
    }

    // Who steers the room's music: administrators, holders of "manage_music_queue" (or "*")
    // here, and the sharer of the track playing.
    bool may_control(const AuthUser& user, const ChannelRow& c) const {
        // The permission comes first. The sharer's right lasts only while their track is the
        // active one and moves on with the next track.
        if (may_manage_queue(user, c)) return true;
        auto it = rooms_.find(c.code);
        return it != rooms_.end() && it->second.active() && it->second.active()->user_id == user.id;
    }
    bool may_manage_queue(const AuthUser& user, const ChannelRow& c) const {
        return Permissions(ctx_).may(user, "manage_music_queue", c.id);
    }

    // A room the user has entered, with its music switch on when `sharing`.
    std::optional<ChannelRow> room_of(SocketEvent& ev, bool sharing = false) {
        ChannelStore store(ctx_);
        auto c = entered_channel(ev, ctx_, store);
        if (!c) return std::nullopt;
        if (c->is_dm) {
            fail(ev, ctx_, "Room not found.");
            return std::nullopt;
        }
        // A room that never stored this setting counts as having music on, because the default is
        // 1.
        if (sharing && room_settings(ctx_, c->id).value("ytmusic_enabled", 1) == 0) {
            fail(ev, ctx_, "Music is turned off in this room.");
            return std::nullopt;
        }
        // Shared music rides on the room's voice: only someone in it shares.
        if (sharing && !ctx_.registry.voice_socket(c->code, ev.socket.user.id)) {
            fail(ev, ctx_, "Join the room's voice to share music.");
            return std::nullopt;
        }
        return c;
    }

    // A room the user may see, for requests of windows that hold no room (the karaoke window).
    std::optional<ChannelRow> visible_room(SocketEvent& ev) {
        ChannelStore store(ctx_);
        auto code = code_field(ev.payload());
        auto c = code ? store.find_by_code(*code) : std::nullopt;
        // An unknown code, a direct message and a room the user may not see get the same answer,
        // so it does not give away that a hidden room exists.
        if (!c || c->is_dm || !store.can_see(*c, ev.socket.user)) {
            fail(ev, ctx_, "Room not found.");
            return std::nullopt;
        }
        return c;
    }

    void on_share(SocketEvent& ev) {
        auto c = room_of(ev, true);
        if (!c) return;
        const json& p = ev.payload();
        auto check = music::check_link(string_field(p, "url"));
        if (!check.link) return fail(ev, ctx_, check.refusal);
        Room& room = rooms_[c->code];
        // A full queue matters only while something plays, since in a silent room the new track
        // starts at once and does not wait in the queue.
        if (room.active() && room.queue_full()) return fail(ev, ctx_, "The room queue is full.");
        Entry e = entry_for(*check.link, line_field(p, "title", music::max_title_chars),
                            ev.socket.user.id, ev.socket.user.username);
        // The result tells whether the track started right away. If it did, the room hears the
        // track as well as the queue; otherwise only the queue has changed.
        const bool now = room.add(std::move(e), ctx_.clock.now_ms());
        if (now) announce_track(c->code);
        announce_queue(c->code);
        if (ev.ack) ev.ack.ok({{"queued", !now}});
    }

    void on_share_tracks(SocketEvent& ev) {
        auto c = room_of(ev, true);
        if (!c) return;
        auto it = ev.payload().find("tracks");
        if (it == ev.payload().end() || !it->is_array() || it->empty())
            return fail(ev, ctx_, "No tracks to add.");
        if (it->size() > music::max_shared_tracks)
            return fail(ev, ctx_, "At most 100 tracks can be added at once.");
        Room& room = rooms_[c->code];
        // Taken before the loop, because the first track added to a silent room becomes the active
        // one. The room then gets one announcement for the whole batch. For example, three tracks
        // with one bad link in a silent room give added 2, skipped 1, one track message and one
        // queue message.
        const bool was_idle = !room.active();
        int added = 0, skipped = 0;
        for (const auto& t : *it) {
            // An element that is not an object gets an empty check without a link, so it is
            // counted as skipped and does not stop the batch.
            auto check =
                t.is_object() ? music::check_link(string_field(t, "url")) : music::LinkCheck{};
            // Asked again for each track: once the queue fills up in the middle of a batch, the
            // remaining tracks are skipped while those already added stay.
            if (!check.link || (room.active() && room.queue_full())) {
                ++skipped;
                continue;
            }
            room.add(entry_for(*check.link, line_field(t, "title", music::max_title_chars),
                               ev.socket.user.id, ev.socket.user.username),
                     ctx_.clock.now_ms());
            ++added;
        }
        if (was_idle && room.active()) announce_track(c->code);
        if (added > 0) announce_queue(c->code);
        if (ev.ack) ev.ack.ok({{"added", added}, {"skipped", skipped}});
    }

    // Serves both search windows. The results go to the asking socket as an event, and the ack
    // carries only their count. The caller need not have entered the room, only be able to see it.
    void on_search(SocketEvent& ev, bool karaoke) {
        auto c = visible_room(ev);
        if (!c) return;
        const json& p = ev.payload();
        const std::string query = line_field(p, "query", music::max_query_chars);
        if (query.empty()) return fail(ev, ctx_, "Type something to search for.");
        int offset = 0;
        if (auto o = number_field(p, "offset")) offset = static_cast<int>(*o);
        if (offset < 0 || offset > music::max_search_offset)
            return fail(ev, ctx_, "That page of results is out of range.");
        // The music search always includes blocked videos, while the karaoke search does so only
        // when the client asks for them.
        const bool blocked = !karaoke || flag_field(p, "includeBlocked");
        auto found =
            provider().search(query, karaoke, blocked, offset, search_page + 1, secret_videos());
        const bool more = static_cast<int>(found.size()) > search_page;
        if (more) found.pop_back();
        json results = json::array();
        for (const auto& t : found) results.push_back(t.result_json());
        json answer = {{"code", c->code},
                       {"channelCode", c->code},
                       {"query", query},
                       {"offset", offset},
                       {"results", results}};
        if (karaoke) {
            answer["hasMore"] = more;
            // Counts what was kept after the extra result was dropped. At offset 20 with 11 found,
            // 10 are sent, hasMore is true and the next offset is 30; with 4 found, hasMore is
            // false and it is 24.
            answer["nextOffset"] = offset + static_cast<int>(found.size());
        }
        ctx_.hub.emit_to_socket(
            ev.socket.id, karaoke ? "karaoke-search-results" : "music-search-results", answer);
        if (ev.ack) ev.ack.ok({{"count", found.size()}});
    }

    // A player changed state. Only a controller's change reaches the room; anyone else's
    // player is told the room's state again, so that it comes back in step.
    void on_control(SocketEvent& ev) {
        auto c = room_of(ev);
        if (!c) return;
        const json& p = ev.payload();
        const std::string action = string_field(p, "action");
        if (action != "play" && action != "pause" && action != "next")
            return fail(ev, ctx_, "Unknown music action.");
        Room& room = rooms_[c->code];
        if (!room.active()) return fail(ev, ctx_, "Nothing is playing.");
        // Worked out once and used by both branches below. A skip by someone else is refused with
        // an error, while a play or pause is answered with the room's true state.
        const bool controller = may_control(ev.socket.user, *c);
        if (action == "next") {
            if (!controller)
                return fail(ev, ctx_, "Only the DJ or the room's music staff can skip.");
            // Sends nothing of its own to the room, because advance already announces the new
            // track and queue.
            advance(c->code, TrackEnd::skipped);
            if (ev.ack) ev.ack.ok();
            return;
        }
        const std::int64_t now = ctx_.clock.now_ms();
        if (!controller) {
            ctx_.hub.emit_to_socket(ev.socket.id, "music-control",
                                    json{{"channelCode", c->code},
                                         {"code", c->code},
                                         {"action", room.sync().playing ? "play" : "pause"},
                                         {"username", ""},
                                         {"syncState", room.sync().to_json(now)}});
            // Every member's player reports its own changes: no error line for each of them.
            if (ev.ack) ev.ack.fail("Only the DJ or the room's music staff can play or pause.");
            return;
        }
        // Position and length are optional, and a value that is no finite number counts as not
        // sent. They are taken from a controller only, as the others have returned above.
        room.control(action == "play", number_field(p, "positionSeconds"),
                     number_field(p, "durationSeconds"), now);
        ctx_.hub.emit_to_room(room_hub_name(c->code), "music-control",
                              json{{"channelCode", c->code},
                                   {"code", c->code},
                                   {"action", action},
                                   {"username", ev.socket.user.username},
                                   {"syncState", room.sync().to_json(now)}},
                              ev.socket.id);
        if (ev.ack) ev.ack.ok();
    }

    // Every window reports the end of the track; only the first report of the current track
    // counts, and a plain finish only when the room's clock agrees that the track is over.
    void on_finished(SocketEvent& ev) {
        auto c = room_of(ev);
        if (!c) return;
        const json& p = ev.payload();
        auto id = id_field(p, "trackId");
        if (!id) return fail(ev, ctx_, "A track id is needed.");
        Room& room = rooms_[c->code];
        // This test makes a single report count. If track 7 ends and three windows report it, the
        // first report that is due moves the room to the next track; the other two still name 7,
        // which is no longer active, and get counted as false.
        const bool current = room.active() && room.active()->id == *id;
        // A skip needs the right to control but not the clock's consent. The right is checked even
        // for an outdated id.
        if (flag_field(p, "isSkip")) {
            if (!may_control(ev.socket.user, *c))
                return fail(ev, ctx_, "Only the DJ or the room's music staff can skip.");
            if (current) advance(c->code, TrackEnd::skipped);
            if (ev.ack) ev.ack.ok({{"counted", current}});
            return;
        }
        bool counted = false;
        if (current) {
            // The length is learned before the room is asked whether the end is due, so that the
            // question is answered with it. It is accepted from a controller only, so another
            // member's report cannot change how long the track is taken to be.
            if (may_control(ev.socket.user, *c))
                if (auto d = number_field(p, "durationSeconds")) room.learn_duration(*d);
            counted = room.finish_is_due(ctx_.clock.now_ms());
            if (counted) advance(c->code, TrackEnd::finished);
        }
        if (ev.ack) ev.ack.ok({{"counted", counted}});
    }

    void on_stop(SocketEvent& ev) {
        auto c = room_of(ev);
        if (!c) return;
        // The sharer of the current track passes this too. In a silent room only the music staff
        // do.
        if (!may_control(ev.socket.user, *c))
            return fail(ev, ctx_, "Only the DJ or the room's music staff can stop the music.");
        stop_room(c->code, TrackEnd::stopped);
        if (ev.ack) ev.ack.ok();
    }

    void on_jump(SocketEvent& ev) {
        auto c = room_of(ev);
        if (!c) return;
        auto id = id_field(ev.payload(), "entryId");
        if (!id) return fail(ev, ctx_, "A queue entry is needed.");
        // Stricter than skipping: sharing the current track is not enough, because a jump changes
        // what happens to other members' entries.
        if (!may_manage_queue(ev.socket.user, *c))
            return fail(ev, ctx_, "Only the room's music staff can reorder the queue.");
        Room& room = rooms_[c->code];
        const auto before = room.active();
        // Fails when the entry has left the queue since the window last drew it. The return comes
        // before any report or announcement, so the room notices nothing.
        if (!room.jump(*id, ctx_.clock.now_ms()))
            return fail(ev, ctx_, "That song is no longer queued.");
        if (before) ended(c->code, before->id, TrackEnd::replaced);
        announce_track(c->code);
        announce_queue(c->code);
        if (ev.ack) ev.ack.ok();
    }

    // Finds other uploads of a song for a player that cannot play the one it has. It is tied to no
    // room, so the payload's shape is checked here.
    void on_alternatives(SocketEvent& ev) {
        const json& p = ev.payload();
        if (!p.is_object()) return fail(ev, ctx_, "Invalid request.");
        const std::string title = line_field(p, "title", music::max_title_chars);
        std::string exclude = string_field(p, "exclude");
        // An invalid id is treated as if none had been sent, and the search then rests on the
        // title and artist.
        if (!music::valid_video_id(exclude)) exclude.clear();
        json results = json::array();
        const auto secret = secret_videos();
        // The room player's own request for a round's song names no title; one that does could
        // be a guess tried against the answer's other uploads.
        const auto ids = secret.count(exclude)
                             ? provider().alternatives("", "", exclude)
                             : provider().alternatives(
                                   title, line_field(p, "artist", music::max_title_chars), exclude);
        for (const auto& id : ids)
            if (secret.count(exclude) || !secret.count(id)) results.push_back({{"videoId", id}});
        if (ev.ack) ev.ack.ok({{"results", results}});
    }

    // A window that enters the room hears what plays there now.
    void on_window_entered(const ChannelRow& c, const SocketInfo& s) {
        auto it = rooms_.find(c.code);
        if (it == rooms_.end() || it->second.idle()) return;
        // The queue is sent even when no track is active, so the window can list waiting entries;
        // a fully idle room has ended the method above.
        if (it->second.active())
            ctx_.hub.emit_to_socket(s.id, "music-shared", shared_json(c.code, it->second));
        ctx_.hub.emit_to_socket(s.id, "music-queue-update", queue_json(c.code, it->second));
    }

    // When the last window leaves a room its music ends with it.
    void drop_empty_rooms(const std::string& leaving_socket) {
        for (auto it = rooms_.begin(); it != rooms_.end();) {
            bool anyone = false;
            for (const auto& id : ctx_.hub.room_members(room_hub_name(it->first)))
                if (id != leaving_socket) anyone = true;
            if (anyone) {
                ++it;
                continue;
            }
            // The code is copied because the key goes away with the erased element. Erasing before
            // reporting means a listener finds the room already gone, and since the iterator then
            // points at the next element of a std::map, a listener that adds a room does not
            // invalidate it.
            const std::string code = it->first;
            const auto before = it->second.active();
            it = rooms_.erase(it);
            if (before) ended(code, before->id, TrackEnd::stopped);
        }
    }

    // The players' page asks which mode to run in and what the video is. It is open to
    // anyone, so a round's song is described without its title and channel.
    void on_player_info(const HttpRequest& req, Reply reply) {
        const std::string id = req.query_param("v");
        const bool stand_in = provider().name() == "stand-in";
        json track = nullptr;
        // An id that is not valid is never looked up. It gives a null track, just like a video the
        // provider does not know, and the mode is still answered.
        if (auto t = music::valid_video_id(id) ? provider().lookup(id) : std::nullopt) {
            track = t->result_json();
            if (is_secret(id)) track["title"] = track["channel"] = "";
            // Only the simulated mode gets the length, since no real video is there to supply it.
            if (stand_in) track["seconds"] = t->duration;
        }
        reply(HttpResponse::ok({{"mode", stand_in ? "simulated" : "youtube"}, {"track", track}}));
    }

    ServerContext& ctx_;
    std::unique_ptr<music::MusicProvider> provider_;
    // Keyed by room code and held in memory alone, so a restart begins without any music. Indexing
    // creates a missing room, which is why lookups that must not create one use find.
    std::map<std::string, Room> rooms_;
    std::vector<EndListener> end_listeners_;
    // The track id tells which track the videos belong to, so forget_secret can ignore calls for
    // any other track.
    struct Secret {
        std::int64_t track_id = 0;
        std::set<std::string> videos;
    };
    std::map<std::string, Secret> secrets_;  // by room code, while a round hides its song
};

// Registers the handlers, each of which holds a shared pointer to this object. They keep it alive
// once the pointer made by register_music is gone.
void Music::install(FeatureRegistry& r) {
    r.add_migration("music-001-catalogue", music::stand_in_table_sql());
    auto self = shared_from_this();
    using Handler = void (Music::*)(SocketEvent&);
    // Wraps a member function as an event handler, for those that take nothing but the event. The
    // two searches need an extra argument and are registered separately below.
    auto on = [&](const char* name, Handler fn) {
        r.on_event(name, [self, fn](SocketEvent& ev) { (self.get()->*fn)(ev); });
    };
    on("music-share", &Music::on_share);
    on("music-share-tracks", &Music::on_share_tracks);
    on("music-control", &Music::on_control);
    on("music-finished", &Music::on_finished);
    on("music-stop", &Music::on_stop);
    on("music-queue-jump", &Music::on_jump);
    on("dj-alternatives", &Music::on_alternatives);
    r.on_event("music-search", [self](SocketEvent& ev) { self->on_search(ev, false); });
    r.on_event("karaoke-search", [self](SocketEvent& ev) { self->on_search(ev, true); });
    r.limit_events("music", {"music-share", "music-share-tracks", "music-control", "music-finished",
                             "music-stop", "music-queue-jump", "music-search", "karaoke-search",
                             "dj-alternatives"});
    r.on_window_entered(
        [self](const ChannelRow& c, const SocketInfo& s) { self->on_window_entered(c, s); });
    // Leaving a room and losing the connection both lead to the same sweep. It looks at all rooms,
    // so the room's code is not needed here.
    r.on_room_left([self](const std::string&, std::int64_t, const std::string& socket_id) {
        self->drop_empty_rooms(socket_id);
    });
    r.on_disconnect([self](const SocketInfo& s) { self->drop_empty_rooms(s.id); });
    r.add_route(
        "GET", "/api/music/player",
        [self](const HttpRequest& req, Reply reply) {
            self->on_player_info(req, std::move(reply));
        },
        RouteAuth::none);
    // Offers this same object to other features as the room player, so their tracks and the
    // members' shares meet in one queue per room.
    r.provide_room_music(self);
}

}  // namespace

void register_music(FeatureRegistry& registry, ServerContext& ctx) {
    std::make_shared<Music>(ctx)->install(registry);
    register_music_playlists(registry, ctx);
}

}  // namespace zc
