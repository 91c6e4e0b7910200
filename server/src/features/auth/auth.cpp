/*
 * Handles sign-in, the second factor, registration, password changes and resets, and recovery
 * codes over HTTP. register_auth creates one shared AuthService, and the routes keep it alive. A
 * handler that needs a password hash checks the body and the limits first, takes a place in the
 * hash gate, sends the slow work to run_blocking and finishes in a completion on the event loop,
 * by when the account may have changed. A right password ends in signed_in, or in a challenge that
 * totp_validate redeems. Tokens and codes are stored as hashes, and open challenges live in
 * memory.
 */
#include "features/auth/auth.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <unordered_map>
#include <variant>

#include "common/log.h"
#include "common/text.h"
#include "core/accounts.h"
#include "core/context.h"
#include "core/key_backups.h"
#include "core/request.h"
#include "core/social.h"
#include "features/auth/qr.h"
#include "features/auth/rate_limiter.h"
#include "features/auth/rules.h"
#include "features/auth/secret_box.h"
#include "features/auth/totp.h"
#include "realtime/packet.h"

namespace zc {
namespace {

constexpr std::int64_t hour_ms = 60 * 60 * 1000;
constexpr std::int64_t minute_ms = 60 * 1000;
// Longer input counts as a wrong password without being hashed, which bounds the work one request
// can cause. The reset and change paths permit 128 characters, at most 512 bytes in UTF-8, so a
// password set there stays well below this.
constexpr std::size_t max_password_bytes = 1024;
// Size of both sets: the second factor's backup codes and the recovery codes.
constexpr int backup_code_count = 10;

// Texts the client reacts to exactly; keep them as they are.
constexpr const char* text_unknown_user = "Username is invalid.";
constexpr const char* text_wrong_password = "Incorrect password.";
constexpr const char* text_suspended = "Your account has been suspended.";
constexpr const char* text_disabled = "This account is disabled.";
constexpr const char* text_unverified = "Please verify your account before signing in.";
constexpr const char* text_invalid_code = "Invalid code";
constexpr const char* text_expired_challenge =
    "Invalid or expired challenge. Please sign in again.";
constexpr const char* text_wrong_recovery_code =
    "That username and recovery code do not match an unused code.";
constexpr const char* text_reset_sent =
    "If that username has an email on file, we sent a reset link.";

// `extra` is taken by value, and success and error entries it may already hold are overwritten. A
// null `code` leaves the field out instead of sending null.
HttpResponse coded_error(unsigned status, const std::string& error, const char* code,
                         json extra = json::object()) {
    extra["success"] = false;
    extra["error"] = error;
    if (code) extra["code"] = code;
    return HttpResponse::json_answer(status, extra);
}

// The same number of seconds goes into the body and into the standard Retry-After header, so both
// have to be derived from the same wait_ms.
HttpResponse too_many(std::int64_t wait_ms, const std::string& text) {
    auto res =
        coded_error(429, text, "RATE_LIMITED", {{"retryAfter", retry_after_seconds(wait_ms)}});
    res.headers.emplace_back("Retry-After", std::to_string(retry_after_seconds(wait_ms)));
    return res;
}

// The sign-in feature's own columns of an account; users without a row have the defaults.
struct Profile {
    // These initial values equal the column defaults in auth-001-profiles, so an account without a
    // row and one with a fresh row read the same. Keep the two in step when a column is added.
    std::string email;
    bool disabled = false;
    bool verified = true;
    // Unset when no time is stored; refusal then asks the registry for one.
    std::optional<std::int64_t> banned_at;
    std::string country_code;
    std::string totp_secret;  // sealed; empty when the second factor is off
    // Sealed secret of a setup that was begun but not confirmed. It has no effect on sign-in until
    // totp_enable moves it to totp_secret.
    std::string totp_pending;
    // Time step of the last accepted code, handed to totp::match at the next sign-in; -1 means
    // that none was used yet.
    std::int64_t totp_last_step = -1;
};

// Answers the defaults when the user has no row, so callers need no separate case. The columns are
// read by position: one added in the middle of the SELECT would shift the indexes below.
Profile load_profile(Database& db, std::int64_t user_id) {
    Profile p;
    auto st = db.prepare(
        "SELECT email, disabled, verified, banned_at, country_code, totp_secret, totp_pending, "
        "totp_last_step "
        "FROM auth_profiles WHERE user_id = ?");
    st.bind(1, user_id);
    if (!st.step()) return p;
    p.email = st.get_text(0);
    p.disabled = st.get_int(1) != 0;
    p.verified = st.get_int(2) != 0;
    if (!st.is_null(3)) p.banned_at = st.get_int(3);
    p.country_code = st.get_text(4);
    p.totp_secret = st.get_text(5);
    p.totp_pending = st.get_text(6);
    p.totp_last_step = st.get_int(7);
    return p;
}

// Needed before an UPDATE of auth_profiles, which would change nothing for a user without a row.
// An existing row is left as it is.
void ensure_profile(ServerContext& ctx, std::int64_t user_id) {
    ctx.db.exec("INSERT OR IGNORE INTO auth_profiles(user_id, created_at) VALUES(?, ?)", user_id,
                ctx.clock.now_ms());
}

// Replaces the user's whole set: the old codes go first, then ten new ones are drawn. The table
// keeps just their hashes, so the returned list is the one chance to show them. It opens no
// transaction of its own; totp_regenerate wraps it in one.
std::vector<std::string> new_backup_codes(Database& db, std::int64_t user_id) {
    db.exec("DELETE FROM auth_backup_codes WHERE user_id = ?", user_id);
    std::vector<std::string> codes;
    while (static_cast<int>(codes.size()) < backup_code_count) {
        std::string code = totp::new_backup_code();
        // A repeated code would break the primary key (user_id, code_hash), so it is drawn again
        // and the set still ends with ten different codes.
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
        db.exec("INSERT INTO auth_backup_codes(user_id, code_hash) VALUES(?, ?)", user_id,
                Accounts::token_hash(code));
        codes.push_back(std::move(code));
    }
    return codes;
}

// The foreign keys tie profiles, codes and reset links to their user, while a deleted referrer
// merely clears referrer_id. A reset link's token hash is unique, so looking one up finds at most
// one row.
void add_migrations(FeatureRegistry& r) {
    r.add_migration("auth-001-profiles",
                    "CREATE TABLE auth_profiles ("
                    " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
                    " email TEXT NOT NULL DEFAULT '',"
                    " age INTEGER,"
                    " gender TEXT NOT NULL DEFAULT '',"
                    " referrer_id INTEGER REFERENCES users(id) ON DELETE SET NULL,"
                    " disabled INTEGER NOT NULL DEFAULT 0,"
                    " verified INTEGER NOT NULL DEFAULT 1,"
                    " banned_at INTEGER,"
                    " country_code TEXT NOT NULL DEFAULT '',"
                    " totp_secret TEXT NOT NULL DEFAULT '',"
                    " totp_pending TEXT NOT NULL DEFAULT '',"
                    " totp_last_step INTEGER NOT NULL DEFAULT -1,"
                    " created_at INTEGER NOT NULL);"
                    "CREATE TABLE auth_backup_codes ("
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " code_hash TEXT NOT NULL,"
                    " PRIMARY KEY(user_id, code_hash));"
                    "CREATE TABLE auth_password_resets ("
                    " id INTEGER PRIMARY KEY,"
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " token_hash TEXT NOT NULL UNIQUE,"
                    " created_at INTEGER NOT NULL,"
                    " expires_at INTEGER NOT NULL,"
                    " used_at INTEGER);");
    // The presence of a row is the whole mark. It refers to the session, so it goes when the
    // session is deleted.
    r.add_migration("auth-002-session-marks",
                    "CREATE TABLE auth_session_marks ("
                    " session_id INTEGER PRIMARY KEY REFERENCES sessions(id) ON DELETE CASCADE)");
    // Unlike a backup code, which is deleted on use, a recovery code keeps its row and gets
    // used_at. That lets recovery_status tell an account whose codes are all spent from one that
    // never made any.
    r.add_migration("auth-003-recovery-codes",
                    "CREATE TABLE auth_recovery_codes ("
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " code_hash TEXT NOT NULL,"
                    " used_at INTEGER,"
                    " PRIMARY KEY(user_id, code_hash))");
}

// A sign-in whose password was right and whose second factor is still open. `failures` counts the
// wrong codes entered against it; when it reaches challenge_failures the entry is erased and the
// user has to start again with the password.
struct Challenge {
    std::int64_t user_id = 0;
    std::int64_t expires_at = 0;
    int failures = 0;
};

class AuthService : public std::enable_shared_from_this<AuthService> {
public:
    // The limiters and the gate are built from options_, not from the parameter, which has been
    // moved from by then. This works because options_ is declared before them and members are
    // initialised in declaration order. Without a positive hashes_per_address the gate gives one
    // address half of the pool, but at least one place: 8 threads give 4, and a single thread
    // gives 1 / 2 = 0, raised to 1.
    AuthService(ServerContext& ctx, AuthOptions options)
        : ctx_(ctx),
          options_(std::move(options)),
          box_(SecretBox::for_database(ctx.config.db_path)),
          account_failures_(options_.account_failures, options_.failure_window_ms),
          address_failures_(options_.address_failures, options_.failure_window_ms),
          reset_by_address_(options_.reset_requests_per_address, hour_ms),
          reset_by_account_(options_.reset_mails_per_account, hour_ms),
          registrations_(options_.registrations_per_address, hour_ms),
          name_checks_(options_.name_checks_per_address, minute_ms),
          gate_(options_.hashes_per_account, options_.hashes_per_address > 0
                                                 ? options_.hashes_per_address
                                                 : std::max(1, pool_threads(ctx.config) / 2)) {}

