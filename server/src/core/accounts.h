#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/clock.h"
#include "common/json.h"
#include "core/http_types.h"
#include "store/database.h"

namespace zc {

class FeatureRegistry;

struct UserRow {
    std::int64_t id = 0;
    std::string username;
    std::string display_name;
    std::string role;
    std::string password_hash;
    std::string status;
    bool banned = false;
    std::string ban_reason;
    bool deleted = false;
    std::int64_t created_at = 0;  // milliseconds

    // The name other users see: the display name, or the user name when there is none.
    const std::string& shown_name() const { return display_name.empty() ? username : display_name; }
};

// Users and their session tokens. Tokens are random and only their hash is stored.
// The password functions are slow on purpose: call them on the pool, never on the loop.
class Accounts {
public:
    static constexpr std::int64_t session_lifetime_ms = 30LL * 24 * 3600 * 1000;

    Accounts(Database& db, const Clock& clock) : db_(db), clock_(clock) {}

    // Argon2id with 19 MiB and 2 passes (libsodium always uses one lane): about a fifth of the
    // memory of its "interactive" limits, so that many sign-ins hash at once on one box.
    static constexpr unsigned long long password_opslimit = 2;
    static constexpr std::size_t password_memlimit = 19u << 20;

    static std::string hash_password(const std::string& password);
    static bool verify_password(const std::string& hash, const std::string& password);
    // True when a stored hash was made with other parameters and should be made again.
    static bool needs_rehash(const std::string& hash);
    static std::string random_token();
    static std::string random_password();
    static std::string token_hash(std::string_view token);
    // The error text for a user name that may not be registered, or nothing.
    static std::optional<std::string> check_username(const std::string& name);

    // By name: accounts that are not deleted. By id: any account, deleted ones included (a deleted
    // user's messages still name them); `find_active_user` leaves deleted accounts out.
    std::optional<UserRow> find_user(const std::string& username) const;
    std::optional<UserRow> find_user(std::int64_t id) const;
    std::optional<UserRow> find_active_user(std::int64_t id) const;
    // True when the name belongs to any account, deleted ones included (names are never reused).
    bool username_taken(const std::string& username) const;
    // The new user's id, or an error text.
    std::variant<std::int64_t, std::string> create_user(const std::string& username,
                                                        const std::string& password_hash,
                                                        const std::string& role);
    bool has_admin() const;

    // Starts a session for a sign-in, which becomes the user's last one, and returns its token
    // (shown to the client once, stored hashed).
    std::string issue_token(std::int64_t user_id);
    // The user of a live token; banned users are returned too (callers refuse them).
    struct Validated {
        AuthUser user;
        bool banned = false;
        std::string ban_reason;
    };
    std::optional<Validated> validate(std::string_view token);
    // A new token for the same session in place of its current one, which stops working; nothing
    // when the session has ended.
    std::optional<std::string> replace_token(std::int64_t session_row);
    bool revoke(std::string_view token);

    // The signed-in user record of sign-in answers and "session-info".
    json user_record(const AuthUser& user, const FeatureRegistry& registry) const;
    static AuthUser to_auth_user(const UserRow& row);
    // A user as every other user sees them (messages, lists, presence): id, names, the role
    // badge, and what features add (picture, its shape, status text, colours). The status
    // text of an invisible user is withheld.
    json user_card(std::int64_t id, const FeatureRegistry& registry) const;
    // The badge of a server role: {name, color}, both empty for ordinary users.
    static json role_badge(const std::string& role);

private:
    Database& db_;
    const Clock& clock_;
};

// Cards of the users of one answer (a history page, an online list), each looked up once.
class UserCards {
public:
    UserCards(const Accounts& accounts, const FeatureRegistry& registry)
        : accounts_(accounts), registry_(registry) {}
    const json& of(std::int64_t id);

private:
    const Accounts& accounts_;
    const FeatureRegistry& registry_;
    std::map<std::int64_t, json> cards_;
};

}  // namespace zc
