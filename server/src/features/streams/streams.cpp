/*
 * Keeps, per room, who shows a camera or a screen and who watches it, and tells the clients about
 * each change. Socket events and voice callbacks registered by `install` reach one shared
 * `Streams` object; its handlers look up the room, change the matching entry in `rooms_` and then
 * broadcast the result. A camera may outlive its voice session until a deadline, and one timer
 * armed by `schedule` runs `sweep` to end it. Pop-out windows get their own signalling: a request
 * opens a pair in `pairs_`, and later messages are relayed only while such a pair exists.
 */
#include "features/streams/streams.h"

#include <map>
#include <memory>
#include <set>

#include "core/accounts.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/deadline_timer.h"
#include "core/permissions.h"
#include "core/request.h"
#include "core/signalling.h"
#include "features/streams/rules.h"

namespace zc {
namespace {

using streams::Pair;
using streams::Viewer;

// Only a JSON `true` counts. A missing field, the number 1 or the string "true" all read as false,
// so a malformed payload cannot raise an error here.
bool flag(const json& p, const char* name) {
    if (!p.is_object()) return false;
    auto it = p.find(name);
    return it != p.end() && it->is_boolean() && it->get<bool>();
}

// A missing field and one of another type both give "", so callers treat the two alike.
std::string text_field(const json& p, const char* name) {
    if (!p.is_object()) return "";
    auto it = p.find(name);
    return it != p.end() && it->is_string() ? it->get<std::string>() : "";
}

// A socket id as the hub hands them out: short, printable, no separators.
std::optional<std::string> socket_field(const json& p, const char* name) {
    // Absent, non-string and empty ids all arrive as "" and are refused together. An id of 64
    // bytes passes and one of 65 does not; the loop then accepts only the bytes from '!' to '~'.
    const std::string s = text_field(p, name);
    if (s.empty() || s.size() > 64) return std::nullopt;
    for (unsigned char ch : s)
        if (ch <= ' ' || ch > '~') return std::nullopt;
    return s;
}

// The instance must be owned by a `shared_ptr`, because `shared_from_this` is used when handlers
// are registered. Those handlers hold the strong references that keep it alive.
class Streams : public std::enable_shared_from_this<Streams> {
public:
    explicit Streams(ServerContext& ctx) : ctx_(ctx), store_(ctx), timer_(ctx.loop, ctx.clock) {}

    void install(FeatureRegistry& r);

private:
    using Handler = void (Streams::*)(SocketEvent&);
    // Binds a member function to an event. The captured `self` keeps the object alive for as long
    // as the registry holds the handler.
    void on(FeatureRegistry& r, const char* name, Handler h) {
        r.on_event(name, [self = shared_from_this(), h](SocketEvent& ev) { ((*self).*h)(ev); });
    }

    // Puts the room code into a payload under both key names, replacing any value already there.
    // `payload` must be a JSON object, since keys are assigned to it.
    static json scoped(const std::string& code, json payload = json::object()) {
        payload["code"] = code;
        payload["channelCode"] = code;
        return payload;
    }

    // The room a request names, when the sender may be in it; refused otherwise.
    std::optional<ChannelRow> room(SocketEvent& ev) {
        // Sweeping comes first, so the handler that follows works on state without expired
        // cameras. It can also erase rooms, so take a `room_state` pointer after this call and not
        // before it.
        sweep();
        const auto code = code_field(ev.payload());
        if (!code) {
            fail(ev, ctx_, "Invalid request.");
            return std::nullopt;
        }
        auto c = store_.find_by_code(*code);
        // A direct message channel gets the same answer as an unknown code, so the reply does not
        // tell the sender that it exists.
        if (!c || c->is_dm) {
            fail(ev, ctx_, "Room not found.");
            return std::nullopt;
        }
        if (!store_.can_enter(*c, ev.socket.user)) {
            fail(ev, ctx_, "You cannot enter this room.");
            return std::nullopt;
        }
        return c;
    }