    void install(FeatureRegistry& r);

private:
    std::int64_t now() const { return ctx_.clock.now_ms(); }

    // Why a user whose password (or code) was right may still not sign in, or nothing.
    std::optional<HttpResponse> refusal(const UserRow& row, const Profile& p) const {
        // The ban comes first, so a suspended user is told the reason even when the account is
        // also disabled or maintenance is on. The profile's own ban time wins over the registry's,
        // and with neither the field is left out.
        if (row.banned) {
            json extra = {{"reason", row.ban_reason}};
            const auto at = p.banned_at ? p.banned_at : ctx_.registry.ban_time(row.id);
            if (at) extra["bannedAt"] = iso_time(*at);
            return coded_error(403, text_suspended, "BANNED", extra);
        }
        if (p.disabled) return coded_error(403, text_disabled, "DISABLED");
        if (!p.verified) return coded_error(403, text_unverified, "UNVERIFIED");
        // Administrators pass, so they can still sign in during maintenance; the registry's check
        // below applies to them too. A missing setting counts as "false".
        if (row.role != "admin" && ctx_.settings.get_or("maintenance_mode", "false") == "true")
            return coded_error(503, "Sign-in is paused for scheduled maintenance.", "GATEKEEPER");
        if (auto no = ctx_.registry.sign_in_refusal(Accounts::to_auth_user(row)))
            return coded_error(403, *no, "GATEKEEPER");
        return std::nullopt;
    }

