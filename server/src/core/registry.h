#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "core/http_types.h"
#include "realtime/socket_event.h"
#include "realtime/socket_info.h"
#include "store/database.h"

namespace zc {

struct ServerContext;
struct ChannelRow;
class RoomMusicPlayer;

// Who may call a route: anyone, a signed-in user (valid bearer token) or an administrator.
enum class RouteAuth { none, user, admin };

using Reply = std::function<void(HttpResponse)>;
// Runs on the event loop. Must call `reply` exactly once, now or later (after pool work).
using RouteHandler = std::function<void(const HttpRequest&, Reply)>;

using EventHandler = std::function<void(SocketEvent&)>;
using SocketHook = std::function<void(const SocketInfo&)>;

// Extra refusal rules for the handshake: a refusal text, or nothing to let the socket in.
using HandshakeCheck = std::function<std::optional<std::string>(const AuthUser&, const json& auth)>;
// Extra refusal rules for a sign-in whose password was right: a refusal text, or nothing.
using SignInCheck = std::function<std::optional<std::string>(const AuthUser&)>;
// Adds feature fields to the signed-in user record (sign-in answer, "session-info").
using UserFieldsHook = std::function<void(const AuthUser&, json& user)>;
// Adds feature fields to a user as other users see them in lists (friends, DM partners).
using CardFieldsHook = std::function<void(std::int64_t user_id, json& card)>;
// What a staff view of one account may carry: the members list's row or the member profile,
// and whether the caller may see the account's personal data (e-mail, age) and its money.
struct MemberView {
    bool profile = false;
    bool personal = false;
    bool money = false;
};
// Adds a feature's fields to a member row or member profile of the staff's members window.
using MemberFieldsHook =
    std::function<void(std::int64_t user_id, const MemberView& view, json& member)>;
// The leave beacon of a window at quit: the user, its tab id and the room code ("" for all).
using LeaveHook =
    std::function<void(const AuthUser&, const std::string& session_id, const std::string& code)>;
using SeedHook = std::function<void(ServerContext&)>;

// One entry for a user's notification centre, as the feature that caused it hands it over.
struct Notice {
    std::string
        type;  // "mention", "transaction", "friend_request", "channel_invite", "system", ...
    std::string title;
    std::string message;
    json data = json::object();  // optional target: reportId, myReportId or channelId
};
using NoticeSink = std::function<void(std::int64_t user_id, const Notice&)>;

// A room or DM message just stored and sent out.
struct StoredMessage {
    std::int64_t id = 0;
    std::int64_t channel_id = 0;
    std::string channel_name;
    bool is_dm = false;
    std::int64_t sender_id = 0;
    std::string sender_name;
    std::string content;
};
using MessageStoredHook = std::function<void(const StoredMessage&)>;

// Every event that writes into a room passes the same checks, so that no event is a way around
// a restriction: "message", "edit", "whisper", "reaction" or "typing".
struct SendAttempt {
    const AuthUser& user;
    const ChannelRow& channel;
    std::string kind;
};
// A refusal text, or nothing to let the attempt through.
using SendCheck = std::function<std::optional<std::string>(const SendAttempt&)>;

// The message hooks. The rooms feature stores and sends every room and DM message; the features
// that take part in messaging register here, and the rooms feature never calls them by name.
// Adds a feature's fields to one message record (histories and live events).
using MessageFieldsHook = std::function<void(std::int64_t message_id, json& message)>;
// After `reader` marked the channel read up to `message_id`.
using ReadHook =
    std::function<void(const ChannelRow&, const AuthUser& reader, std::int64_t message_id)>;
// After the user's first window entered the room.
using RoomEnteredHook = std::function<void(const ChannelRow&, const AuthUser&)>;
// After one window (socket) entered the room, first or not: what the room plays reaches it.
using WindowEnteredHook = std::function<void(const ChannelRow&, const SocketInfo&)>;
// After a window left the room on purpose (closed it, the quit beacon) or was taken out (a kick or
// a ban); `socket_id` is empty when every window of the user was taken out. A lost socket does
// not count: its disconnect hook runs instead.
using RoomLeftHook = std::function<void(const std::string& code, std::int64_t user_id,
                                        const std::string& socket_id)>;
// After the room's staff restricted a user in the room: `what` is "voice" (may not speak),
// "camera" (may not show a camera) or "disabled" (may not take part at all).
using RoomRestrictedHook =
    std::function<void(const std::string& code, std::int64_t user_id, const std::string& what)>;
// Adds a feature's fields to a room or DM record as `viewer` sees it (the channel list and more).
using ChannelFieldsHook =
    std::function<void(const ChannelRow&, const AuthUser& viewer, json& channel)>;
// The same for a whole list: called once per list, it may read what the list needs in one go
// and answers the filler of each record.
using ChannelListFieldsHook = std::function<ChannelFieldsHook(const AuthUser& viewer)>;
// After a user set a new status (from `before`) or status text.
using StatusChangedHook =
    std::function<void(std::int64_t user_id, const std::string& before, const std::string& status,
                       const std::string& status_text)>;
// Why the user may not be in the room now (a standing kick, say), or nothing: asked on joining
// and on every request inside the room.
using EntryCheck = std::function<std::optional<std::string>(const ChannelRow&, const AuthUser&)>;
// Takes every window of the user out of the room now, as if each had left (a kick or a ban).
using RoomEviction = std::function<void(const std::string& code, std::int64_t user_id)>;
// Invites a user into a private room on the inviter's behalf: a refusal text, or nothing once
// the invitation was sent.
using RoomInvitation = std::function<std::optional<std::string>(
    const ChannelRow& room, const AuthUser& inviter, std::int64_t target)>;

// Room voice provides it: the socket that holds the user's session in the room's voice, or nothing
// when the user is not in it (or the session waits for its socket to come back).
using VoiceSocketQuery =
    std::function<std::optional<std::string>(const std::string& code, std::int64_t user_id)>;
// After a user entered a room's voice (a first join, or the session moved to `socket_id`).
using VoiceJoinedHook = std::function<void(const std::string& code, std::int64_t user_id,
                                           const std::string& socket_id)>;
// After a user's session in a room's voice ended; `keep_camera` when the user left to join again
// at once and asked that the camera stay announced meanwhile.
using VoiceLeftHook =
    std::function<void(const std::string& code, std::int64_t user_id, bool keep_camera)>;
// Whether a running plan of the user includes a perk ("screen", "ytmusic", "karaoke", "image").
using PerkCheck = std::function<bool(std::int64_t user_id, const std::string& perk)>;
// A number of the running plan's tier: of the user's ("roomOwnerLimit") or, with a room code, of
// the room's ("roomNameCharLimit"); nothing without a plan or without that number.
using TierLimitQuery = std::function<std::optional<std::int64_t>(
    std::int64_t user_id, const std::string& room_code, const std::string& name)>;
// Cameras: whether the user's camera is announced in the room, and whether `viewer_id` watches it.
using CameraQuery = std::function<bool(const std::string& code, std::int64_t camera_user_id,
                                       std::optional<std::int64_t> viewer_id)>;
// Posts a line of a feature's own into a room's chat as a system message by `author`, and sends
// it to the room's windows; `stored` runs with the new message's id before it is sent, so that
// the feature's message fields are in place for the live record. Nothing when the room is gone.
using RoomNotice = std::function<std::optional<std::int64_t>(
    const std::string& code, std::int64_t author, const std::string& content,
    const std::function<void(std::int64_t message_id)>& stored)>;

// The coin ledger, provided by the wallet so that features which spend coins need not include it.
// Amounts are centavos (100 make one coin); `coins` are whole coins kept apart.
struct LedgerBalance {
    std::int64_t balance = 0;
    std::int64_t coins = 0;
    std::int64_t total_centavos() const { return balance + coins * 100; }
};
struct LedgerEntry {
    std::string type;  // the history's kind: "purchase", "cam_heart", ...
    std::string ref;
    std::string description;
};
struct CoinLedger {
    // Takes `centavos` inside the caller's open transaction after checking the balance; nothing
    // changes and nothing is answered when the wallet holds less.
    std::function<std::optional<LedgerBalance>(std::int64_t user_id, std::int64_t centavos,
                                               const LedgerEntry& entry)>
        debit_in_tx;
    std::function<LedgerBalance(std::int64_t user_id)> balance_of;
    // "wallet-balance" to every window of the user.
    std::function<void(std::int64_t user_id)> push_balance;
};
// Who is on a room's mic now: the owner (0 for nobody) and the co-mic guests.
struct MicHolders {
    std::int64_t owner = 0;
    std::vector<std::int64_t> guests;
};
using MicQuery = std::function<MicHolders(const std::string& code)>;
// What the user may do in the recording studio: the longest clip and how many clips are kept.
struct StudioPlan {
    std::int64_t clip_seconds = 0;
    std::int64_t keep = 0;
};
// Nothing for a user without studio access.
using StudioPlanQuery = std::function<std::optional<StudioPlan>(const AuthUser&)>;
// When a banned user's ban began (ms since the epoch), if it is known.
using BanTimeQuery = std::function<std::optional<std::int64_t>(std::int64_t user_id)>;

struct Route {
    std::string method;
    std::string path;
    RouteHandler handler;
    RouteAuth auth = RouteAuth::user;
    bool multipart = false;            // body is streamed to temporary files, see max_body
    std::uint64_t max_body = 1 << 20;  // bytes; a larger body is refused with 413
    std::function<std::uint64_t()> max_body_now;  // when set, read per request instead