    // The same without a word back: for signalling, which a stranger never gets an answer to.
    std::optional<ChannelRow> quiet_room(SocketEvent& ev) {
        sweep();
        const auto code = code_field(ev.payload());
        if (!code) return std::nullopt;
        auto c = store_.find_by_code(*code);
        if (!c || c->is_dm || !store_.can_enter(*c, ev.socket.user)) return std::nullopt;
        return c;
    }

    // True only for the very window that holds the user's voice session in this room. Another
    // window of the same user fails the test, and so does a user with no voice socket, because an
    // empty optional never equals an id.
    bool in_voice(const std::string& code, const SocketEvent& ev) const {
        return ctx_.registry.voice_socket(code, ev.socket.user.id) == ev.socket.id;
    }

    // A switch that is absent from the room's settings counts as on; only a stored 0 turns it off.
    bool room_switch(const ChannelRow& c, const char* key) const {
        return room_settings(ctx_, c.id).value(key, 1) != 0;
    }

    // No row for this user in this room means no restriction, which is why the missing value
    // becomes 0.
    bool camera_restricted(const ChannelRow& c, std::int64_t user_id) const {
        return ctx_.db
                   .query_int(
                       "SELECT camera_disabled FROM room_restrictions WHERE channel_id = ? "
                       "AND user_id = ?",
                       c.id, user_id)
                   .value_or(0) != 0;
    }

    // Gathers the three inputs of the rule, which are admin standing, level and the "screen" perk,
    // and leaves the decision to `can_share_screen`.
    bool may_share_screen(const AuthUser& user) const {
        const auto standing = Permissions(ctx_).standing(user.id);
        return streams::can_share_screen(standing.admin, standing.level,
                                         ctx_.registry.has_perk(user.id, "screen"));
    }

    // To every window with the room open, and to the sender when it has not opened it.
    void to_room(const std::string& code, std::string_view event, const json& payload,
                 const std::string& also_socket = {}) {
        // The packet is encoded once and the same bytes go to the room and, if needed, to the
        // extra socket.
        const auto packet = Hub::encode_event(event, scoped(code, payload));
        const auto name = room_hub_name(code);
        ctx_.hub.send_to_room(name, packet);
        if (also_socket.empty()) return;
        // The extra socket is written to directly only when it is not in the hub room. Without
        // this test a sender that has the room open would get the event twice.
        const auto rooms = ctx_.hub.rooms_of(also_socket);
        if (std::find(rooms.begin(), rooms.end(), name) == rooms.end())
            ctx_.hub.send_to_socket(also_socket, packet);
    }

    // Returns null when nothing is recorded for the room. The pointer goes stale once the entry is
    // erased, so fetch it again after any call that may reach `forget_if_idle`.
    streams::Room* room_state(const std::string& code) {
        auto it = rooms_.find(code);
        return it == rooms_.end() ? nullptr : &it->second;
    }

    // Drops the entry once nothing in it needs keeping. Call it last, after the final use of a
    // pointer into that room.
    void forget_if_idle(const std::string& code) {
        auto it = rooms_.find(code);
        if (it != rooms_.end() && it->second.idle()) rooms_.erase(it);
    }

    json viewers_json(const std::vector<Viewer>& viewers) const {
        json out = json::array();
        for (auto id : streams::viewer_ids(viewers)) {
            // Missing card fields fall back to "" or null, so the clients find the same four keys
            // on each viewer.
            const json card = ctx_.accounts.user_card(id, ctx_.registry);
            out.push_back({{"id", id},
                           {"username", card.value("username", "")},
                           {"subColor", card.value("subColor", json(nullptr))},
                           {"roleColor", card.value("roleColor", json(nullptr))}});
        }
        return out;
    }

    // --- cameras ---------------------------------------------------------------------------

