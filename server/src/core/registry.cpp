/*
 * Gathers what features contribute at startup and later passes calls between those features, so
 * that a caller needs no knowledge of who answers. Contributions are kept in three shapes: lists
 * run in registration order, maps looked up by event name, and single slots that hold one
 * provider. The const methods then run the stored functions directly on the caller's thread and
 * return when these are done. No lock guards the containers, so registration has to be finished
 * before other threads read them.
 */
#include "core/registry.h"

#include <stdexcept>

namespace zc {

// The duplicate scan runs before anything is stored, so a throw leaves the list as it was. Only
// the id is compared: the same SQL under two ids is kept twice.
void FeatureRegistry::add_migration(std::string id, std::string sql) {
    for (const auto& m : migrations_)
        if (m.id == id) throw std::logic_error("migration registered twice: " + id);
    migrations_.push_back({std::move(id), std::move(sql)});
}

// A route is identified by method and path together, compared as exact text. GET and POST on one
// path can coexist, while a second GET on it throws.
void FeatureRegistry::add_route(std::string method, std::string path, RouteHandler handler,
                                RouteAuth auth, std::uint64_t max_body) {
    for (const auto& r : routes_)
        if (r.method == method && r.path == path)
            throw std::logic_error("route registered twice: " + method + " " + path);
    // The braces fill Route by position, so this order must follow the field order in the struct:
    // `false` is multipart and the last `{}` leaves max_body_now empty. A field inserted in the
    // middle of Route would shift the values after it.
    routes_.push_back(
        {std::move(method), std::move(path), std::move(handler), auth, false, max_body, {}});
}

void FeatureRegistry::add_upload_route(std::string path, RouteHandler handler, RouteAuth auth,
                                       std::uint64_t max_body) {
    add_upload_route("POST", std::move(path), std::move(handler), auth, max_body);
}

// Going through add_route keeps the duplicate check for uploads too. It either appends one route
// or throws, so back() below is certain to be the route just added.
void FeatureRegistry::add_upload_route(std::string method, std::string path, RouteHandler handler,
                                       RouteAuth auth, std::uint64_t max_body) {
    add_route(std::move(method), std::move(path), std::move(handler), auth, max_body);
    routes_.back().multipart = true;
}

void FeatureRegistry::add_upload_route(std::string path, RouteHandler handler, RouteAuth auth,
                                       std::function<std::uint64_t()> max_body) {
    // The typed zero selects the overload with a fixed limit. That 0 is a placeholder, as
    // body_limit() prefers max_body_now once it is set; an empty function passed here would leave
    // the limit at 0 bytes.
    add_upload_route(std::move(path), std::move(handler), auth, std::uint64_t{0});
    routes_.back().max_body_now = std::move(max_body);
}

void FeatureRegistry::on_event(std::string name, EventHandler handler) {
    // emplace keeps an existing handler and reports false in `second`. `name` is passed without a
    // move because the error text still needs it.
    if (!events_.emplace(name, std::move(handler)).second)
        throw std::logic_error("socket event registered twice: " + name);
}

void FeatureRegistry::limit_events(const std::string& budget,
                                   std::initializer_list<const char*> events) {
    // Assignment overwrites, so naming an event again moves it to the later budget without an
    // error. The event itself need not have been registered with on_event.
    for (const char* e : events) budgets_[e] = budget;
}

// Null means the event belongs to no budget. The pointer refers into the map and survives later
// insertions, since unordered_map does not move its elements when it grows.
const std::string* FeatureRegistry::budget_of(const std::string& event) const {
    auto it = budgets_.find(event);
    return it == budgets_.end() ? nullptr : &it->second;
}

const EventHandler* FeatureRegistry::find_event(const std::string& name) const {
    auto it = events_.find(name);
    return it == events_.end() ? nullptr : &it->second;
}

// Hooks are stored unchecked, here and in the other lists. Each must hold a callable, because
// invoking an empty std::function throws std::bad_function_call.
void FeatureRegistry::on_connect(SocketHook hook) { connect_hooks_.push_back(std::move(hook)); }
void FeatureRegistry::on_disconnect(SocketHook hook) {
    disconnect_hooks_.push_back(std::move(hook));
}
void FeatureRegistry::add_handshake_check(HandshakeCheck check) {
    handshake_checks_.push_back(std::move(check));
}

void FeatureRegistry::add_sign_in_check(SignInCheck check) {
    sign_in_checks_.push_back(std::move(check));
}

// The test is whether the optional holds a value, not what the text says, so a check that returns
// an empty string still refuses. Checks after the first refusal are not run.
std::optional<std::string> FeatureRegistry::sign_in_refusal(const AuthUser& user) const {
    for (const auto& check : sign_in_checks_)
        if (auto no = check(user)) return no;
    return std::nullopt;
}
void FeatureRegistry::add_user_fields(UserFieldsHook hook) {
    user_fields_hooks_.push_back(std::move(hook));
}
void FeatureRegistry::add_card_fields(CardFieldsHook hook) {
    card_fields_hooks_.push_back(std::move(hook));
}
void FeatureRegistry::add_member_fields(MemberFieldsHook hook) {
    member_fields_hooks_.push_back(std::move(hook));
}
void FeatureRegistry::on_leave(LeaveHook hook) { leave_hooks_.push_back(std::move(hook)); }
void FeatureRegistry::on_seed_demo(SeedHook hook) { seed_hooks_.push_back(std::move(hook)); }

// Unlike the provide_ methods, this replaces an earlier sink without complaint, and an empty one
// switches notify off.
void FeatureRegistry::set_notice_sink(NoticeSink sink) { notice_sink_ = std::move(sink); }
void FeatureRegistry::notify(std::int64_t user_id, const Notice& notice) const {
    if (notice_sink_) notice_sink_(user_id, notice);
}
void FeatureRegistry::on_message_stored(MessageStoredHook hook) {
    message_stored_hooks_.push_back(std::move(hook));
}
// An exception from one hook skips the remaining ones and reaches the caller. A hook must not
// register another of its own kind from here, as growing the vector would invalidate the running
// loop.
void FeatureRegistry::message_stored(const StoredMessage& message) const {
    for (const auto& hook : message_stored_hooks_) hook(message);
}

void FeatureRegistry::add_send_check(SendCheck check) { send_checks_.push_back(std::move(check)); }
void FeatureRegistry::add_entry_check(EntryCheck check) {
    entry_checks_.push_back(std::move(check));
}
void FeatureRegistry::add_message_fields(MessageFieldsHook hook) {
    message_fields_.push_back(std::move(hook));
}
void FeatureRegistry::on_read(ReadHook hook) { read_hooks_.push_back(std::move(hook)); }
void FeatureRegistry::on_room_entered(RoomEnteredHook hook) {
    room_entered_.push_back(std::move(hook));
}
void FeatureRegistry::on_window_entered(WindowEnteredHook hook) {
    window_entered_.push_back(std::move(hook));
}
void FeatureRegistry::on_room_left(RoomLeftHook hook) { room_left_.push_back(std::move(hook)); }
void FeatureRegistry::on_room_restricted(RoomRestrictedHook hook) {
    room_restricted_.push_back(std::move(hook));
}
void FeatureRegistry::add_channel_fields(ChannelFieldsHook hook) {
    channel_fields_.push_back(std::move(hook));
}
void FeatureRegistry::on_status_changed(StatusChangedHook hook) {
    status_changed_.push_back(std::move(hook));
}
// A slot counts as taken only when it holds a callable. Providing an empty function therefore
// leaves it open for a later call; the other provide_ methods below follow the same pattern.
void FeatureRegistry::provide_room_eviction(RoomEviction evict) {
    if (evict_) throw std::logic_error("room eviction provided twice");
    evict_ = std::move(evict);
}

void FeatureRegistry::provide_mic_query(MicQuery query) {
    if (mic_query_) throw std::logic_error("mic query provided twice");
    mic_query_ = std::move(query);
}
MicHolders FeatureRegistry::mic_holders(const std::string& code) const {
    return mic_query_ ? mic_query_(code) : MicHolders{};
}

void FeatureRegistry::provide_room_invitation(RoomInvitation invite) {
    if (invite_) throw std::logic_error("room invitation provided twice");
    invite_ = std::move(invite);
}

void FeatureRegistry::provide_voice_socket(VoiceSocketQuery query) {
    if (voice_socket_) throw std::logic_error("voice session query provided twice");
    voice_socket_ = std::move(query);
}
void FeatureRegistry::on_voice_joined(VoiceJoinedHook hook) {
    voice_joined_.push_back(std::move(hook));
}
void FeatureRegistry::on_voice_left(VoiceLeftHook hook) { voice_left_.push_back(std::move(hook)); }
void FeatureRegistry::provide_tier_limits(TierLimitQuery query) {
    if (tier_limits_) throw std::logic_error("tier limits provided twice");
    tier_limits_ = std::move(query);
}
// One query serves users and rooms; the empty room code marks this as a question about the user.
std::optional<std::int64_t> FeatureRegistry::user_tier_limit(std::int64_t user_id,
                                                             const std::string& name) const {
    return tier_limits_ ? tier_limits_(user_id, "", name) : std::nullopt;
}
// An empty code is stopped here, because the query would otherwise see the user form with user id
// 0.
std::optional<std::int64_t> FeatureRegistry::room_tier_limit(const std::string& code,
                                                             const std::string& name) const {
    return tier_limits_ && !code.empty() ? tier_limits_(0, code, name) : std::nullopt;
}
void FeatureRegistry::provide_studio_plan(StudioPlanQuery query) {
    if (studio_plan_) throw std::logic_error("studio plan provided twice");
    studio_plan_ = std::move(query);
}
void FeatureRegistry::provide_ban_time(BanTimeQuery query) {
    if (ban_time_) throw std::logic_error("ban time provided twice");
    ban_time_ = std::move(query);
}
void FeatureRegistry::provide_perk_check(PerkCheck check) {
    if (perk_check_) throw std::logic_error("perk check provided twice");
    perk_check_ = std::move(check);
}
void FeatureRegistry::provide_camera_query(CameraQuery query) {
    if (camera_query_) throw std::logic_error("camera query provided twice");
    camera_query_ = std::move(query);
}

void FeatureRegistry::provide_room_notice(RoomNotice post) {
    if (notice_) throw std::logic_error("room notices provided twice");
    notice_ = std::move(post);
}
void FeatureRegistry::provide_coin_ledger(CoinLedger ledger) {
    // debit_in_tx stands for the whole struct, here and in coin_ledger(). A ledger without it
    // counts as absent, and the other two functions are not checked.
    if (ledger_.debit_in_tx) throw std::logic_error("coin ledger provided twice");
    ledger_ = std::move(ledger);
}

std::optional<std::string> FeatureRegistry::send_refusal(const SendAttempt& attempt) const {
    for (const auto& check : send_checks_)
        if (auto why = check(attempt)) return why;
    return std::nullopt;
}
std::optional<std::string> FeatureRegistry::entry_refusal(const ChannelRow& c,
                                                          const AuthUser& user) const {
    for (const auto& check : entry_checks_)
        if (auto why = check(c, user)) return why;
    return std::nullopt;
}
// All hooks write into the same record in registration order, so a later hook sees the earlier
// fields and replaces a value under the same key.
void FeatureRegistry::fill_message(std::int64_t message_id, json& message) const {
    for (const auto& hook : message_fields_) hook(message_id, message);
}
void FeatureRegistry::read(const ChannelRow& c, const AuthUser& reader,
                           std::int64_t message_id) const {
    for (const auto& hook : read_hooks_) hook(c, reader, message_id);
}
void FeatureRegistry::room_entered(const ChannelRow& c, const AuthUser& user) const {
    for (const auto& hook : room_entered_) hook(c, user);
}
void FeatureRegistry::window_entered(const ChannelRow& c, const SocketInfo& socket) const {
    for (const auto& hook : window_entered_) hook(c, socket);
}
void FeatureRegistry::room_left(const std::string& code, std::int64_t user_id,
                                const std::string& socket_id) const {
    for (const auto& hook : room_left_) hook(code, user_id, socket_id);
}
void FeatureRegistry::room_restricted(const std::string& code, std::int64_t user_id,
                                      const std::string& what) const {
    for (const auto& hook : room_restricted_) hook(code, user_id, what);
}
void FeatureRegistry::add_channel_list_fields(ChannelListFieldsHook hook) {
    channel_list_fields_.push_back(std::move(hook));
}
// Builds the fillers anew for this one record. For a list of 50 records, calling this on each
// would run every list hook 50 times; calling channel_fillers once and reusing its result runs
// them once.
void FeatureRegistry::fill_channel(const ChannelRow& c, const AuthUser& viewer,
                                   json& channel) const {
    for (const auto& fill : channel_fillers(viewer)) fill(c, viewer, channel);
}
// The plain fillers come first and the list-based ones after, so the latter win on a shared key.
// List hooks run now, for this viewer, so the result should not be reused for another viewer.
std::vector<ChannelFieldsHook> FeatureRegistry::channel_fillers(const AuthUser& viewer) const {
    std::vector<ChannelFieldsHook> out(channel_fields_.begin(), channel_fields_.end());
    for (const auto& hook : channel_list_fields_) out.push_back(hook(viewer));
    return out;
}
void FeatureRegistry::status_changed(std::int64_t user_id, const std::string& before,
                                     const std::string& status,
                                     const std::string& status_text) const {
    for (const auto& hook : status_changed_) hook(user_id, before, status, status_text);
}
void FeatureRegistry::evict_from_room(const std::string& code, std::int64_t user_id) const {
    if (evict_) evict_(code, user_id);
}
// Nothing means success here, so a missing provider has to answer with a text; an empty optional
// would tell the caller that the invitation was sent.
std::optional<std::string> FeatureRegistry::invite_to_room(const ChannelRow& room,
                                                           const AuthUser& inviter,
                                                           std::int64_t target) const {
    if (!invite_) return "Invitations are not available.";
    return invite_(room, inviter, target);
}
// Here an empty optional means that nothing was posted, the reverse of invite_to_room. `stored`
// does not run without a provider, and it may be empty, as its default is nullptr.
std::optional<std::int64_t> FeatureRegistry::post_room_notice(
    const std::string& code, std::int64_t author, const std::string& content,
    const std::function<void(std::int64_t message_id)>& stored) const {
    if (!notice_) return std::nullopt;
    return notice_(code, author, content, stored);
}

// Nothing covers both a missing provider and a user without a live session; callers cannot tell
// them apart.
std::optional<std::string> FeatureRegistry::voice_socket(const std::string& code,
                                                         std::int64_t user_id) const {
    if (!voice_socket_) return std::nullopt;
    return voice_socket_(code, user_id);
}
void FeatureRegistry::voice_joined(const std::string& code, std::int64_t user_id,
                                   const std::string& socket_id) const {
    for (const auto& hook : voice_joined_) hook(code, user_id, socket_id);
}
void FeatureRegistry::voice_left(const std::string& code, std::int64_t user_id,
                                 bool keep_camera) const {
    for (const auto& hook : voice_left_) hook(code, user_id, keep_camera);
}
// The && keeps an empty slot from being called and turns it into false; camera_on works the same
// way.
bool FeatureRegistry::has_perk(std::int64_t user_id, const std::string& perk) const {
    return perk_check_ && perk_check_(user_id, perk);
}
bool FeatureRegistry::camera_on(const std::string& code, std::int64_t camera_user_id,
                                std::optional<std::int64_t> viewer_id) const {
    return camera_query_ && camera_query_(code, camera_user_id, viewer_id);
}

}  // namespace zc