    std::uint64_t body_limit() const { return max_body_now ? max_body_now() : max_body; }
};

// What a feature module contributes. Modules register from main through one explicit
// call each (`register_<area>(registry)`); nothing registers itself from a static initialiser.
class FeatureRegistry {
public:
    // Migrations run once each, in registration order, before the server listens.
    void add_migration(std::string id, std::string sql);
    void add_route(std::string method, std::string path, RouteHandler handler,
                   RouteAuth auth = RouteAuth::user, std::uint64_t max_body = 1 << 20);
    // A multipart route: files are streamed to disk; the whole body may not exceed max_body.
    void add_upload_route(std::string path, RouteHandler handler, RouteAuth auth,
                          std::uint64_t max_body);
    // The same with a limit read at each request (from a server setting, say).
    void add_upload_route(std::string path, RouteHandler handler, RouteAuth auth,
                          std::function<std::uint64_t()> max_body);
    // A multipart route of another method (a PUT that may replace a file, say).
    void add_upload_route(std::string method, std::string path, RouteHandler handler,
                          RouteAuth auth, std::uint64_t max_body);
    void on_event(std::string name, EventHandler handler);
    // The events that share one budget of the per-user event limiter (core/event_limits.h):
    // every event that writes or reaches other users belongs to one.
    void limit_events(const std::string& budget, std::initializer_list<const char*> events);
    void on_connect(SocketHook hook);
    void on_disconnect(SocketHook hook);
    void add_handshake_check(HandshakeCheck check);
    void add_sign_in_check(SignInCheck check);
    // The first refusal of the sign-in checks, or nothing.
    std::optional<std::string> sign_in_refusal(const AuthUser& user) const;
    void add_user_fields(UserFieldsHook hook);
    void add_card_fields(CardFieldsHook hook);
    void add_member_fields(MemberFieldsHook hook);
    void on_leave(LeaveHook hook);
    void on_seed_demo(SeedHook hook);
    // The notification store takes entries through this; a feature that causes one calls
    // `notify`, which does nothing while no store is installed.
    void set_notice_sink(NoticeSink sink);
    void notify(std::int64_t user_id, const Notice& notice) const;
    void on_message_stored(MessageStoredHook hook);
    void message_stored(const StoredMessage& message) const;