    void on_webcam_started(SocketEvent& ev) {
        auto c = room(ev);
        if (!c) return;
        if (!in_voice(c->code, ev)) return fail(ev, ctx_, "not in voice");
        if (!streams::global_switch_on(ctx_.settings.get_or("camera_global_enabled", "")))
            return fail(ev, ctx_, "Cameras are turned off.");
        if (!room_switch(*c, "cameras_enabled"))
            return fail(ev, ctx_, "Cameras are turned off in this room.");
        if (camera_restricted(*c, ev.socket.user.id))
            return fail(ev, ctx_, "Your camera is disabled in this room.");
        // `rooms_[...]` creates the room's entry on first use, so it must stay below the checks: a
        // refused start then leaves no entry behind. The broadcast follows only when
        // `start_camera` returns true, while the ack is sent either way.
        if (rooms_[c->code].start_camera(ev.socket.user.id))
            to_room(c->code, "webcam-started", {{"userId", ev.socket.user.id}}, ev.socket.id);
        if (ev.ack) ev.ack.ok();
        schedule();
    }

    // Any window of the user may withdraw its camera: a kept camera is withdrawn by a window that
    // is no longer in voice.
    void on_webcam_stopped(SocketEvent& ev) {
        sweep();
        // Uses `code_field` directly instead of `room`, so a user who may no longer enter the room
        // can still withdraw a camera. Only the sender's own id is passed on, so nobody can stop
        // another user's camera this way.
        const auto code = code_field(ev.payload());
        if (!code) return fail(ev, ctx_, "Invalid request.");
        stop_camera(*code, ev.socket.user.id, ev.socket.id);
        if (ev.ack) ev.ack.ok();
    }

    // The common end of a camera, used for a request, a voice leave, a re-join and a restriction.
    // It does nothing when the camera is not on, so calling it twice announces the stop once.
    // `also_socket` names a window that should hear of it even without the room open.
    void stop_camera(const std::string& code, std::int64_t user_id,
                     const std::string& also_socket = {}) {
        auto* st = room_state(code);
        if (!st || !st->stop_camera(user_id)) return;
        to_room(code, "webcam-stopped", {{"userId", user_id}}, also_socket);
        // The owner is sent an empty list because the camera, and its viewers with it, has just
        // ended. `st` must not be touched after `forget_if_idle`, which may erase it.
        camera_viewers_changed(code, user_id, json::array());
        forget_if_idle(code);
        schedule();
    }

    // Goes to the windows of the camera's owner alone; unlike screen viewers, camera viewers are
    // not broadcast to the room.
    void camera_viewers_changed(const std::string& code, std::int64_t camera_user,
                                const json& viewers) {
        ctx_.hub.emit_to_user(camera_user, "webcam-viewers-update",
                              scoped(code, {{"cameraUserId", camera_user}, {"viewers", viewers}}));
    }

    // Looks up the current viewers and sends them. A room or camera that is gone yields an empty
    // list instead of no message, so the owner's display is cleared.
    void camera_viewers_changed(const std::string& code, std::int64_t camera_user) {
        json viewers = json::array();
        if (const auto* st = room_state(code)) {
            const auto it = st->cameras().find(camera_user);
            if (it != st->cameras().end()) viewers = viewers_json(it->second.viewers);
        }
        camera_viewers_changed(code, camera_user, viewers);
    }

    // --- screens ---------------------------------------------------------------------------

    void on_screen_started(SocketEvent& ev) {
        auto c = room(ev);
        if (!c) return;
        if (!in_voice(c->code, ev)) return fail(ev, ctx_, "not in voice");
        if (!streams::global_switch_on(ctx_.settings.get_or("screen_share_global_enabled", "")))
            return fail(ev, ctx_, "Screen sharing is turned off.");
        if (!room_switch(*c, "streams_enabled"))
            return fail(ev, ctx_, "Screen sharing is turned off in this room.");
        if (!may_share_screen(ev.socket.user))
            return fail(ev, ctx_, "Screen sharing is not part of your plan.");
        const auto& u = ev.socket.user;
        // The display name is preferred, with the username as the fallback when it is empty. The
        // chosen name is stored with the screen, so those who join later are shown the same one.
        const std::string name = u.display_name.empty() ? u.username : u.display_name;
        const bool audio = flag(ev.payload(), "hasAudio");
        // A repeated start is stored and announced again, unlike a camera's, whose broadcast
        // depends on the result of `start_camera`.
        rooms_[c->code].start_screen(u.id, name, audio);
        to_room(c->code, "screen-share-started",
                {{"userId", u.id}, {"username", name}, {"hasAudio", audio}}, ev.socket.id);
        if (ev.ack) ev.ack.ok();
    }

