/*
 * Keeps the user and session rows: it hashes and checks passwords, creates accounts, hands out
 * session tokens and builds the JSON that describes users. A session starts in issue_token, is
 * looked up by validate, and may get a new token from replace_token or end in revoke; the database
 * is given only the hash of the token. Refusals come back as empty optionals, false or an error
 * text. The JSON builders start from default fields, and the hooks found in the registry then work
 * on them.
 */
#include "core/accounts.h"

#include <sodium.h>

#include <stdexcept>

#include "common/hex.h"
#include "core/registry.h"

namespace zc {
namespace {

// Reads the user columns (in the order of `user_columns`) starting at column `c`.
UserRow read_user(Statement& st, int c = 0) {
    UserRow u;
    u.id = st.get_int(c);
    u.username = st.get_text(c + 1);
    u.display_name = st.get_text(c + 2);
    u.role = st.get_text(c + 3);
    u.password_hash = st.get_text(c + 4);
    u.status = st.get_text(c + 5);
    u.banned = st.get_int(c + 6) != 0;
    u.ban_reason = st.get_text(c + 7);
    u.deleted = st.get_int(c + 8) != 0;
    u.created_at = st.get_int(c + 9);
    return u;
}

// The column order has to match the offsets in read_user, which reads by position; a column added
// in the middle shifts the ones after it.
constexpr const char* user_columns =
    "SELECT id, username, display_name, role, password_hash, status, banned, ban_reason, deleted, "
    "created_at "
    "FROM users ";

}  // namespace

// The result is an Argon2id string that carries its own random salt and cost parameters, so
// hashing a password twice gives different texts and verify_password needs no other data. The work
// is slow and memory-heavy by design, which matters for the thread it is called on.
std::string Accounts::hash_password(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), password_opslimit,
                              password_memlimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return out;
}

bool Accounts::verify_password(const std::string& hash, const std::string& password) {
    // An account with an empty hash matches no password. libsodium expects a terminated string
    // that fits in crypto_pwhash_STRBYTES, so longer text is refused before the call.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool Accounts::needs_rehash(const std::string& hash) {
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    // Also true for a hash of another algorithm; -1 (not a hash at all) never verified anyway.
    return crypto_pwhash_str_needs_rehash(hash.c_str(), password_opslimit, password_memlimit) == 1;
}

std::string Accounts::random_token() { return random_hex(32); }

std::string Accounts::random_password() {
    static constexpr char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    // The alphabet leaves out the look-alikes l, I, O, 0 and 1. sizeof counts the terminating
    // zero, hence the - 1, and randombytes_uniform picks without the bias a modulo could bring.
    for (int i = 0; i < 20; ++i) out += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return out;
}

// Unsalted, unlike the password hash: equal tokens must give equal hashes, because sessions are
// looked up by token_hash.
std::string Accounts::token_hash(std::string_view token) {
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    return to_hex(out, sizeof out);
}

std::optional<std::string> Accounts::check_username(const std::string& name) {
    if (name.size() < 3 || name.size() > 32) return "Username must be 3 to 32 characters.";
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) return "Username may contain only letters, digits, '.', '_' and '-'.";
    }
    return std::nullopt;
}

std::optional<UserRow> Accounts::find_user(const std::string& username) const {
    auto st = db_.prepare(std::string(user_columns) + "WHERE username = ? AND deleted = 0");
    st.bind(1, username);
    if (!st.step()) return std::nullopt;
    return read_user(st);
}