    void add_send_check(SendCheck check);
    void add_entry_check(EntryCheck check);
    void add_message_fields(MessageFieldsHook hook);
    void on_read(ReadHook hook);
    void on_room_entered(RoomEnteredHook hook);
    void on_window_entered(WindowEnteredHook hook);
    void on_room_left(RoomLeftHook hook);
    void on_room_restricted(RoomRestrictedHook hook);
    void add_channel_fields(ChannelFieldsHook hook);
    void add_channel_list_fields(ChannelListFieldsHook hook);
    void on_status_changed(StatusChangedHook hook);
    // The feature that keeps room presence provides the eviction; others call `evict_from_room`.
    void provide_room_eviction(RoomEviction evict);
    // The feature that keeps invitations provides this; others call `invite_to_room`.
    void provide_room_invitation(RoomInvitation invite);
    // The feature that stores room messages provides this; others call `post_room_notice`.
    void provide_room_notice(RoomNotice post);

    // Room voice provides the session query and calls the two hooks; cameras and screens read them.
    void provide_voice_socket(VoiceSocketQuery query);
    void on_voice_joined(VoiceJoinedHook hook);
    void on_voice_left(VoiceLeftHook hook);
    // The services feature provides the perk check; nobody has a perk without it.
    void provide_perk_check(PerkCheck check);
    void provide_tier_limits(TierLimitQuery query);
    // The cameras feature provides the camera query; without it no camera is on.
    void provide_camera_query(CameraQuery query);
    // The wallet provides the ledger; nothing while no wallet is installed.
    void provide_coin_ledger(CoinLedger ledger);
    const CoinLedger* coin_ledger() const { return ledger_.debit_in_tx ? &ledger_ : nullptr; }
    // Room voice provides who holds a room's mic; nobody without it.
    void provide_mic_query(MicQuery query);
    // The services feature provides the studio plan; nobody has studio access without it.
    void provide_studio_plan(StudioPlanQuery query);
    std::optional<StudioPlan> studio_plan(const AuthUser& user) const {
        return studio_plan_ ? studio_plan_(user) : std::nullopt;
    }
    // The members feature, which keeps the server's bans, provides when each began.
    void provide_ban_time(BanTimeQuery query);
    std::optional<std::int64_t> ban_time(std::int64_t user_id) const {
        return ban_time_ ? ban_time_(user_id) : std::nullopt;
    }