    void on_screen_stopped(SocketEvent& ev) {
        sweep();
        const auto code = code_field(ev.payload());
        if (!code) return fail(ev, ctx_, "Invalid request.");
        stop_screen(*code, ev.socket.user.id, ev.socket.id);
        if (ev.ack) ev.ack.ok();
    }

    // Does nothing when the user shares no screen, so the voice callbacks may call it without
    // checking first.
    void stop_screen(const std::string& code, std::int64_t user_id,
                     const std::string& also_socket = {}) {
        auto* st = room_state(code);
        if (!st || !st->stop_screen(user_id)) return;
        to_room(code, "screen-share-stopped", {{"userId", user_id}}, also_socket);
        screen_viewers_changed(code);
        forget_if_idle(code);
    }

    // Sends the viewers of all screens in the room as one full list, so a client can replace what
    // it had. After the last share ends the list is empty, which also works once the room's entry
    // is gone.
    void screen_viewers_changed(const std::string& code) {
        json list = json::array();
        if (const auto* st = room_state(code))
            for (const auto& [id, scr] : st->screens())
                list.push_back({{"sharerId", id}, {"viewers", viewers_json(scr.viewers)}});
        to_room(code, "stream-viewers-update", {{"streams", list}});
    }

    // --- voice sessions --------------------------------------------------------------------

    // The joiner learns who shows what; each sharer adds its stream to the joiner's connection.
    void on_voice_joined(const std::string& code, std::int64_t user_id,
                         const std::string& socket_id) {
        sweep();
        // A camera kept across the re-join is the user's camera again. Any other camera or screen
        // of the user belonged to a window that joined before: the joining window shows neither.
        if (auto* before = room_state(code)) {
            // A camera that is on and live belongs to an earlier window and is stopped; otherwise
            // `adopt_camera` takes over a kept one. `stop_camera` may erase the room, so `before`
            // is not used after it.
            if (before->camera_on(user_id) && before->camera_live(user_id))
                stop_camera(code, user_id);
            else
                before->adopt_camera(user_id);
        }
        stop_screen(code, user_id);
        // Looked up again because the two stops above may have erased the entry. A null here still
        // leads to two empty lists being sent, so the joiner can clear anything stale.
        auto* st = room_state(code);
        json cams = json::array();
        json sharers = json::array();
        if (st) {
            for (const auto& [id, cam] : st->cameras()) cams.push_back({{"id", id}});
            for (const auto& [id, scr] : st->screens())
                sharers.push_back(
                    {{"id", id}, {"username", scr.username}, {"hasAudio", scr.has_audio}});
        }
        ctx_.hub.emit_to_socket(socket_id, "active-webcam-users", scoped(code, {{"users", cams}}));
        ctx_.hub.emit_to_socket(socket_id, "active-screen-sharers",
                                scoped(code, {{"sharers", sharers}}));
        if (!st) return;
        // Asks a sharer's voice window to add a stream for the joiner. The joiner is skipped as
        // its own sharer, and a sharer without a voice socket in this room has nobody to ask.
        const auto ask = [&](std::int64_t sharer, const char* event) {
            if (sharer == user_id) return;
            if (auto to = ctx_.registry.voice_socket(code, sharer))
                ctx_.hub.emit_to_socket(*to, event, scoped(code, {{"targetUserId", user_id}}));
        };
        // A kept camera is listed to the joiner but not renegotiated, because it is waiting for
        // its owner to return to voice.
        for (const auto& [id, cam] : st->cameras())
            if (!cam.kept_until) ask(id, "renegotiate-webcam");
        for (const auto& [id, scr] : st->screens()) ask(id, "renegotiate-screen");
        schedule();
    }

