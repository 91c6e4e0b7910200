#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "core/http_types.h"
#include "core/registry.h"

namespace zc {

struct ServerContext;
struct SocketEvent;
struct ViewerRooms;

// One row of the channels table: a room, or a DM conversation between two users.
struct ChannelRow {
    std::int64_t id = 0;
    std::string code;
    std::string name;
    std::string topic;
    bool is_dm = false;
    std::int64_t dm_user_a = 0;  // DMs only: the two parties, lower id first
    std::int64_t dm_user_b = 0;
    bool is_private = false;
    std::string code_visibility;  // "private", "invite_only" or "" (public)
    std::string room_category;    // "adult" or "general"
    std::string country_code;     // two letters or ""
    std::int64_t created_by = 0;
    bool voice_enabled = true;
    bool greeter_enabled = false;
    std::string greeter_config;  // JSON text
    std::string avatar;
    std::optional<std::int64_t> parent_channel_id;
    std::int64_t created_at = 0;  // ms

    // Private rooms are hidden from non-members and refuse joins.
    bool private_room() const {
        return is_private || code_visibility == "private" || code_visibility == "invite_only";
    }
};

// A channel as a list shows it, with its newest message.
struct ListedChannel {
    ChannelRow row;
    std::optional<std::int64_t> newest_id;
    std::optional<std::int64_t> newest_at;  // ms
};

// The Socket.IO room every socket that has a room's window open has joined.
inline std::string room_hub_name(const std::string& code) { return "room:" + code; }

enum class RoomRank { member = 0, tanod = 1, kagawad = 2, owner = 3 };

// The channels, their members, bans and staff. Stateless over the database and the hub: build
// one wherever it is needed (`ChannelStore store(ctx);`). Runs on the event loop only.
// Nothing here sends events: callers tell the users concerned themselves.
class ChannelStore {
public:
    explicit ChannelStore(ServerContext& ctx) : ctx_(ctx) {}

    std::optional<ChannelRow> find_by_code(const std::string& code) const;
    std::optional<ChannelRow> find_by_id(std::int64_t id) const;
    // Rooms only, oldest first (DMs are left out).
    std::vector<ChannelRow> list_rooms() const;

    bool is_member(std::int64_t channel_id, std::int64_t user_id) const;
    void add_member(std::int64_t channel_id, std::int64_t user_id);
    void remove_member(std::int64_t channel_id, std::int64_t user_id);
    bool is_banned(std::int64_t channel_id, std::int64_t user_id) const;

    // Whether the room shows in the user's lists: public rooms, private rooms the user belongs to,
    // every room for administrators; a room ban hides it. For DMs: the two parties only.
    bool can_see(const ChannelRow& c, const AuthUser& user) const;
    // Whether the user may be in the room now (read history, post, be listed as online).
    bool can_enter(const ChannelRow& c, const AuthUser& user) const;

    // The `Channel` record as "channels-list" sends it to `viewer`.
    json channel_json(const ChannelRow& c, const AuthUser& viewer) const;
    // The whole "channels-list" payload for one user: the rooms the user may see, then their DMs;
    // with `only_code`, the one channel of that code when the user may see it. A few statements
    // in all, whatever the number of rooms.
    json list_for_user(const AuthUser& user, const std::string& only_code = {}) const;
    // The channels of that list without their records.
    std::vector<ListedChannel> visible_channels(const AuthUser& user,
                                                const std::string& only_code = {}) const;

    // A new room with a fresh unguessable code; the creator becomes its first member.
    // `name` must already be checked by the caller (length, characters).
    ChannelRow create_room(const std::string& name, std::int64_t created_by, bool is_private,
                           const std::string& room_category, const std::string& country_code);
    // The DM channel of two users, created on first use.
    ChannelRow find_or_create_dm(std::int64_t a, std::int64_t b);
    bool rename(const std::string& code, const std::string& name);
    bool set_private(const std::string& code, bool is_private);
    bool set_topic(const std::string& code, const std::string& topic);
    // Removes the channel with its messages, members, bans, staff and favourites.
    bool remove(const std::string& code);

    // The online users who may see the channel (as `can_see` decides), with two statements for
    // the whole room rather than some per user: a change to one room costs the same whatever
    // the community's size.
    std::vector<std::int64_t> online_viewers(const ChannelRow& c) const;
    // Distinct users who have the room's window open now.
    std::size_t online_user_count(const std::string& code) const;
    // Time (ms) of the room's newest message, if any.
    std::optional<std::int64_t> last_message_at(std::int64_t channel_id) const;

    // Room staff: "enforcer" (Tanod) or "senior" (Kagawad).
    std::vector<std::int64_t> staff_ids(std::int64_t channel_id, const std::string& level) const;
    // The room owner, an enforcer or senior enforcer of the room, or an administrator.
    bool is_room_staff(const ChannelRow& c, const AuthUser& user) const;
    // A user's standing in a room, read in this one place by every feature (and by nothing
    // else): its owner, a Kagawad (senior enforcer), a Tanod (enforcer) or a plain member.
    RoomRank room_rank(const ChannelRow& c, std::int64_t user_id) const;

private:
    std::vector<ListedChannel> collect(const AuthUser& user, const std::string& only_code,
                                       std::unique_ptr<ViewerRooms>& viewer) const;
    bool sees(const ChannelRow& c, const AuthUser& user, const ViewerRooms& v) const;
    json record(const ChannelRow& c, const AuthUser& viewer, const ViewerRooms& v,
                std::optional<std::int64_t> latest,
                const std::vector<ChannelFieldsHook>& fillers) const;

    ServerContext& ctx_;
};

// The room's feature switches, in the order the Room Options window lists them.
const std::vector<std::string>& room_switch_keys();
// Every switch of the room as 1 or 0: on unless stored as 0.
json room_settings(ServerContext& ctx, std::int64_t channel_id);

// The channel named by the payload's "code" that the user may read and post in: visible to
// them, not banned from it, and entered. Otherwise the request is refused and nothing is returned.
std::optional<ChannelRow> entered_channel(SocketEvent& ev, ServerContext& ctx, ChannelStore& store);

}  // namespace zc