    // The music feature provides the room player; others use `room_music` (null without it).
    void provide_room_music(std::shared_ptr<RoomMusicPlayer> player) {
        room_music_ = std::move(player);
    }
    RoomMusicPlayer* room_music() const { return room_music_.get(); }

    // The first refusal of the send checks, or nothing.
    std::optional<std::string> send_refusal(const SendAttempt& attempt) const;
    std::optional<std::string> entry_refusal(const ChannelRow& c, const AuthUser& user) const;
    void fill_message(std::int64_t message_id, json& message) const;
    void read(const ChannelRow& c, const AuthUser& reader, std::int64_t message_id) const;
    void room_entered(const ChannelRow& c, const AuthUser& user) const;
    void window_entered(const ChannelRow& c, const SocketInfo& socket) const;
    void room_left(const std::string& code, std::int64_t user_id,
                   const std::string& socket_id) const;
    void room_restricted(const std::string& code, std::int64_t user_id,
                         const std::string& what) const;
    void fill_channel(const ChannelRow& c, const AuthUser& viewer, json& channel) const;
    // Every feature's filler for the records of one list that `viewer` is sent.
    std::vector<ChannelFieldsHook> channel_fillers(const AuthUser& viewer) const;
    void status_changed(std::int64_t user_id, const std::string& before, const std::string& status,
                        const std::string& status_text) const;
    void evict_from_room(const std::string& code, std::int64_t user_id) const;
    std::optional<std::string> invite_to_room(const ChannelRow& room, const AuthUser& inviter,
                                              std::int64_t target) const;
    std::optional<std::string> voice_socket(const std::string& code, std::int64_t user_id) const;
    void voice_joined(const std::string& code, std::int64_t user_id,
                      const std::string& socket_id) const;
    void voice_left(const std::string& code, std::int64_t user_id, bool keep_camera) const;
    bool has_perk(std::int64_t user_id, const std::string& perk) const;
    std::optional<std::int64_t> user_tier_limit(std::int64_t user_id,
                                                const std::string& name) const;
    std::optional<std::int64_t> room_tier_limit(const std::string& code,
                                                const std::string& name) const;
    // The camera of `camera_user_id` is on in the room (and watched by `viewer_id`, when given).
    bool camera_on(const std::string& code, std::int64_t camera_user_id,
                   std::optional<std::int64_t> viewer_id = std::nullopt) const;
    std::optional<std::int64_t> post_room_notice(
        const std::string& code, std::int64_t author, const std::string& content,
        const std::function<void(std::int64_t message_id)>& stored = nullptr) const;
    MicHolders mic_holders(const std::string& code) const;