    // A screen ends with the voice session in all cases; only a camera can be kept. `st` is read
    // after `stop_screen`, which may have erased the room.
    void on_voice_left(const std::string& code, std::int64_t user_id, bool keep_camera) {
        stop_screen(code, user_id);
        auto* st = room_state(code);
        if (!st || !st->camera_on(user_id)) return;
        if (keep_camera) {
            // The camera stays on record until now plus `kept_camera_ms`. The timer must be armed
            // again after this, since the new deadline may be the earliest one.
            st->keep_camera(user_id, ctx_.clock.now_ms() + streams::kept_camera_ms);
            schedule();
        } else {
            stop_camera(code, user_id);
        }
    }

    // Only "camera" and "disabled" end a running camera; other values of `what` change nothing
    // here.
    void on_room_restricted(const std::string& code, std::int64_t user_id,
                            const std::string& what) {
        if (what == "camera" || what == "disabled") stop_camera(code, user_id);
    }

    // Arms the one timer for the earliest deadline of all rooms. With deadlines of 5000 in one
    // room and 3000 in another, `at` becomes 3000, and the sweep that runs then arms it for 5000.
    // Call it after a change that may add, move or remove a deadline.
    void schedule() {
        std::optional<std::int64_t> at;
        for (const auto& [code, st] : rooms_)
            if (auto d = st.next_deadline(); d && (!at || *d < *at)) at = d;
        // The callback holds a weak pointer because the timer is a member of this object; a strong
        // one would make the object keep itself alive.
        timer_.arm(at, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->sweep();
        });
    }

    // Ends the kept cameras whose time is over. Requests call it too, so that a late timer never
    // lets a withdrawn camera be watched or adopted.
    void sweep() {
        const auto now = ctx_.clock.now_ms();
        // The ended cameras are collected before any is announced, because `forget_if_idle` erases
        // from `rooms_` and would break the loop over it.
        std::vector<std::pair<std::string, std::int64_t>> ended;
        for (auto& [code, st] : rooms_)
            for (auto id : st.expire(now)) ended.emplace_back(code, id);
        for (const auto& [code, id] : ended) {
            to_room(code, "webcam-stopped", {{"userId", id}});
            camera_viewers_changed(code, id, json::array());
            forget_if_idle(code);
        }
        schedule();
    }

    // --- viewers ---------------------------------------------------------------------------

    void on_webcam_view(SocketEvent& ev, bool start) {
        // Shared by the start and stop events, with `start` choosing between them. Watching one's
        // own camera, or a room with no entry, ends without an answer.
        auto c = room(ev);
        if (!c) return;
        const auto target = id_field(ev.payload(), "cameraUserId");
        if (!target) return fail(ev, ctx_, "Invalid request.");
        auto* st = room_state(c->code);
        if (!st || *target == ev.socket.user.id) return;
        // A viewer is added with both user and socket but removed by socket alone, so closing one
        // window does not end the watching done in another window of the same user.
        const bool changed = start ? st->watch_camera(*target, {ev.socket.user.id, ev.socket.id})
                                   : st->unwatch_camera(*target, ev.socket.id);
        if (changed) camera_viewers_changed(c->code, *target);
    }

    void on_stream_watch(SocketEvent& ev, bool start) {
        auto c = room(ev);
        if (!c) return;
        const auto target = id_field(ev.payload(), "sharerId");
        if (!target) return fail(ev, ctx_, "Invalid request.");
        auto* st = room_state(c->code);
        if (!st || *target == ev.socket.user.id) return;
        const bool changed = start ? st->watch_screen(*target, {ev.socket.user.id, ev.socket.id})
                                   : st->unwatch_screen(*target, ev.socket.id);
        // The whole room is told, because the list of screen viewers is public to it.
        if (changed) screen_viewers_changed(c->code);
    }