    // The sign-in's country from the fronting proxy's header: two letters, or "".
    std::string country_of(const HttpRequest& req) const {
        // Without a configured header no country is known, and mark_country then does nothing.
        // Upper case makes "de" and "DE" the same country; "USA" is not two letters and counts as
        // unknown.
        if (ctx_.config.country_header.empty()) return {};
        std::string c = req.header(ctx_.config.country_header);
        if (c.size() != 2 || !std::isalpha(static_cast<unsigned char>(c[0])) ||
            !std::isalpha(static_cast<unsigned char>(c[1])))
            return {};
        for (auto& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return c;
    }

    // The first known country of an account is its home; a session signed in from another one
    // is marked, and its DMs go end-to-end encrypted.
    void mark_country(std::int64_t user_id, std::int64_t session_row, const std::string& country) {
        if (country.empty()) return;
        ensure_profile(ctx_, user_id);
        const Profile p = load_profile(ctx_.db, user_id);
        // The home country is written once and not moved by later sign-ins. With DE stored, a
        // session from FR is marked and one from DE is not, and the home stays DE.
        if (p.country_code.empty()) {
            ctx_.db.exec("UPDATE auth_profiles SET country_code = ? WHERE user_id = ?", country,
                         user_id);
        } else if (p.country_code != country) {
            ctx_.db.exec("INSERT OR REPLACE INTO auth_session_marks(session_id) VALUES(?)",
                         session_row);
        }
    }

    // Issues the token and builds the answer. It makes no checks of its own, so login and
    // totp_validate call refusal first. issue_token returns just the token, hence the lookup of
    // the new session by the token's hash. The session id and the country mark have to be in place
    // before user_record, since the user fields added in register_auth read both for
    // differentCountryLogin.
    HttpResponse signed_in(const UserRow& row, const std::string& country = {}) {
        AuthUser au = Accounts::to_auth_user(row);
        const std::string token = ctx_.accounts.issue_token(au.id);
        if (auto session = ctx_.db.query_int("SELECT id FROM sessions WHERE token_hash = ?",
                                             Accounts::token_hash(token))) {
            au.session_row = *session;
            mark_country(au.id, *session, country);
        }
        log_info("signed in", {{"user", au.username}});
        return HttpResponse::ok({{"success", true},
                                 {"token", token},
                                 {"user", ctx_.accounts.user_record(au, ctx_.registry)}});
    }

    std::string new_challenge(std::int64_t user_id) {
        // Expired challenges are dropped here, so the table stays as small as the live ones.
        for (auto it = challenges_.begin(); it != challenges_.end();)
            it = it->second.expires_at <= now() ? challenges_.erase(it) : std::next(it);
        // The plain token is returned to the client and not kept; the map knows its hash alone.
        std::string token = Accounts::random_token();
        challenges_[Accounts::token_hash(token)] = {user_id, now() + options_.challenge_lifetime_ms,
                                                    0};
        return token;
    }

    // The refusal while the address or the account has used up its failed sign-ins, or nothing.
    std::optional<HttpResponse> held_back(const std::string& address, const std::string& account) {
        // blocked_for gives the wait in milliseconds, and 0 when the key is free. The address is
        // asked first, so when both are used up the answer speaks of the network.
        if (auto wait = address_failures_.blocked_for(address, now()))
            return too_many(wait,
                            "Too many sign-in attempts from this network. Please try again later.");
        if (auto wait = account_failures_.blocked_for(account, now()))
            return too_many(wait, "Too many sign-in attempts. Please try again later.");
        return std::nullopt;
    }

    void login(const HttpRequest& req, Reply reply);
    void totp_validate(const HttpRequest& req, Reply reply);
    void forgot_password(const HttpRequest& req, Reply reply);
    void reset_password(const HttpRequest& req, Reply reply);
    void reset_with_recovery_code(const HttpRequest& req, const json& body, Reply reply);
    void change_password(const HttpRequest& req, Reply reply);
    void check_username(const HttpRequest& req, Reply reply);
    void register_account(const HttpRequest& req, Reply reply);
    void totp_setup(const HttpRequest& req, Reply reply);
    void totp_enable(const HttpRequest& req, Reply reply);
    void totp_status(const HttpRequest& req, Reply reply);
    void totp_disable(const HttpRequest& req, Reply reply);
    void totp_regenerate(const HttpRequest& req, Reply reply);
    void recovery_status(const HttpRequest& req, Reply reply);
    // The step after the password is just the success answer, so the call changes nothing for the
    // account beyond the failure count of a wrong password.
    void check_password(const HttpRequest& req, Reply reply) {
        with_password(req, std::move(reply), [](Reply done) {
            done(HttpResponse::ok({{"success", true}}));
        });
    }
    void recovery_generate(const HttpRequest& req, Reply reply);

    // Runs `then` on the loop once the body's `password` proved to be the caller's; a wrong one
    // counts against the account like a failed sign-in.
    void with_password(const HttpRequest& req, Reply reply, std::function<void(Reply)> then);

    ServerContext& ctx_;
    AuthOptions options_;
    SecretBox box_;
    // Keyed by the lower-case user name, so that different spellings of one name share a count.
    // login, change_password, with_password and the recovery-code reset all feed it, so guesses
    // spread over these routes add up.
    SlidingWindowLimiter account_failures_;
    // Keyed by the remote address. Besides failed sign-ins it counts wrong second-factor codes,
    // wrong recovery codes and invalid reset links.
    SlidingWindowLimiter address_failures_;
    // Counts each reset request that gets past the limit, whatever name it asks for, whereas
    // reset_by_account_, keyed by user id, counts those for which a mail is made.
    SlidingWindowLimiter reset_by_address_;
    SlidingWindowLimiter reset_by_account_;
    SlidingWindowLimiter registrations_;
    SlidingWindowLimiter name_checks_;
    HashGate gate_;
    // Open challenges by token hash, in memory only: after a restart the user has to sign in
    // again. There is no lock, so this map belongs to the event loop and the work given to
    // run_blocking must stay away from it.
    std::unordered_map<std::string, Challenge> challenges_;

    // One admitted hash; leaves the gate when the completion that holds it is gone, whatever
    // way the work ended. Created and dropped on the event loop.
    class GateTicket {
    public:
        // Takes over a place already won through gate_.enter; it does not enter the gate itself.
        GateTicket(HashGate& gate, std::string account, std::string address)
            : gate_(gate), account_(std::move(account)), address_(std::move(address)) {}
        // A copy would leave the gate twice for a single entry. Sharing goes through the
        // shared_ptr that admit_hash returns.
        GateTicket(const GateTicket&) = delete;
        GateTicket& operator=(const GateTicket&) = delete;
        // Leaves with the same pair that was entered, so what enter took for the account and the
        // address is given back.
        ~GateTicket() { gate_.leave(account_, address_); }

    private:
        HashGate& gate_;
        std::string account_, address_;
    };
    // Null means that the gate is full, and the caller answers with busy(). Otherwise the ticket
    // has to be captured by the completion given to run_blocking: dropped earlier, it would free
    // the place while the hash is still running.
    std::shared_ptr<GateTicket> admit_hash(const std::string& account, const std::string& address) {
        if (!gate_.enter(account, address)) return nullptr;
        return std::make_shared<GateTicket>(gate_, account, address);
    }
};

// Asks the client to wait one second. This answer costs no attempt, because the callers ask the
// gate before they record anything in a limiter.
HttpResponse busy() {
    return too_many(1000, "Too many sign-in attempts at once. Please try again in a moment.");
}

// Takes the cheap checks first: body, limits, user, gate. Then the hash runs off the loop, and the
// completion decides between a refusal, a second-factor challenge and a finished sign-in.
void AuthService::login(const HttpRequest& req, Reply reply) {
    auto body = body_object(req);
    if (!body)
        return reply(HttpResponse::error(400, "Send a JSON object with username and password."));
    const std::string username = trim(string_field(*body, "username"));
    const std::string password = string_field(*body, "password");
    if (username.empty() || password.empty())
        return reply(HttpResponse::error(400, "Username and password are required."));
    const std::string address = req.remote_ip;
    // The limiter key is the typed name in lower case. The completion has to reset the very same
    // key, so it captures `account` instead of deriving it again from the row.
    const std::string account = lower(username);
    if (auto held = held_back(address, account)) return reply(std::move(*held));
    auto user = ctx_.accounts.find_user(username);
    if (!user) {
        // No password was checked, so this counts against the address alone and takes no place in
        // the gate.
        address_failures_.record(address, now());
        return reply(HttpResponse::error(401, text_unknown_user));
    }
    // Asked before the failures are recorded, so a request turned away as busy costs the user no
    // attempt.
    auto ticket = admit_hash(account, address);
    if (!ticket) return reply(busy());
    // The attempt counts as a failure from now until it succeeds, so that requests sent in
    // parallel meet the limits before the slow hash, not after it.
    address_failures_.record(address, now());
    // What record returns is kept for the 401 answer, where the client gets it as attemptsLeft.
    const int left = account_failures_.record(account, now());
    const std::int64_t user_id = user->id;
    auto self = shared_from_this();
    struct Checked {
        bool ok = false;
        std::string rehashed;  // a new hash when the stored one has older parameters
    };
    // Runs away from the event loop, so it owns copies and touches neither the database nor the
    // service. The renewed hash is made here too, while the plain password is at hand; an empty
    // `rehashed` means that nothing needs storing.
    auto check = [hash = user->password_hash, password] {
        Checked c;
        c.ok = password.size() <= max_password_bytes && Accounts::verify_password(hash, password);
        if (c.ok && Accounts::needs_rehash(hash)) c.rehashed = Accounts::hash_password(password);
        return c;
    };
    // reply is handed over twice, inside the completion and as run_blocking's last argument, so it
    // is wrapped first to keep a request from being answered twice.
    reply = reply_once(std::move(reply));
    ctx_.run_blocking(
        check,
        [self, ticket, user_id, old_hash = user->password_hash, account, address, left,
         country = country_of(req), reply](Checked c) {
            auto& s = *self;
            // The row read before the hash may be stale by now, so it is read again; a user
            // deleted meanwhile is treated as unknown.
            auto row = s.ctx_.accounts.find_user(user_id);
            if (!row || row->deleted) return reply(HttpResponse::error(401, text_unknown_user));
            if (!c.ok) {
                log_info("sign-in refused", {{"user", row->username}, {"attemptsLeft", left}});
                return reply(coded_error(401, text_wrong_password, "INVALID_PASSWORD",
                                         {{"attemptsLeft", left}}));
            }
            // The account's count is cleared, but the address just gets this one attempt back. Its
            // earlier failures stay, so one known password does not wipe out the guesses made
            // against other accounts from the same network.
            s.account_failures_.reset(account);
            s.address_failures_.forget_latest(address);
            if (!c.rehashed.empty()) {
                // Unless the password was changed meanwhile.
                s.ctx_.db.exec(
                    "UPDATE users SET password_hash = ? WHERE id = ? AND password_hash = ?",
                    c.rehashed, user_id, old_hash);
                log_info("password hash renewed", {{"user", row->username}});
            }
            const Profile p = load_profile(s.ctx_.db, user_id);
            // Asked only after the password proved right, so this answer does not tell anyone else
            // about a ban or its reason.
            if (auto no = s.refusal(*row, p)) return reply(std::move(*no));
            // No session exists yet at this point. The client gets a challenge token of limited
            // life and has to redeem it in totp_validate.
            if (!p.totp_secret.empty())
                return reply(HttpResponse::ok(
                    {{"requiresTOTP", true}, {"challengeToken", s.new_challenge(user_id)}}));
            reply(s.signed_in(*row, country));
        },
        reply);
}

void AuthService::totp_validate(const HttpRequest& req, Reply reply) {
    auto body = body_object(req);
    if (!body)
        return reply(HttpResponse::error(400, "Send a JSON object with challengeToken and code."));
    const std::string address = req.remote_ip;
    // Until the challenge has been found no account is known, so the address is the one limit that
    // can be asked here.
    if (auto wait = address_failures_.blocked_for(address, now()))
        return reply(
            too_many(wait, "Too many sign-in attempts from this network. Please try again later."));
    const std::string code = trim(string_field(*body, "code"));
    auto it = challenges_.find(Accounts::token_hash(string_field(*body, "challengeToken")));
    // Expiry has to be checked here as well, because new_challenge clears old entries only when
    // another challenge is made.
    if (it == challenges_.end() || it->second.expires_at <= now()) {
        if (it != challenges_.end()) challenges_.erase(it);
        return reply(coded_error(401, text_expired_challenge, "CHALLENGE_EXPIRED"));
    }
    // An empty code is sent back without counting as a failure, and the challenge stays open.
    if (code.empty())
        return reply(coded_error(400, "Please enter your authentication code.", "INVALID_CODE"));
    // Refers into the map, so it must not be used after erase(it). That is why the failure path
    // raises the count before it erases, and why the success path erases only when `ch` is no
    // longer needed.
    Challenge& ch = it->second;
    auto row = ctx_.accounts.find_user(ch.user_id);
    if (!row) {
        challenges_.erase(it);
        return reply(coded_error(401, text_expired_challenge, "CHALLENGE_EXPIRED"));
    }
    const Profile p = load_profile(ctx_.db, ch.user_id);
    bool ok = false;
    // Opening the sealed secret, decoding it and matching the code can each come up empty, and the
    // input is then tried as a backup code. A matched step is stored at once, so that the next
    // call of totp::match gets it as the last one used.
    if (auto key_text = box_.open(p.totp_secret)) {
        if (auto key = totp::base32_decode(*key_text)) {
            if (auto step = totp::match(*key, code, now(), p.totp_last_step)) {
                ctx_.db.exec("UPDATE auth_profiles SET totp_last_step = ? WHERE user_id = ?",
                             static_cast<std::int64_t>(*step), ch.user_id);
                ok = true;
            }
        }
    }
    if (!ok) {
        // The delete is check and use in one: a changed row means that the code existed and is now
        // gone, so a second try with it finds nothing.
        if (auto backup = totp::normalize_backup_code(code)) {
            ctx_.db.exec("DELETE FROM auth_backup_codes WHERE user_id = ? AND code_hash = ?",
                         ch.user_id, Accounts::token_hash(*backup));
            ok = ctx_.db.changes() > 0;
            if (ok) log_info("backup code used", {{"user", row->username}});
        }
    }
    if (!ok) {
        address_failures_.record(address, now());
        // With a limit of 3, the third wrong code erases the challenge, and the next request with
        // its token is told that it has expired. The address is charged for each wrong code.
        if (++ch.failures >= options_.challenge_failures) challenges_.erase(it);
        return reply(coded_error(401, text_invalid_code, "INVALID_CODE"));
    }
    // A challenge is good for one sign-in; it goes even if the refusal below turns the user away.
    challenges_.erase(it);
    // The account may have been suspended or disabled while the code was being typed.
    if (auto no = refusal(*row, p)) return reply(std::move(*no));
    reply(signed_in(*row, country_of(req)));
}

// The signed-in user's own password change. Other sessions end; this one gets a new token. A
// DM key backup re-wrapped under the new password may come along and is stored in the same
// transaction: stored alone afterwards, a lost request would leave the backup under a password
// that no longer exists.
void AuthService::change_password(const HttpRequest& req, Reply reply) {
    auto body = body_object(req);
    if (!body)
        return reply(
            HttpResponse::error(400, "Send a JSON object with currentPassword and newPassword."));
    const std::string current = string_field(*body, "currentPassword");
    const std::string fresh = string_field(*body, "newPassword");
    if (current.empty() || fresh.empty())
        return reply(HttpResponse::error(400, "Current and new password are required."));
    const auto len = utf8_length(fresh);
    if (len < 8)
        return reply(HttpResponse::error(400, "New password must be at least 8 characters."));
    if (len > 128)
        return reply(HttpResponse::error(400, "Password must be 128 characters or fewer."));
    std::optional<KeyBackup> backup;
    // Absent or null means that no backup comes along. A malformed one is refused before any hash
    // is spent rather than dropped, since the password would then change while the stored backup
    // stayed under the old one.
    if (auto it = body->find("e2eBackup"); it != body->end() && !it->is_null()) {
        backup = KeyBackup{string_field(*it, "encryptedKey"), string_field(*it, "salt")};
        if (!key_backup_ok(*backup))
            return reply(HttpResponse::error(400, "The key backup is not valid."));
    }
    // The route demands a signed-in user, so req.user is set. It is copied because the completion
    // runs after this function has returned.
    const AuthUser caller = *req.user;
    auto row = ctx_.accounts.find_active_user(caller.id);
    if (!row) return reply(HttpResponse::error(401, "Invalid token"));
    const std::string account = lower(row->username);
    if (auto wait = account_failures_.blocked_for(account, now()))
        return reply(too_many(wait, "Too many attempts. Please try again later."));
    auto ticket = admit_hash(account, req.remote_ip);
    if (!ticket) return reply(busy());
    struct Outcome {
        bool verified = false;
        std::string hash;
    };
    auto self = shared_from_this();
    reply = reply_once(std::move(reply));
    ctx_.run_blocking(
        [hash = row->password_hash, current, fresh] {
            Outcome o;
            o.verified =
                current.size() <= max_password_bytes && Accounts::verify_password(hash, current);
            // The second slow hash is spent only once the current password has proved right.
            if (o.verified) o.hash = Accounts::hash_password(fresh);
            return o;
        },
        [self, ticket, caller, account, backup, old_hash = row->password_hash, reply](Outcome o) {
            auto& s = *self;
            if (!o.verified) {
                // The key is the one login uses, so wrong guesses here also count towards blocking
                // sign-in to the account.
                s.account_failures_.record(account, s.now());
                return reply(HttpResponse::error(403, "Current password is incorrect."));
            }
            std::vector<std::string> ended;
            {
                Database::Transaction tx(s.ctx_.db);
                // The old hash in the WHERE clause makes this a compare-and-set: if another change
                // came through during the hash, no row matches, the answer is 409 and the block is
                // left before the commit.
                s.ctx_.db.exec(
                    "UPDATE users SET password_hash = ? WHERE id = ? AND password_hash = ?", o.hash,
                    caller.id, old_hash);
                if (s.ctx_.db.changes() == 0)
                    return reply(HttpResponse::error(409, "The password was changed meanwhile."));
                // The token hashes have to be read before the DELETE, as they are needed to close
                // the connections afterwards. Both statements leave out the caller's own session.
                auto st = s.ctx_.db.prepare(
                    "SELECT token_hash FROM sessions WHERE user_id = ? AND id != ?");
                st.bind_all(caller.id, caller.session_row);
                while (st.step()) ended.push_back(st.get_text(0));
                s.ctx_.db.exec("DELETE FROM sessions WHERE user_id = ? AND id != ?", caller.id,
                               caller.session_row);
                if (backup) store_key_backup(s.ctx_.db, caller.id, *backup, s.now());
                tx.commit();
            }
            // Connections are closed after the commit, so a failed transaction does not cut off
            // sessions that still exist.
            for (const auto& h : ended) s.ctx_.hub.disconnect_token(h);
            // The current session keeps its row and gets a new token, so the client has to switch
            // to the one in the answer. If none comes back, the field is left out.
            auto token = s.ctx_.accounts.replace_token(caller.session_row);
            log_info("password changed", {{"user", caller.username}});
            json answer = {{"success", true}, {"keyBackupStored", backup.has_value()}};
            if (token) answer["token"] = *token;
            reply(HttpResponse::ok(answer));
        },
        reply);
}

void AuthService::forgot_password(const HttpRequest& req, Reply reply) {
    auto body = body_object(req);
    if (!body) return reply(HttpResponse::error(400, "Send a JSON object with username."));
    const std::string username = trim(string_field(*body, "username"));
    if (username.empty()) return reply(HttpResponse::error(400, "Username is required."));
    if (auto wait = reset_by_address_.blocked_for(req.remote_ip, now()))
        return reply(too_many(wait, "Too many reset requests. Please try again later."));
    // Charged before the user is looked up, so requests for unknown names use up the same limit as
    // those for real ones.
    reset_by_address_.record(req.remote_ip, now());
    // The same answer whether or not the account exists or has an address on file.
    const json answer = {{"success", true}, {"message", text_reset_sent}};
    auto user = ctx_.accounts.find_user(username);
    if (!user || user->banned) return reply(HttpResponse::ok(answer));
    const Profile p = load_profile(ctx_.db, user->id);
    const std::string key = std::to_string(user->id);
    // A used-up account limit is not reported: the client gets the usual answer, just without a
    // mail. A disabled account and one with no address on file are handled the same way.
    if (p.email.empty() || p.disabled || reset_by_account_.blocked_for(key, now()))
        return reply(HttpResponse::ok(answer));
    reset_by_account_.record(key, now());
    // The table gets the hash; the plain token goes into the mail and nowhere else.
    const std::string token = Accounts::random_token();
    ctx_.db.exec(
        "INSERT INTO auth_password_resets(user_id, token_hash, created_at, expires_at) VALUES(?, "
        "?, ?, ?)",
        user->id, Accounts::token_hash(token), now(), now() + options_.reset_lifetime_ms);
    MailMessage mail;
    mail.to = p.email;
    mail.subject = "Reset your ZorvChat password";
    const std::string base = ctx_.config.public_url;
    // The token follows the # sign. Browsers do not send that part of an address to the server, so
    // opening the link does not put the token into request logs.
    mail.body = "Hello " + user->username +
                ",\n\n"
                "Someone asked to reset the password of your ZorvChat account. To choose a new "
                "password, open:\n\n" +
                base + "/reset-password#token=" + token +
                "\n\nThe link works once, for one hour. If you did not ask for this, ignore this "
                "message; your "
                "password stays as it is.\n\nZorvChat\n";
    const std::string name = user->username;
    // Delivery runs in the background and the reply below does not wait for it; a failure is
    // logged and not told to the client. The work owns copies of the mail and its options, so it
    // needs no service object.
    ctx_.run_blocking(
        [config = options_.mail, mail] { return deliver_mail(config, mail); },
        [name](std::optional<std::string> error) {
            if (error)
                log_error("reset mail not delivered", {{"user", name}, {"error", *error}});
            else
                log_info("reset mail sent", {{"user", name}});
        });
    reply(HttpResponse::ok(answer));
}

// Sets a new password hash; every session, signed in with the old password, ends. The caller
// holds the transaction and disconnects the answered token hashes once it is committed.
std::vector<std::string> replace_password(Database& db, std::int64_t id, const std::string& hash) {
    db.exec("UPDATE users SET password_hash = ? WHERE id = ?", hash, id);
    // The hashes are read before the delete, which would otherwise take them along.
    auto st = db.prepare("SELECT token_hash FROM sessions WHERE user_id = ?");
    st.bind(1, id);
    std::vector<std::string> ended;
    while (st.step()) ended.push_back(st.get_text(0));
    db.exec("DELETE FROM sessions WHERE user_id = ?", id);
    return ended;
}

// The stored hash of the user's unused recovery code equal to `code`, compared with every
// stored one in constant time, or nothing.
std::optional<std::string> matching_recovery_code(Database& db, std::int64_t id,
                                                  const std::string& code) {
    const std::string want = Accounts::token_hash(code);
    std::optional<std::string> found;
    auto st = db.prepare(
        "SELECT code_hash FROM auth_recovery_codes WHERE user_id = ? AND used_at IS NULL");
    st.bind(1, id);
    // The loop goes on after a match, so that the time taken does not show which code fitted.
    // sodium_memcmp compares a single given length, hence the size test in front of it.
    while (st.step()) {
        const std::string have = st.get_text(0);
        if (have.size() == want.size() && sodium_memcmp(have.data(), want.data(), want.size()) == 0)
            found = have;
    }
    return found;
}

void AuthService::reset_password(const HttpRequest& req, Reply reply) {
    auto body = body_object(req);
    if (!body)
        return reply(HttpResponse::error(400, "Send a JSON object with token and password."));
    const std::string password = string_field(*body, "password");
    // Checked ahead of the branch below, so the length rule holds for both ways of resetting, by
    // link and by recovery code.
    const auto len = utf8_length(password);
    if (len < 8)
        return reply(HttpResponse::error(400, "Password must contain at least 8 characters."));
    if (len > 128)
        return reply(HttpResponse::error(400, "Password must be 128 characters or fewer."));
    // The presence of recoveryCode alone picks the path; a token sent along with it is ignored.
    if (body->contains("recoveryCode"))
        return reset_with_recovery_code(req, *body, std::move(reply));
    if (auto wait = address_failures_.blocked_for(req.remote_ip, now()))
        return reply(
            too_many(wait, "Too many attempts from this network. Please try again later."));
    // An unknown, a spent and an expired token alike give no row; they get the same answer and are
    // charged to the address.
    auto user_id = ctx_.db.query_int(
        "SELECT user_id FROM auth_password_resets WHERE token_hash = ? AND used_at IS NULL AND "
        "expires_at > ?",
        Accounts::token_hash(string_field(*body, "token")), now());
    if (!user_id) {
        address_failures_.record(req.remote_ip, now());
        return reply(HttpResponse::error(400, "This reset link is invalid or has expired."));
    }
    // Asked before the link is spent, so a busy answer leaves it usable. The update that follows
    // goes by user id and thus spends every open link of the account, not just this one.
    auto ticket = admit_hash("", req.remote_ip);
    if (!ticket) return reply(busy());
    // Spent before the slow hash, so the same link cannot be used twice meanwhile.
    ctx_.db.exec(
        "UPDATE auth_password_resets SET used_at = ? WHERE user_id = ? AND used_at IS NULL", now(),
        *user_id);
    auto self = shared_from_this();
    reply = reply_once(std::move(reply));
    ctx_.run_blocking([password] { return Accounts::hash_password(password); },
                      [self, ticket, id = *user_id, reply](std::string hash) {
                          std::vector<std::string> ended;
                          {
                              // Password and sessions change together. Unlike change_password this
                              // spares no session, because the request does not come from a
                              // signed-in one.
                              Database::Transaction tx(self->ctx_.db);
                              ended = replace_password(self->ctx_.db, id, hash);
                              tx.commit();
                          }
                          for (const auto& h : ended) self->ctx_.hub.disconnect_token(h);
                          reply(HttpResponse::ok({{"success", true}}));
                      },
                      reply);
}

// A lost password recovered with one of the account's recovery codes in place of a mailed link.
// Wrong codes count like failed sign-ins, per address and per account. The code is spent only
// with the new password, in one transaction, so a failure keeps it and two requests with the
// same code cannot both succeed. The DM key backup stays wrapped under the old password, as
// after a reset by mail.
void AuthService::reset_with_recovery_code(const HttpRequest& req, const json& body, Reply reply) {
    const std::string username = trim(string_field(body, "username"));
    const std::string raw_code = trim(string_field(body, "recoveryCode"));
    if (username.empty() || raw_code.empty())
        return reply(HttpResponse::error(400, "Username and recovery code are required."));
    const std::string address = req.remote_ip;
    const std::string account = lower(username);
    if (auto held = held_back(address, account)) return reply(std::move(*held));
    auto user = ctx_.accounts.find_user(username);
    // Empty when the text cannot be read as a recovery code. The hash that is compared is that of
    // the normalised form, not of what was typed.
    const auto code = totp::normalize_recovery_code(raw_code);
    std::optional<std::string> matched;
    if (user && !user->deleted && code) matched = matching_recovery_code(ctx_.db, user->id, *code);
    // An unknown user, an unreadable code and a code that does not match get one and the same
    // answer, so it does not tell which it was. The account is charged only if it exists.
    if (!matched) {
        address_failures_.record(address, now());
        if (user) account_failures_.record(account, now());
        return reply(coded_error(401, text_wrong_recovery_code, "INVALID_CODE"));
    }
    // A place in the gate is asked for only once a code has matched, so wrong guesses do not start
    // a hash.
    auto ticket = admit_hash(account, address);
    if (!ticket) return reply(busy());
    auto self = shared_from_this();
    reply = reply_once(std::move(reply));
    ctx_.run_blocking(
        [password = string_field(body, "password")] { return Accounts::hash_password(password); },
        [self, ticket, id = user->id, name = user->username, account, code_hash = *matched,
         reply](std::string hash) {
            auto& s = *self;
            std::vector<std::string> ended;
            {
                Database::Transaction tx(s.ctx_.db);
                s.ctx_.db.exec(
                    "UPDATE auth_recovery_codes SET used_at = ? WHERE user_id = ? AND "
                    "code_hash = ? AND used_at IS NULL",
                    s.now(), id, code_hash);
                // Spent meanwhile by another request with the same code.
                if (s.ctx_.db.changes() == 0)
                    return reply(coded_error(401, text_wrong_recovery_code, "INVALID_CODE"));
                ended = replace_password(s.ctx_.db, id, hash);
                tx.commit();
            }
            for (const auto& h : ended) s.ctx_.hub.disconnect_token(h);
            // Clears the failures counted against the account, so they do not hold the user back
            // when signing in with the new password.
            s.account_failures_.reset(account);
            log_info("password reset with a recovery code", {{"user", name}});
            reply(HttpResponse::ok({{"success", true}}));
        },
        reply);
}

void AuthService::check_username(const HttpRequest& req, Reply reply) {
    // Each check that is let through counts, whatever its outcome, in a window of one minute. The
    // route needs no sign-in, so this is what slows down trying out names in bulk.
    if (auto wait = name_checks_.blocked_for(req.remote_ip, now()))
        return reply(too_many(wait, "Too many requests. Please slow down."));
    name_checks_.record(req.remote_ip, now());
    const std::string name = trim(req.query_param("username"));
    // A malformed or taken name is a normal answer with valid false, not an HTTP error. The rules
    // of form run first, so the lookup is made only for a name that passes them.
    if (auto e = auth_rules::username_error(name))
        return reply(HttpResponse::ok({{"valid", false}, {"error", *e}}));
    if (ctx_.accounts.username_taken(name))
        return reply(HttpResponse::ok({{"valid", false}, {"error", "Username is already taken."}}));
    reply(HttpResponse::ok({{"valid", true}, {"error", nullptr}}));
}

void AuthService::register_account(const HttpRequest& req, Reply reply) {
    auto body = body_object(req);
    if (!body)
        return reply(HttpResponse::error(400, "Send a JSON object with the account fields."));
    auto read = auth_rules::read_registration(*body);
    auto field_error = [](const auth_rules::FieldError& e) {
        return HttpResponse::json_answer(
            400, {{"success", false}, {"error", e.error}, {"field", e.field}});
    };
    // `read` holds either an error or a registration. This return has to stay ahead of the
    // std::get below, which throws on the wrong alternative.
    if (auto* e = std::get_if<auth_rules::FieldError>(&read)) return reply(field_error(*e));
    auto reg = std::get<auth_rules::Registration>(std::move(read));
    if (auto wait = registrations_.blocked_for(req.remote_ip, now()))
        return reply(too_many(
            wait, "Too many accounts were created from this network. Please try again later."));
    if (ctx_.accounts.username_taken(reg.username))
        return reply(field_error({"username", "Username is already taken."}));
    std::optional<std::int64_t> referrer_id;
    // A name that finds no user is refused rather than dropped. Without a referrer the id stays
    // empty and the column NULL.
    if (!reg.referrer.empty()) {
        auto ref = ctx_.accounts.find_user(reg.referrer);
        if (!ref) return reply(field_error({"referrer", "No user with that name was found."}));
        referrer_id = ref->id;
    }
    const std::string address = req.remote_ip;
    auto ticket = admit_hash("", address);
    if (!ticket) return reply(busy());
    // Counted before the slow hash, so that parallel requests cannot all pass the limit; given
    // back when no account comes of it.
    registrations_.record(address, now());
    auto self = shared_from_this();
    const std::string password = reg.password;
    reply = reply_once(std::move(reply));
    // Gives the counted registration back, then answers. It serves the error answers of the
    // completion and is also run_blocking's last argument, so it is built on the reply already
    // wrapped by reply_once.
    auto failed = [self, address, reply](HttpResponse res) {
        self->registrations_.forget_latest(address);
        reply(std::move(res));
    };
    ctx_.run_blocking(
        [password] { return Accounts::hash_password(password); },
        [self, ticket, reg = std::move(reg), referrer_id, reply, failed,
         field_error](std::string hash) {
            auto& s = *self;
            // The earlier username_taken check can be out of date after the hash, so create_user
            // has the last word. On an error the name is looked up again to choose the text;
            // either way the client gets it as an error of the username field.
            auto made = s.ctx_.accounts.create_user(reg.username, hash, "user");
            if (auto* err = std::get_if<std::string>(&made)) {
                // Taken while the password was being hashed.
                if (s.ctx_.accounts.username_taken(reg.username))
                    return failed(field_error({"username", "Username is already taken."}));
                return failed(field_error({"username", *err}));
            }
            const std::int64_t id = std::get<std::int64_t>(made);
            // Columns not named here take the table's defaults: verified, not disabled, no country
            // and no second factor.
            s.ctx_.db.exec(
                "INSERT INTO auth_profiles(user_id, email, age, gender, referrer_id, created_at) "
                "VALUES(?, ?, ?, ?, ?, ?)",
                id, reg.email, static_cast<std::int64_t>(reg.age), reg.gender, referrer_id,
                s.now());
            log_info("account created", {{"user", reg.username}});
            auto row = s.ctx_.accounts.find_user(id);
            if (!row) return reply(HttpResponse::error(500, "Server error"));
            // No country is passed, so the account's home is set by the first later sign-in that
            // has one.
            reply(s.signed_in(*row));
        },
        failed);
}

// Begins a setup and can be repeated: each call puts a new secret into totp_pending. A factor that
// is already on keeps working with its old secret until totp_enable replaces it.
void AuthService::totp_setup(const HttpRequest& req, Reply reply) {
    const std::int64_t id = req.user->id;
    ensure_profile(ctx_, id);
    const std::string secret = totp::new_secret();
    ctx_.db.exec("UPDATE auth_profiles SET totp_pending = ? WHERE user_id = ?", box_.seal(secret),
                 id);
    // The otpauth form that authenticator apps read. It tells the app to make 6-digit codes in
    // steps of 30 seconds, so these figures have to agree with what totp::match expects.
    const std::string url = "otpauth://totp/ZorvChat:" + req.user->username + "?secret=" + secret +
                            "&issuer=ZorvChat&digits=6&period=30";
    reply(HttpResponse::ok({{"success", true},
                            {"secret", secret},
                            {"base32Secret", secret},
                            {"otpauthUrl", url},
                            {"qrDataUrl", qr_svg_data_url(url)}}));
}

void AuthService::totp_enable(const HttpRequest& req, Reply reply) {
    auto body = body_object(req);
    if (!body) return reply(HttpResponse::error(400, "Send a JSON object with code."));
    const std::int64_t id = req.user->id;
    const Profile p = load_profile(ctx_.db, id);
    auto secret = box_.open(p.totp_pending);
    auto key = secret ? totp::base32_decode(*secret) : std::nullopt;
    if (!key) return reply(HttpResponse::error(400, "Start the authenticator setup first."));
    // A fitting code proves that the app holds the pending secret. The last step is given as -1,
    // because steps used with an earlier secret say nothing about this one.
    auto step = totp::match(*key, trim(string_field(*body, "code")), now(), -1);
    if (!step) return reply(coded_error(400, text_invalid_code, "INVALID_CODE"));
    // In SQL the right-hand sides read the row as it was before the update, so totp_secret gets
    // the pending value although the same statement empties totp_pending. The step of the
    // confirming code is stored as used.
    ctx_.db.exec(
        "UPDATE auth_profiles SET totp_secret = totp_pending, totp_pending = '', totp_last_step = "
        "? "
        "WHERE user_id = ?",
        static_cast<std::int64_t>(*step), id);
    reply(HttpResponse::ok({{"success", true}, {"backupCodes", new_backup_codes(ctx_.db, id)}}));
}

void AuthService::with_password(const HttpRequest& req, Reply reply,
                                std::function<void(Reply)> then) {
    // A missing or malformed body is handled like an empty password.
    auto body = body_object(req);
    const std::string password = body ? string_field(*body, "password") : std::string();
    if (password.empty()) return reply(HttpResponse::error(400, "Password is required."));
    auto row = ctx_.accounts.find_active_user(req.user->id);
    if (!row) return reply(HttpResponse::error(401, "Invalid token"));
    const std::string account = lower(row->username);
    if (auto wait = account_failures_.blocked_for(account, now()))
        return reply(too_many(wait, "Too many attempts. Please try again later."));
    auto ticket = admit_hash(account, req.remote_ip);
    if (!ticket) return reply(busy());
    auto self = shared_from_this();
    reply = reply_once(std::move(reply));
    ctx_.run_blocking(
        [hash = row->password_hash, password] {
            return password.size() <= max_password_bytes &&
                   Accounts::verify_password(hash, password);
        },
        [self, ticket, account, reply, then = std::move(then)](bool ok) {
            if (!ok) {
                self->account_failures_.record(account, self->now());
                return reply(HttpResponse::error(403, text_wrong_password));
            }
            // `then` runs after the handler has returned, so callers capture the service and the
            // user id instead of the request. It has to answer through the reply it is given.
            then(reply);
        },
        reply);
}

// The number of backup codes is sent only while the factor is on, where 0 means that the set is
// used up.
void AuthService::totp_status(const HttpRequest& req, Reply reply) {
    const Profile p = load_profile(ctx_.db, req.user->id);
    const auto left =
        ctx_.db.query_int("SELECT COUNT(*) FROM auth_backup_codes WHERE user_id = ?", req.user->id);
    json answer = {{"success", true}, {"enabled", !p.totp_secret.empty()}};
    if (!p.totp_secret.empty()) answer["backupCodesRemaining"] = left.value_or(0);
    reply(HttpResponse::ok(answer));
}

void AuthService::totp_disable(const HttpRequest& req, Reply reply) {
    const std::int64_t id = req.user->id;
    with_password(req, std::move(reply), [self = shared_from_this(), id](Reply done) {
        // The secret and its backup codes go in one transaction, so neither is left without the
        // other. The last step returns to -1 for whatever secret comes next.
        Database::Transaction tx(self->ctx_.db);
        self->ctx_.db.exec(
            "UPDATE auth_profiles SET totp_secret = '', totp_pending = '', totp_last_step = -1 "
            "WHERE user_id = ?",
            id);
        self->ctx_.db.exec("DELETE FROM auth_backup_codes WHERE user_id = ?", id);
        tx.commit();
        log_info("second factor turned off", {{"user", id}});
        done(HttpResponse::ok({{"success", true}}));
    });
}

void AuthService::totp_regenerate(const HttpRequest& req, Reply reply) {
    const std::int64_t id = req.user->id;
    with_password(req, std::move(reply), [self = shared_from_this(), id](Reply done) {
        // Looked up after the password check rather than before it, so a factor turned off while
        // the hash ran gets no new codes.
        if (load_profile(self->ctx_.db, id).totp_secret.empty())
            return done(HttpResponse::error(400, "Two-factor authentication is not on."));
        // The old codes are deleted before the new ones are written; the transaction keeps a
        // failure in between from leaving a partial set.
        Database::Transaction tx(self->ctx_.db);
        auto codes = new_backup_codes(self->ctx_.db, id);
        tx.commit();
        done(HttpResponse::ok({{"success", true}, {"backupCodes", codes}}));
    });
}

void AuthService::recovery_status(const HttpRequest& req, Reply reply) {
    // Spent codes count here too. With ten made and three used, remaining is 7; with all ten used
    // it is 0.
    const auto made = ctx_.db.query_int(
        "SELECT COUNT(*) FROM auth_recovery_codes WHERE user_id = ?", req.user->id);
    const auto left = ctx_.db.query_int(
        "SELECT COUNT(*) FROM auth_recovery_codes WHERE user_id = ? AND used_at IS NULL",
        req.user->id);
    json answer = {{"success", true}};
    // No codes were ever made: the page says so instead of "0 unused".
    if (made.value_or(0) > 0) answer["remaining"] = left.value_or(0);
    reply(HttpResponse::ok(answer));
}

void AuthService::recovery_generate(const HttpRequest& req, Reply reply) {
    const std::int64_t id = req.user->id;
    with_password(req, std::move(reply), [self = shared_from_this(), id](Reply done) {
        auto& db = self->ctx_.db;
        Database::Transaction tx(db);
        // Spent and unspent codes both go, so the counts in recovery_status start afresh with the
        // new set.
        db.exec("DELETE FROM auth_recovery_codes WHERE user_id = ?", id);
        std::vector<std::string> codes;
        while (static_cast<int>(codes.size()) < backup_code_count) {
            // Two backup codes joined by a dash. The stored hash covers exactly this text, so
            // normalize_recovery_code has to return the same form, or matching_recovery_code finds
            // nothing.
            std::string code = totp::new_backup_code() + "-" + totp::new_backup_code();
            if (std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
            db.exec("INSERT INTO auth_recovery_codes(user_id, code_hash) VALUES(?, ?)", id,
                    Accounts::token_hash(code));
            codes.push_back(std::move(code));
        }
        tx.commit();
        log_info("recovery codes made", {{"user", id}});
        done(HttpResponse::ok({{"success", true}, {"codes", codes}}));
    });
}

void AuthService::install(FeatureRegistry& r) {
    // `bind` turns a member function into a route handler that holds this shared pointer, which
    // keeps the service alive after register_auth has dropped its own. shared_from_this needs an
    // existing shared owner, so this cannot be done in the constructor.
    auto self = shared_from_this();
    auto bind = [self](void (AuthService::*fn)(const HttpRequest&, Reply)) {
        return [self, fn](const HttpRequest& req, Reply reply) {
            ((*self).*fn)(req, std::move(reply));
        };
    };
    // 16384 bytes, the cap for each route below. The re-wrapped key backup that may come with a
    // password change has to fit into it as well.
    constexpr std::uint64_t small_body = 16 * 1024;
    r.add_route("POST", "/api/auth/login", bind(&AuthService::login), RouteAuth::none, small_body);
    r.add_route("POST", "/api/auth/totp/validate", bind(&AuthService::totp_validate),
                RouteAuth::none, small_body);
    r.add_route("POST", "/api/auth/forgot-password", bind(&AuthService::forgot_password),
                RouteAuth::none, small_body);
    r.add_route("POST", "/api/auth/reset-password", bind(&AuthService::reset_password),
                RouteAuth::none, small_body);
    r.add_route("GET", "/api/auth/check-username", bind(&AuthService::check_username),
                RouteAuth::none, small_body);
    r.add_route("POST", "/api/auth/register", bind(&AuthService::register_account), RouteAuth::none,
                small_body);
    // From here on the handlers read req.user without a test, so their routes have to keep
    // RouteAuth::user.
    r.add_route("POST", "/api/auth/change-password", bind(&AuthService::change_password),
                RouteAuth::user, small_body);
    r.add_route("POST", "/api/auth/totp/setup", bind(&AuthService::totp_setup), RouteAuth::user,
                small_body);
    r.add_route("POST", "/api/auth/totp/enable", bind(&AuthService::totp_enable), RouteAuth::user,
                small_body);
    // The settings window's name for the same step.
    r.add_route("POST", "/api/auth/totp/verify-setup", bind(&AuthService::totp_enable),
                RouteAuth::user, small_body);
    r.add_route("GET", "/api/auth/totp/status", bind(&AuthService::totp_status), RouteAuth::user,
                small_body);
    r.add_route("POST", "/api/auth/totp/disable", bind(&AuthService::totp_disable), RouteAuth::user,
                small_body);
    r.add_route("POST", "/api/auth/totp/regenerate-backup", bind(&AuthService::totp_regenerate),
                RouteAuth::user, small_body);
    // Proves the password before a step that cannot be undone (a new encryption key pair).
    r.add_route("POST", "/api/auth/check-password", bind(&AuthService::check_password),
                RouteAuth::user, small_body);
    r.add_route("GET", "/api/auth/recovery-codes/status", bind(&AuthService::recovery_status),
                RouteAuth::user, small_body);
    r.add_route("POST", "/api/auth/recovery-codes/generate", bind(&AuthService::recovery_generate),
                RouteAuth::user, small_body);
}

}  // namespace

// The service and both hooks below keep a reference to ctx, so it has to outlive the registry's
// routes and hooks.
void register_auth(FeatureRegistry& r, ServerContext& ctx, AuthOptions options) {
    add_migrations(r);
    auto service = std::make_shared<AuthService>(ctx, std::move(options));
    service->install(r);

    // The staff's view of an account: its home country, and with the right to see personal
    // data its e-mail and age.
    r.add_member_fields([&ctx](std::int64_t id, const MemberView& view, json& m) {
        const Profile p = load_profile(ctx.db, id);
        // An empty code means that no country is known, and the field is then left out. The name
        // repeats the code and the city is blank, as the profile holds nothing more.
        if (p.country_code.size() == 2)
            m["country"] = {{"code", p.country_code},
                            {"name", p.country_code},
                            {"city", ""},
                            {"flag", auth_rules::country_flag(p.country_code)}};
        // The rights build on each other: without `profile` the country is the one field set here,
        // and email and age need `personal` on top of it.
        if (!view.profile) return;
        m["twoFactor"] = !p.totp_secret.empty();
        m["dmFriendsOnly"] = dm_friends_only(ctx, id);
        if (!view.personal) return;
        m["email"] = p.email;
        // Age is not part of Profile, hence the extra query. A row made by ensure_profile has
        // none, and the condition turns that NULL into no result instead of a number.
        const auto age = ctx.db.query_int(
            "SELECT age FROM auth_profiles WHERE user_id = ? AND age IS NOT NULL", id);
        if (age) m["age"] = *age;
    });

    // The fields of the signed-in user record that no other feature has filled in.
    r.add_user_fields([&ctx](const AuthUser& user, json& rec) {
        const Profile p = load_profile(ctx.db, user.id);
        // Most of these are fixed placeholders. Two are real values: countryCode comes from the
        // profile, and differentCountryLogin from the mark that mark_country left, looked up only
        // when the user has a session row.
        const std::pair<const char*, json> defaults[] = {
            {"badgeDisplay", nullptr},
            {"badgeTiers", json::array()},
            {"highlightTier", nullptr},
            {"subTier", nullptr},
            {"subColor", nullptr},
            {"dmFriendsOnly", false},
            {"profilePrivate", false},
            {"dmCallsOff", false},
            {"differentCountryLogin",
             user.session_row > 0 &&
                 ctx.db
                     .query_int("SELECT 1 FROM auth_session_marks WHERE session_id = ?",
                                user.session_row)
                     .has_value()},
            {"countryCode", p.country_code},
        };
        // Fills gaps only: a field that is already in the record keeps its value, even if that
        // value is null.
        for (const auto& [name, value] : defaults)
            if (!rec.contains(name)) rec[name] = value;
    });
}

// Turns the factor on at once, without the pending step and without a code from an app, and
// replaces an earlier secret and its backup codes. The secret and the codes are readable only in
// the result, so the caller has to pass them on. The SecretBox comes from the same database path
// as the service's own, so that totp_validate can open what is sealed here.
TotpEnrolment enable_totp(ServerContext& ctx, std::int64_t user_id) {
    ensure_profile(ctx, user_id);
    const SecretBox box = SecretBox::for_database(ctx.config.db_path);
    TotpEnrolment e;
    e.secret = totp::new_secret();
    ctx.db.exec(
        "UPDATE auth_profiles SET totp_secret = ?, totp_pending = '', totp_last_step = -1 WHERE "
        "user_id = ?",
        box.seal(e.secret), user_id);
    e.backup_codes = new_backup_codes(ctx.db, user_id);
    return e;
}

}  // namespace zc