    const std::vector<Migration>& migrations() const { return migrations_; }
    const std::vector<Route>& routes() const { return routes_; }
    const EventHandler* find_event(const std::string& name) const;
    const std::string* budget_of(const std::string& event) const;
    const std::vector<SocketHook>& connect_hooks() const { return connect_hooks_; }
    const std::vector<SocketHook>& disconnect_hooks() const { return disconnect_hooks_; }
    const std::vector<HandshakeCheck>& handshake_checks() const { return handshake_checks_; }
    const std::vector<UserFieldsHook>& user_fields_hooks() const { return user_fields_hooks_; }
    const std::vector<CardFieldsHook>& card_fields_hooks() const { return card_fields_hooks_; }
    const std::vector<MemberFieldsHook>& member_fields_hooks() const {
        return member_fields_hooks_;
    }
    const std::vector<LeaveHook>& leave_hooks() const { return leave_hooks_; }
    const std::vector<SeedHook>& seed_hooks() const { return seed_hooks_; }

private:
    std::vector<Migration> migrations_;
    std::vector<Route> routes_;
    std::unordered_map<std::string, EventHandler> events_;
    std::unordered_map<std::string, std::string> budgets_;
    std::vector<SocketHook> connect_hooks_;
    std::vector<SocketHook> disconnect_hooks_;
    std::vector<HandshakeCheck> handshake_checks_;
    std::vector<SignInCheck> sign_in_checks_;
    std::vector<UserFieldsHook> user_fields_hooks_;
    std::vector<CardFieldsHook> card_fields_hooks_;
    std::vector<MemberFieldsHook> member_fields_hooks_;
    std::vector<LeaveHook> leave_hooks_;
    std::vector<SeedHook> seed_hooks_;
    NoticeSink notice_sink_;
    std::vector<MessageStoredHook> message_stored_hooks_;

    std::vector<SendCheck> send_checks_;
    std::vector<EntryCheck> entry_checks_;
    std::vector<MessageFieldsHook> message_fields_;
    std::vector<ReadHook> read_hooks_;
    std::vector<RoomEnteredHook> room_entered_;
    std::vector<WindowEnteredHook> window_entered_;
    std::vector<RoomLeftHook> room_left_;
    std::vector<RoomRestrictedHook> room_restricted_;
    std::vector<ChannelFieldsHook> channel_fields_;
    std::vector<ChannelListFieldsHook> channel_list_fields_;
    std::vector<StatusChangedHook> status_changed_;
    RoomEviction evict_;
    RoomInvitation invite_;
    VoiceSocketQuery voice_socket_;
    std::vector<VoiceJoinedHook> voice_joined_;
    std::vector<VoiceLeftHook> voice_left_;
    PerkCheck perk_check_;
    TierLimitQuery tier_limits_;
    CameraQuery camera_query_;
    RoomNotice notice_;
    CoinLedger ledger_;
    std::shared_ptr<RoomMusicPlayer> room_music_;
    MicQuery mic_query_;
    StudioPlanQuery studio_plan_;
    BanTimeQuery ban_time_;
};

}  // namespace zc