    // Removes a closed socket from the pairs and from the viewers of every room. The user's own
    // camera and screen are not ended here; the voice-left callback does that.
    void on_disconnect(const SocketInfo& s) {
        pairs_.drop_socket(s.id);
        std::vector<std::string> codes;
        for (const auto& [code, st] : rooms_) codes.push_back(code);
        for (const auto& code : codes) {
            // Each affected camera's owner gets a message of its own, while one broadcast covers
            // all screens, since it carries the full list.
            const auto dropped = rooms_[code].drop_socket(s.id);
            for (auto id : dropped.cameras) camera_viewers_changed(code, id);
            if (!dropped.screens.empty()) screen_viewers_changed(code);
        }
    }

    // --- stream windows --------------------------------------------------------------------

    // A pop-out asks the sharer's voice window for a connection of its own.
    void on_window_request(SocketEvent& ev) {
        auto c = quiet_room(ev);
        if (!c) return;
        const auto target = id_field(ev.payload(), "targetUserId");
        const auto kind = streams::stream_kind(text_field(ev.payload(), "kind"));
        if (!target || !kind) return;
        const auto* st = room_state(c->code);
        // A camera must be live and not merely kept, because a kept one has no voice window that
        // could send it.
        const bool live = st && (*kind == "cam" ? st->camera_live(*target) : st->sharing(*target));
        const auto to = live ? ctx_.registry.voice_socket(c->code, *target) : std::nullopt;
        // Also refuses the sharer's own voice window, which cannot open a connection to itself.
        // The refusal goes only to a sender that passed `quiet_room`.
        if (!to || *to == ev.socket.id) {
            ctx_.hub.emit_to_socket(ev.socket.id, "stream-window-unavailable", scoped(c->code));
            return;
        }
        // The pair must be recorded before the request goes out, since the offer that comes back
        // is relayed only if `relay` finds it. The asking window is the viewer side.
        pairs_.open(Pair{c->code, ev.socket.id, *to, *target, *kind});
        ctx_.hub.emit_to_socket(*to, "stream-window-request",
                                scoped(c->code, {{"fromSocketId", ev.socket.id}, {"kind", *kind}}));
    }

    // Offers, answers, candidates and the close pass only between the two windows of a pair.
    void relay(SocketEvent& ev, const char* field, std::optional<json> (*read)(const json&),
               std::string_view event, bool from_sharer_only) {
        auto c = quiet_room(ev);
        if (!c) return;
        const auto to = socket_field(ev.payload(), "toSocketId");
        if (!to) return;
        // `find` is given the sender first and the receiver second, and candidates go both ways,
        // so who is on which side is checked separately. `from_sharer_only` limits a message to
        // the sharer's window.
        const auto* pair = pairs_.find(c->code, ev.socket.id, *to);
        if (!pair || (from_sharer_only && pair->sharer_socket != ev.socket.id)) return;
        json out = scoped(c->code, {{"fromSocketId", ev.socket.id}});
        // With a null `field` only the notice is passed on, and `read` is never called. Otherwise
        // the value that `read` returns is forwarded, not the raw payload, and a value it rejects
        // drops the message silently.
        if (field) {
            if (!ev.payload().contains(field)) return;
            auto value = read(ev.payload()[field]);
            if (!value) return;
            out[field] = std::move(*value);
        }
        ctx_.hub.emit_to_socket(*to, event, out);
    }