// Returns deleted accounts too, unlike the lookup by name; find_active_user is the variant that
// hides them.
std::optional<UserRow> Accounts::find_user(std::int64_t id) const {
    auto st = db_.prepare(std::string(user_columns) + "WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return read_user(st);
}

std::optional<UserRow> Accounts::find_active_user(std::int64_t id) const {
    auto row = find_user(id);
    if (row && row->deleted) return std::nullopt;
    return row;
}

// Counts deleted accounts as well, so a name is not given out again while its old row remains.
bool Accounts::username_taken(const std::string& username) const {
    return db_.query_int("SELECT 1 FROM users WHERE username = ?", username).has_value();
}

// Expects a finished hash from hash_password, not the plain password, since the value is stored as
// given. The variant holds the new id or the reason for the refusal.
std::variant<std::int64_t, std::string> Accounts::create_user(const std::string& username,
                                                              const std::string& password_hash,
                                                              const std::string& role) {
    if (auto err = check_username(username)) return *err;
    if (role != "user" && role != "admin") return std::string("Unknown role.");
    if (username_taken(username)) return std::string("Username is taken.");
    db_.exec(
        "INSERT INTO users(username, display_name, password_hash, role, created_at) "
        "VALUES(?, ?, ?, ?, ?)",
        username, username, password_hash, role, clock_.now_ms());
    // Read before the next INSERT, which can change the last inserted id.
    const auto id = db_.last_insert_id();
    // Roles marked for new members come with the account.
    db_.exec(
        "INSERT OR IGNORE INTO user_roles(user_id, role_id, channel_id, granted_by, created_at)"
        " SELECT ?, id, NULL, 0, ? FROM roles WHERE auto_assign = 1",
        id, clock_.now_ms());
    return id;
}

bool Accounts::has_admin() const {
    return db_.query_int("SELECT 1 FROM users WHERE role = 'admin' AND deleted = 0 LIMIT 1")
        .has_value();
}

// The caller gets the only copy of the plain token, as the table receives its hash; a lost token
// cannot be read back.
std::string Accounts::issue_token(std::int64_t user_id) {
    std::string token = random_token();
    const auto now = clock_.now_ms();
    db_.exec(
        "INSERT INTO sessions(user_id, token_hash, created_at, last_seen_at, expires_at) "
        "VALUES(?, ?, ?, ?, ?)",
        user_id, token_hash(token), now, now, now + session_lifetime_ms);
    db_.exec("UPDATE users SET last_sign_in_at = ? WHERE id = ?", now, user_id);
    return token;
}

// Succeeds for a banned user as well and reports the ban in the result, so callers have to look at
// banned themselves. Unknown, expired and deleted all give the same empty answer.
std::optional<Accounts::Validated> Accounts::validate(std::string_view token) {
    if (token.empty() || token.size() > 256) return std::nullopt;
    auto st = db_.prepare(
        "SELECT s.id, s.expires_at, u.id, u.username, u.display_name, u.role, u.password_hash, "
        "u.status, u.banned, u.ban_reason, u.deleted "
        "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?");
    st.bind(1, token_hash(token));
    if (!st.step()) return std::nullopt;
    const auto session_row = st.get_int(0);
    // The expiry moment itself counts as expired: with expires_at 5000 the token works at 4999 and
    // no longer at 5000.
    if (st.get_int(1) <= clock_.now_ms()) return std::nullopt;
    const UserRow row = read_user(st, 2);
    if (row.deleted) return std::nullopt;
    Validated v;
    v.user = to_auth_user(row);
    v.user.session_row = session_row;
    v.banned = row.banned;
    v.ban_reason = row.ban_reason;
    return v;
}

// Swaps the hash in the existing row, so the old token stops working while the session id and
// expiry stay the same. An expired or missing row is left alone and gives an empty result.
std::optional<std::string> Accounts::replace_token(std::int64_t session_row) {
    std::string token = random_token();
    db_.exec("UPDATE sessions SET token_hash = ?, last_seen_at = ? WHERE id = ? AND expires_at > ?",
             token_hash(token), clock_.now_ms(), session_row, clock_.now_ms());
    if (db_.changes() == 0) return std::nullopt;
    return token;
}

bool Accounts::revoke(std::string_view token) {
    if (token.empty()) return false;
    db_.exec("DELETE FROM sessions WHERE token_hash = ?", token_hash(token));
    return db_.changes() > 0;
}

// session_row stays 0 here; validate fills it in, as a user row knows nothing of sessions.
AuthUser Accounts::to_auth_user(const UserRow& row) {
    AuthUser u;
    u.id = row.id;
    u.username = row.username;
    u.display_name = row.display_name.empty() ? row.username : row.display_name;
    u.role = row.role;
    u.is_admin = row.role == "admin";
    return u;
}

json Accounts::user_record(const AuthUser& user, const FeatureRegistry& registry) const {
    // Only the status comes from this fresh read; names and role are those of the user passed in,
    // which may be older than the table.
    auto row = find_user(user.id);
    json rec = {
        {"id", user.id},
        {"username", user.username},
        {"displayName", user.display_name},
        {"avatar", ""},
        {"avatarShape", "circle"},
        {"bio", ""},
        {"status", row ? row->status : "online"},
        {"statusText", ""},
        {"isAdmin", user.is_admin},
        {"isDev", false},
        {"role", user.role},
        {"roles", json::array()},
        {"effectiveLevel", user.is_admin ? 100 : 0},
        {"permissions", json::array()},
        {"canViewReports", user.is_admin},
    };
    for (const auto& hook : registry.user_fields_hooks()) hook(user, rec);
    return rec;
}

json Accounts::role_badge(const std::string& role) {
    if (role == "admin") return json{{"name", "Admin"}, {"color", "#e74c3c"}};
    return json{{"name", ""}, {"color", ""}};
}

json Accounts::user_card(std::int64_t id, const FeatureRegistry& registry) const {
    auto row = find_user(id);
    json card = {{"id", id},
                 {"username", row ? row->username : ""},
                 {"display_name", row ? row->shown_name() : ""},
                 {"role", role_badge(row ? row->role : "")},
                 {"isAdmin", row && row->role == "admin"},
                 {"avatar", ""},
                 {"avatarShape", "circle"},
                 {"statusText", ""},
                 {"subColor", nullptr},
                 {"subTier", nullptr}};
    // An unknown id still gets the full set of default keys with empty names, but the hooks are
    // not run for it.
    if (!row) return card;
    for (const auto& hook : registry.card_fields_hooks()) hook(id, card);
    // Has to follow the hooks, since one of them may have filled in statusText, which would give
    // away a user who is set to invisible.
    if (row->status == "invisible") card["statusText"] = "";
    return card;
}

// Builds a card on the first request for an id and repeats it afterwards, so later changes to the
// user do not show through this object. The reference points into cards_ and must not outlive it.
const json& UserCards::of(std::int64_t id) {
    auto it = cards_.find(id);
    if (it == cards_.end()) it = cards_.emplace(id, accounts_.user_card(id, registry_)).first;
    return it->second;
}

}  // namespace zc