    void on_window_offer(SocketEvent& ev) {
        relay(ev, "offer", session_description, "stream-window-offer", true);
    }
    void on_window_answer(SocketEvent& ev) {
        auto c = quiet_room(ev);
        const auto to = socket_field(ev.payload(), "toSocketId");
        // `relay` can restrict a message to the sharer but not to the viewer, so the viewer side
        // is checked here first. An answer sent by the sharer's window stops at this point.
        const auto* pair = c && to ? pairs_.find(c->code, ev.socket.id, *to) : nullptr;
        if (!pair || pair->viewer_socket != ev.socket.id) return;
        relay(ev, "answer", session_description, "stream-window-answer", false);
    }
    void on_window_ice(SocketEvent& ev) {
        relay(ev, "candidate", ice_candidate, "stream-window-ice", false);
    }
    void on_window_closed(SocketEvent& ev) {
        auto c = quiet_room(ev);
        const auto to = socket_field(ev.payload(), "toSocketId");
        // The notice is relayed before the pair is closed; in the other order `relay` would find
        // no pair and the pop-out would not hear of it. `close` takes the viewer's socket and then
        // the sharer's.
        relay(ev, nullptr, nullptr, "stream-window-closed", true);
        if (c && to) pairs_.close(c->code, *to, ev.socket.id);
    }

    ServerContext& ctx_;
    ChannelStore store_;
    DeadlineTimer timer_;
    // Entries are created by the two start handlers and erased by `forget_if_idle`, so a missing
    // code is normal and means there is nothing to show.
    std::map<std::string, streams::Room> rooms_;  // by room code
    streams::Pairs pairs_;
};

void Streams::install(FeatureRegistry& r) {
    // Only the two start events are put under the "rooms" limit; stopping and watching are not
    // listed.
    r.limit_events("rooms", {"webcam-started", "screen-share-started"});
    on(r, "webcam-started", &Streams::on_webcam_started);
    on(r, "webcam-stopped", &Streams::on_webcam_stopped);
    on(r, "screen-share-started", &Streams::on_screen_started);
    on(r, "screen-share-stopped", &Streams::on_screen_stopped);
    r.on_event("webcam-view-start",
               [self = shared_from_this()](SocketEvent& ev) { self->on_webcam_view(ev, true); });
    r.on_event("webcam-view-stop",
               [self = shared_from_this()](SocketEvent& ev) { self->on_webcam_view(ev, false); });
    r.on_event("stream-watch",
               [self = shared_from_this()](SocketEvent& ev) { self->on_stream_watch(ev, true); });
    r.on_event("stream-unwatch",
               [self = shared_from_this()](SocketEvent& ev) { self->on_stream_watch(ev, false); });
    on(r, "stream-window-request", &Streams::on_window_request);
    on(r, "stream-window-offer", &Streams::on_window_offer);
    on(r, "stream-window-answer", &Streams::on_window_answer);
    on(r, "stream-window-ice", &Streams::on_window_ice);
    on(r, "stream-window-closed", &Streams::on_window_closed);
    r.on_disconnect([self = shared_from_this()](const SocketInfo& s) { self->on_disconnect(s); });
    r.on_voice_joined([self = shared_from_this()](const std::string& code, std::int64_t user_id,
                                                  const std::string& socket_id) {
        self->on_voice_joined(code, user_id, socket_id);
    });
    r.on_voice_left(
        [self = shared_from_this()](const std::string& code, std::int64_t user_id, bool keep) {
            self->on_voice_left(code, user_id, keep);
        });
    r.on_room_restricted([self = shared_from_this()](const std::string& code, std::int64_t user_id,
                                                     const std::string& what) {
        self->on_room_restricted(code, user_id, what);
    });
    // Answers other features' questions about a camera. Without a `viewer` it tells whether the
    // camera is on record, kept ones included; with one, whether that user is among its watchers.
    r.provide_camera_query([self = shared_from_this()](const std::string& code,
                                                       std::int64_t camera_user,
                                                       std::optional<std::int64_t> viewer) {
        const auto* st = self->room_state(code);
        if (!st) return false;
        const auto it = st->cameras().find(camera_user);
        if (it == st->cameras().end()) return false;
        if (!viewer) return true;
        for (const auto& v : it->second.viewers)
            if (v.user_id == *viewer) return true;
        return false;
    });
}

}  // namespace

// Nothing holds the object after this line except the handlers that `install` registers. `ctx` is
// kept by reference and must outlive them.
void register_streams(FeatureRegistry& registry, ServerContext& ctx) {
    std::make_shared<Streams>(ctx)->install(registry);
}

}  // namespace zc
