// The sign-in routes through the real router, registry, SQLite store and accounts, with a
// fake clock for the windows and expiries.
#include "features/auth/auth.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/accounts.h"
#include "core/config.h"
#include "core/context.h"
#include "core/core.h"
#include "core/settings.h"
#include "core/socket_host.h"
#include "features/accounts/accounts.h"
#include "features/auth/totp.h"
#include "net/router.h"
#include "realtime/hub.h"
#include "store/database.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

struct Answer {
    unsigned status = 0;
    json body;
};

// Builds a whole server for each test in a folder of its own, without a network socket: requests
// go straight into router_ and the test thread runs loop_ until the answer is there. Time for the
// limits and expiries comes from clock_, which moves only when a test advances it, so waits can be
// checked to the exact second.
class AuthFixture : public ::testing::Test {
protected:
    // Members are built in the order they are declared below, not in the order of this list.
    // make_config creates the folder before db_ opens its file there, and the random part of the
    // name keeps tests that run at the same time apart.
    AuthFixture()
        : dir_(fs::temp_directory_path() / ("zc-auth-" + Accounts::random_token().substr(0, 12))),
          config_(make_config(dir_)),
          db_(config_.db_path),
          settings_(db_, hub_),
          accounts_(db_, clock_),
          ctx_{config_, db_, hub_, settings_, accounts_, clock_, loop_, pool_, registry_, sockets_},
          router_(registry_, accounts_) {
        // The order of registration matters: the accounts module brings a sign-in route too, and
        // the one registered later by auth has to take its place.
        register_core(registry_, ctx_);
        register_accounts(registry_, ctx_);
        AuthOptions options;
        options.mail = {};
        // Mail is written as files to this folder, where outbox() reads it back.
        options.mail.outbox_dir = dir_ / "outbox";
        register_auth(registry_, ctx_, options);
        // Migrations are gathered from the registry, so they run after all three modules have
        // registered; a module added below this line would have no tables.
        db_.migrate(registry_.migrations());
    }

    ~AuthFixture() override {
        // Joining waits for work still running in the pool, which may use the database or the
        // outbox, before the folder and the members go away. The error_code form of remove_all
        // keeps a failed cleanup from throwing out of the destructor.
        pool_.join();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Static because it runs while config_ is being initialised, when the members after it do not
    // exist yet. The public_url set here is what the password reset test expects in front of the
    // mailed link.
    static Config make_config(const fs::path& dir) {
        fs::create_directories(dir);
        Config c;
        c.db_path = dir / "zc.db";
        c.public_url = "https://chat.example.test";
        return c;
    }

    // Sends one request and blocks until it is answered. The callback may run inside handle() or
    // later from loop_, and both end up in res. A route that never answers keeps the loop below
    // running for ever.
    Answer call(const std::string& method, const std::string& target, const json& body = nullptr,
                const std::string& ip = "10.0.0.1", const std::string& token = "") {
        auto t = parse_target(target);
        HttpRequest req;
        req.method = method;
        req.path = t->path;
        req.query = t->query;
        req.remote_ip = ip;
        // A null body is sent as no body at all, while json::object() is sent as "{}", so the two
        // are different requests.
        if (!body.is_null()) req.body = body.dump();
        if (!token.empty()) req.headers["authorization"] = "Bearer " + token;
        std::optional<HttpResponse> res;
        router_.handle(std::move(req), [&](HttpResponse r) { res = std::move(r); });
        // The guard keeps run_for from returning at once while the work is still in the pool and
        // the loop has nothing queued. When an earlier call dropped its guard the loop may have
        // run dry and stopped, which is why restart() comes before each slice.
        auto guard = boost::asio::make_work_guard(loop_);
        while (!res) {
            loop_.restart();
            loop_.run_for(std::chrono::milliseconds(5));
        }
        // json::parse throws on a body that is not JSON, so such an answer fails the test by
        // itself.
        return {res->status, json::parse(res->body)};
    }

    // Hands every request to the router before any answer can come back, as requests that
    // arrive together do, then runs the loop until all are answered.
    std::vector<Answer> call_together(const std::string& target, const std::vector<json>& bodies,
                                      const std::string& ip = "10.0.0.1") {
        // Sized once before the callbacks take references, so the elements do not move. Each
        // callback writes to its own index, so answers come back in the order of the bodies,
        // whichever was finished first.
        std::vector<std::optional<HttpResponse>> got(bodies.size());
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            HttpRequest req;
            req.method = "POST";
            req.path = target;
            req.remote_ip = ip;
            req.body = bodies[i].dump();
            // The loop is not run between these calls, so a result that has to come back through
            // it cannot be delivered until the last request is in.
            router_.handle(std::move(req), [&got, i](HttpResponse r) { got[i] = std::move(r); });
        }
        auto guard = boost::asio::make_work_guard(loop_);
        auto all = [&] {
            for (const auto& g : got)
                if (!g) return false;
            return true;
        };
        while (!all()) {
            loop_.restart();
            loop_.run_for(std::chrono::milliseconds(5));
        }
        std::vector<Answer> out;
        for (auto& g : got) out.push_back({g->status, json::parse(g->body)});
        return out;
    }

    // Uses the same default address as call(), so failed sign-ins in one test add up against
    // 10.0.0.1. Tests that fail often pass other addresses to stay clear of that limit.
    Answer login(const std::string& user, const std::string& password,
                 const std::string& ip = "10.0.0.1") {
        return call("POST", "/api/auth/login", {{"username", user}, {"password", password}}, ip);
    }

    // Goes straight to the accounts, past the field checks and the hourly limit of the
    // registration route, and puts no email on file. std::get throws if create_user gave back
    // something other than an id, so a refused name ends the test here.
    std::int64_t make_user(const std::string& name, const std::string& password) {
        auto made = accounts_.create_user(name, Accounts::hash_password(password), "user");
        return std::get<std::int64_t>(made);
    }

    // Gives an empty list while the folder does not exist yet. The order of directory entries is
    // unspecified, so a mail may be picked by index only when there is exactly one.
    std::vector<std::string> outbox() const {
        std::vector<std::string> mails;
        if (!fs::exists(dir_ / "outbox")) return mails;
        for (const auto& e : fs::directory_iterator(dir_ / "outbox")) {
            if (e.path().extension() != ".eml") continue;
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            mails.push_back(ss.str());
        }
        return mails;
    }

    // Waits for pool work (mail delivery) that answers nobody.
    void drain() {
        auto guard = boost::asio::make_work_guard(loop_);
        // Nothing reports that a mail was written, so this is a fixed wait in real time: 30 slices
        // of 10 ms, about 300 ms. The guard makes each slice last its full time, and the fake
        // clock does not move.
        for (int i = 0; i < 30; ++i) {
            loop_.restart();
            loop_.run_for(std::chrono::milliseconds(10));
        }
    }

    // Construction follows this order and destruction reverses it: db_ needs config_, accounts_
    // needs db_ and clock_, and router_ comes last because it uses registry_ and accounts_. Moving
    // a member can leave another with a reference to something not built yet.
    fs::path dir_;
    Config config_;
    Database db_;
    Hub hub_;
    ServerSettings settings_;
    FakeClock clock_;
    Accounts accounts_;
    boost::asio::io_context loop_;
    boost::asio::thread_pool pool_{2};
    FeatureRegistry registry_;
    // ctx_ is declared after this member and is not constructed when this initialiser runs, so the
    // reference may be stored here but not read through.
    CoreSocketHost sockets_{ctx_};
    ServerContext ctx_;
    Router router_;
};

TEST_F(AuthFixture, SignInAnswersTheFullUserRecord) {
    make_user("alice", "correct horse");
    // The sign-in route is this module's even though the accounts core registered one too.
    int logins = 0;
    for (const auto& r : registry_.routes())
        logins += r.method == "POST" && r.path == "/api/auth/login";
    EXPECT_EQ(logins, 1);

    auto a = login("Alice", "correct horse");  // names are matched without regard to case
    ASSERT_EQ(a.status, 200u) << a.body;
    EXPECT_TRUE(a.body["token"].is_string());
    const json& u = a.body["user"];
    // Only the presence of each field is checked, so a null value passes too.
    for (const char* field : {"id",
                              "username",
                              "displayName",
                              "avatar",
                              "avatarShape",
                              "bio",
                              "status",
                              "statusText",
                              "isAdmin",
                              "isDev",
                              "role",
                              "roles",
                              "effectiveLevel",
                              "permissions",
                              "canViewReports",
                              "badgeDisplay",
                              "badgeTiers",
                              "highlightTier",
                              "subTier",
                              "subColor",
                              "dmFriendsOnly",
                              "profilePrivate",
                              "dmCallsOff",
                              "differentCountryLogin",
                              "countryCode"})
        EXPECT_TRUE(u.contains(field)) << field;
    EXPECT_EQ(u["username"], "alice");
    EXPECT_TRUE(accounts_.validate(a.body["token"].get<std::string>()));
}

TEST_F(AuthFixture, RefusalsCarryTheTextsAndCodesTheClientReadsAndIssueNoToken) {
    const auto id = make_user("bobby", "right password");
    // The cases below change this row with UPDATE, which would match nothing if it did not exist.
    db_.exec("INSERT INTO auth_profiles(user_id, created_at) VALUES(?, 0)", id);
    struct Case {
        const char* name;
        // One SQL statement whose single parameter is the user's id; it brings about the state
        // that the case is named after.
        const char* setup;
        unsigned status;
        const char* error;
        const char* code;
    };
    const Case cases[] = {
        {"suspended", "UPDATE users SET banned = 1, ban_reason = 'spam' WHERE id = ?", 403,
         "Your account has been suspended.", "BANNED"},
        {"disabled", "UPDATE auth_profiles SET disabled = 1 WHERE user_id = ?", 403,
         "This account is disabled.", "DISABLED"},
        {"unverified", "UPDATE auth_profiles SET verified = 0 WHERE user_id = ?", 403,
         "Please verify your account before signing in.", "UNVERIFIED"},
    };
    for (const auto& c : cases) {
        // Both tables are put back before each case so that exactly one reason to refuse applies.
        // banned_at is filled in here because the suspending statement sets only the flag and the
        // reason.
        db_.exec("UPDATE users SET banned = 0, ban_reason = '' WHERE id = ?", id);
        db_.exec(
            "UPDATE auth_profiles SET disabled = 0, verified = 1, banned_at = ? WHERE user_id = ?",
            clock_.now_ms(), id);
        db_.exec(c.setup, id);
        auto a = login("bobby", "right password");
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.body["error"], c.error) << c.name;
        EXPECT_EQ(a.body["code"], c.code) << c.name;
        EXPECT_FALSE(a.body.contains("token")) << c.name;
    }
    // The ban answer names its reason and date only to someone who knew the password.
    db_.exec("UPDATE auth_profiles SET disabled = 0, verified = 1 WHERE user_id = ?", id);
    // banned_at still holds the time written in the loop, which is why the answer can carry a
    // bannedAt string.
    db_.exec("UPDATE users SET banned = 1, ban_reason = 'spam' WHERE id = ?", id);
    auto ban = login("bobby", "right password");
    EXPECT_EQ(ban.body["reason"], "spam");
    EXPECT_TRUE(ban.body["bannedAt"].is_string());
    auto wrong = login("bobby", "wrong password");
    // With a wrong password the suspended account gets the ordinary text, so the password has to
    // be checked before the ban is mentioned.
    EXPECT_EQ(wrong.body["error"], "Incorrect password.");
    EXPECT_FALSE(wrong.body.contains("reason"));

    auto unknown = login("nobody", "whatever1");
    EXPECT_EQ(unknown.status, 401u);
    EXPECT_EQ(unknown.body["error"], "Username is invalid.");
    // A missing password and a body that is an array rather than an object are both malformed
    // requests: 400, not a failed sign-in.
    auto empty = call("POST", "/api/auth/login", {{"username", "bobby"}});
    EXPECT_EQ(empty.status, 400u);
    EXPECT_EQ(call("POST", "/api/auth/login", json::array()).status, 400u);
}

TEST_F(AuthFixture, WrongPasswordsCountDownThenLockTheAccountForAWhile) {
    make_user("carol", "right password");
    // Five tries are allowed: the answers report 4, 3, 2, 1 and 0 left. The fifth is still a 401,
    // and the lock shows from the sixth on.
    for (int left = 4; left >= 0; --left) {
        auto a = login("carol", "wrong password");
        EXPECT_EQ(a.status, 401u);
        EXPECT_EQ(a.body["attemptsLeft"], left);
    }
    // Locked, even with the right password and from another address.
    auto locked = login("CAROL", "right password", "10.0.0.2");
    EXPECT_EQ(locked.status, 429u);
    EXPECT_EQ(locked.body["code"], "RATE_LIMITED");
    // The fake clock stands still between calls, so the whole 15 minutes, 900 seconds, are left.
    // retryAfter counts in seconds while advance() takes milliseconds.
    EXPECT_EQ(locked.body["retryAfter"], 15 * 60);
    clock_.advance(10 * 60 * 1000);
    EXPECT_EQ(login("carol", "right password").body["retryAfter"], 5 * 60);
    // Now 15 minutes have passed since the lock began. The sign-in works at exactly that moment,
    // so the end of the lock is not part of it, and the refused try at ten minutes did not prolong
    // it.
    clock_.advance(5 * 60 * 1000);
    EXPECT_EQ(login("carol", "right password").status, 200u);
    // A successful sign-in starts the count afresh.
    EXPECT_EQ(login("carol", "wrong password").body["attemptsLeft"], 4);
}

TEST_F(AuthFixture, OneAddressIsLimitedAcrossAccounts) {
    // Each name is used once, so no account comes near its own limit; the twenty failures add up
    // on the address alone. The 21st is refused, while the same name from another address gets an
    // ordinary 401.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(login("ghost" + std::to_string(i), "whatever1").status, 401u);
    auto held = login("ghost-next", "whatever1");
    EXPECT_EQ(held.status, 429u);
    EXPECT_GT(held.body["retryAfter"].get<int>(), 0);
    EXPECT_EQ(login("ghost-next", "whatever1", "10.0.0.9").status, 401u);
}

TEST_F(AuthFixture, ParallelAttemptsMeetTheLimitsBeforeTheyAreHashed) {
    make_user("dave1", "right password");
    make_user("erin1", "erin password");
    // 20 wrong passwords and then the right one, all arriving before the first hash is done.
    std::vector<json> bodies(20, {{"username", "dave1"}, {"password", "wrong password"}});
    // This lands at index 20 and the other account's request at index 21, which the checks below
    // rely on.
    bodies.push_back({{"username", "dave1"}, {"password", "right password"}});
    bodies.push_back({{"username", "erin1"}, {"password", "erin password"}});
    const auto answers = call_together("/api/auth/login", bodies);
    int hashed = 0;
    // The bound i + 2 < 22 covers indexes 0 to 19, the wrong passwords, and leaves out the last
    // two requests.
    for (std::size_t i = 0; i + 2 < answers.size(); ++i) {
        if (answers[i].status == 401u)
            ++hashed;
        else
            EXPECT_EQ(answers[i].status, 429u) << answers[i].body;
    }
    // Two at a time per account, and never more than the account's five attempts.
    EXPECT_LE(hashed, 2);
    // Even the right password is refused here: the limit is applied before the server knows
    // whether the password is right.
    EXPECT_EQ(answers[20].status, 429u) << answers[20].body;
    EXPECT_EQ(answers[20].body["code"], "RATE_LIMITED");
    EXPECT_FALSE(answers[20].body.contains("token"));
    // This request shares its address with the 21 before it. It gets through because requests
    // turned away with 429 do not count as failures of the address, which would otherwise have
    // passed its twenty.
    EXPECT_EQ(answers[21].status, 200u) << answers[21].body;
    // Another account from another address is not held up by them.
    EXPECT_EQ(login("erin1", "erin password", "10.0.0.7").status, 200u);

    // Sequentially the account still has its five tries in all, then it is locked.
    int left = 5;
    // Uses up whatever the parallel round left. If two were hashed there, three more answers
    // report 2, 1 and 0, and hashed ends at 5. The ASSERT also stops the loop if an answer without
    // attemptsLeft comes back.
    while (left > 0) {
        auto a = login("dave1", "wrong password", "10.0.0.3");
        ASSERT_EQ(a.status, 401u);
        left = a.body["attemptsLeft"];
        ++hashed;
    }
    EXPECT_EQ(hashed, 5);
    EXPECT_EQ(login("dave1", "right password", "10.0.0.4").status, 429u);
}

TEST_F(AuthFixture, ParallelRegistrationsFromOneAddressMakeAtMostTheLimit) {
    std::vector<json> bodies;
    // The names all differ and the other fields are valid, so only the limits can refuse a
    // request. Sharing one email address is allowed.
    for (int i = 0; i < 30; ++i)
        bodies.push_back({{"username", "bulk-" + std::to_string(i)},
                          {"email", "bulk@example.com"},
                          {"age", "30"},
                          {"gender", "other"},
                          {"password", "long enough"},
                          {"referrer", ""}});
    int made = 0;
    // A second round once the first is hashed: nothing more is made either.
    for (int round = 0; round < 2; ++round)
        for (const auto& a : call_together("/api/auth/register", bodies, "10.0.0.5")) {
            if (a.status == 200u)
                ++made;
            else
                EXPECT_EQ(a.status, 429u) << a.body;
        }
    // Five is the hourly limit. Fewer may be made, since requests that arrive together can be
    // refused while others are in progress; the lower bound keeps the test from passing when
    // everything is refused.
    EXPECT_LE(made, 5);
    EXPECT_GE(made, 1);
    // The number of rows must match the 200 answers, so no account is created behind a refusal.
    EXPECT_EQ(db_.query_int("SELECT COUNT(*) FROM users WHERE username LIKE 'bulk-%'"), made);
}

TEST_F(AuthFixture, AHashOfOlderParametersSignsInAndIsMadeAgain) {
    // What accounts were hashed with before: libsodium's interactive limits (64 MiB).
    char old_hash[crypto_pwhash_STRBYTES];
    const std::string pw = "old password";
    ASSERT_EQ(crypto_pwhash_str(old_hash, pw.data(), pw.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0);
    // The finished hash is stored directly, because make_user would hash with the current
    // parameters.
    const auto id = std::get<std::int64_t>(accounts_.create_user("frank", old_hash, "user"));
    EXPECT_TRUE(Accounts::needs_rehash(old_hash));
    // A failed sign-in must leave the stored hash alone: a new one may be made only from a
    // password that was just found to be right.
    EXPECT_EQ(login("frank", "not the password").status, 401u);
    EXPECT_EQ(db_.query_text("SELECT password_hash FROM users WHERE id = ?", id), old_hash);

    ASSERT_EQ(login("frank", "old password").status, 200u);
    // Read straight after the answer and without drain(), so the new hash has to be stored by the
    // time the sign-in is answered.
    const auto renewed = db_.query_text("SELECT password_hash FROM users WHERE id = ?", id).value();
    EXPECT_NE(renewed, old_hash);
    // rfind with position 0 can match only at the start, so this is a prefix test. It pins the
    // parameters: 19456 KiB of memory, two passes, one lane.
    EXPECT_EQ(renewed.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << renewed;
    EXPECT_FALSE(Accounts::needs_rehash(renewed));
    // The hash must stay the same to the letter this time. Hashing again would pick a new salt and
    // so give a different text.
    EXPECT_EQ(login("frank", "old password").status, 200u);
    EXPECT_EQ(db_.query_text("SELECT password_hash FROM users WHERE id = ?", id), renewed);
}

TEST_F(AuthFixture, SecondFactorWithCodesBackupCodesAndExpiry) {
    const auto id = make_user("dave1", "right password");
    // Turns the second factor on directly, without the setup and enable routes. The secret comes
    // as base32 text and is decoded to the raw key that hotp needs.
    const TotpEnrolment e = enable_totp(ctx_, id);
    const auto key = *totp::base32_decode(e.secret);
    // The secret is not kept in the clear.
    EXPECT_EQ(db_.query_text("SELECT totp_secret FROM auth_profiles WHERE user_id = ?", id)
                  ->find(e.secret),
              std::string::npos);

    auto first = login("dave1", "right password");
    ASSERT_EQ(first.body["requiresTOTP"], true);
    EXPECT_FALSE(first.body.contains("token"));
    const std::string challenge = first.body["challengeToken"];
    auto validate = [&](const std::string& ch, const std::string& code) {
        return call("POST", "/api/auth/totp/validate", {{"challengeToken", ch}, {"code", code}});
    };
    // 000000 could by chance be the code of the current step, in which case 111111 is sent
    // instead, so the test does not fail at random.
    auto bad =
        validate(challenge,
                 "000000" == totp::hotp(key, totp::step_of(clock_.now_ms())) ? "111111" : "000000");
    EXPECT_EQ(bad.status, 401u);
    EXPECT_EQ(bad.body["error"], "Invalid code");
    EXPECT_EQ(bad.body["code"], "INVALID_CODE");
    // The wrong code above did not use up the challenge, so the same one is answered again.
    const std::string code = totp::hotp(key, totp::step_of(clock_.now_ms()));
    auto ok = validate(challenge, code);
    ASSERT_EQ(ok.status, 200u) << ok.body;
    EXPECT_TRUE(ok.body["token"].is_string());
    EXPECT_EQ(ok.body["user"]["username"], "dave1");
    // A challenge is spent once used, and the same code cannot sign in again.
    EXPECT_EQ(validate(challenge, code).body["code"], "CHALLENGE_EXPIRED");
    // The clock has not moved, so the code still belongs to the current step. It is refused on a
    // new challenge because it was used before, and that refusal leaves the challenge open for the
    // backup code below.
    const std::string second = login("dave1", "right password").body["challengeToken"];
    EXPECT_EQ(validate(second, code).body["code"], "INVALID_CODE");

    // A backup code works once, typed in either case and without its dash.
    std::string backup = e.backup_codes.at(0);
    // Cuts out index 4, the dash: a code of the form ABCD-EFGH becomes ABCDEFGH. The cast to
    // unsigned char below is needed because tolower is undefined for negative values.
    std::string typed = backup.substr(0, 4) + backup.substr(5);
    for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(validate(second, typed).status, 200u);
    const std::string third = login("dave1", "right password").body["challengeToken"];
    EXPECT_EQ(validate(third, backup).body["code"], "INVALID_CODE");

    // Challenges expire, and too many wrong codes drop one.
    clock_.advance(5 * 60 * 1000);
    // The challenge is exactly five minutes old. The backup code is an unused one, so only the age
    // of the challenge can be the reason for the refusal.
    auto late = validate(third, e.backup_codes.at(1));
    EXPECT_EQ(late.status, 401u);
    EXPECT_EQ(late.body["code"], "CHALLENGE_EXPIRED");
    const std::string fourth = login("dave1", "right password").body["challengeToken"];
    // The fifth wrong code drops the challenge, so even a good backup code comes too late. The
    // password step is not locked by these failures, as the next sign-in still gets a challenge.
    for (int i = 0; i < 5; ++i) validate(fourth, "ZZZZ-ZZZZ");
    EXPECT_EQ(validate(fourth, e.backup_codes.at(1)).body["code"], "CHALLENGE_EXPIRED");
    // An account suspended between the two steps is refused at the second.
    const std::string fifth = login("dave1", "right password").body["challengeToken"];
    db_.exec("UPDATE users SET banned = 1 WHERE id = ?", id);
    EXPECT_EQ(validate(fifth, e.backup_codes.at(1)).body["code"], "BANNED");
}

TEST_F(AuthFixture, AuthenticatorSetupNeedsACodeToTurnOn) {
    make_user("erin1", "right password");
    const std::string token = login("erin1", "right password").body["token"];
    // Setup only hands out a secret for the signed-in user. The second factor takes effect once
    // enable has received a code made from it, which proves that the authenticator holds the same
    // key.
    auto setup = call("POST", "/api/auth/totp/setup", json::object(), "10.0.0.1", token);
    ASSERT_EQ(setup.status, 200u);
    const auto key = *totp::base32_decode(setup.body["secret"].get<std::string>());
    // Five digits are one short of a code, so this is a malformed request (400) rather than a
    // wrong code.
    EXPECT_EQ(call("POST", "/api/auth/totp/enable", {{"code", "12345"}}, "10.0.0.1", token).status,
              400u);
    // Not on yet: sign-in needs no code.
    EXPECT_TRUE(login("erin1", "right password").body.contains("token"));
    auto on = call("POST", "/api/auth/totp/enable",
                   {{"code", totp::hotp(key, totp::step_of(clock_.now_ms()))}}, "10.0.0.1", token);
    ASSERT_EQ(on.status, 200u);
    EXPECT_EQ(on.body["backupCodes"].size(), 10u);
    EXPECT_EQ(login("erin1", "right password").body["requiresTOTP"], true);
    EXPECT_EQ(call("POST", "/api/auth/totp/setup", json::object()).status, 401u);
}

TEST_F(AuthFixture, PasswordResetAnswersAlikeAndMailsOnlyKnownAddresses) {
    // The address on file comes from registration, as it does for a real account.
    const auto made = call("POST", "/api/auth/register",
                           {{"username", "frank"},
                            {"email", "frank@example.com"},
                            {"age", "30"},
                            {"gender", "other"},
                            {"password", "old password"}});
    ASSERT_EQ(made.status, 200u) << made.body;
    make_user("grace", "old password");  // no address on file
    const json same = {{"success", true},
                       {"message", "If that username has an email on file, we sent a reset link."}};
    for (const char* name : {"frank", "grace", "nobody-here"}) {
        auto a = call("POST", "/api/auth/forgot-password", {{"username", name}}, "10.0.0.3");
        EXPECT_EQ(a.status, 200u) << name;
        EXPECT_EQ(a.body, same) << name;
    }
    // The mail is delivered after the request has been answered, so the outbox can be read only
    // after waiting.
    drain();
    auto mails = outbox();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].find("To: <frank@example.com>"), std::string::npos);
    const auto at = mails[0].find("/reset-password#token=");
    ASSERT_NE(at, std::string::npos);
    // Searching backwards from the path must find the public address directly in front of it: its
    // 25 characters start at at - 25. The link is thus built from config_.public_url.
    EXPECT_EQ(mails[0].rfind("https://chat.example.test", at),
              at - std::string("https://chat.example.test").size());
    // "/reset-password#token=" is 22 characters long, so the token starts at at + 22 and runs for
    // 64 characters.
    const std::string token = mails[0].substr(at + 22, 64);

    auto reset = [&](const std::string& t, const std::string& pw) {
        return call("POST", "/api/auth/reset-password", {{"token", t}, {"password", pw}});
    };
    const std::string session = login("frank", "old password").body["token"];
    // A password that is too short is refused without spending the token, which the next line
    // still uses.
    EXPECT_EQ(reset(token, "short").status, 400u);
    EXPECT_EQ(reset(token, "new password").status, 200u);
    EXPECT_EQ(reset(token, "another password").status, 400u);  // spent
    EXPECT_EQ(login("frank", "old password").body["error"], "Incorrect password.");
    EXPECT_EQ(login("frank", "new password").status, 200u);
    EXPECT_FALSE(accounts_.validate(session));  // the old sessions ended

    EXPECT_EQ(call("POST", "/api/auth/forgot-password", {{"username", ""}}).status, 400u);
    // One mail went to this account earlier, so only two of these three requests send another,
    // which makes three in all. A fresh address keeps the limit per address out of it.
    for (int i = 0; i < 3; ++i)
        call("POST", "/api/auth/forgot-password", {{"username", "frank"}}, "10.0.0.4");
    drain();
    EXPECT_EQ(outbox().size(), 3u);  // at most three mails an hour for one account
    // Five requests an hour from one address.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(
            call("POST", "/api/auth/forgot-password", {{"username", "frank"}}, "10.0.0.3").status,
            200u);
    EXPECT_EQ(call("POST", "/api/auth/forgot-password", {{"username", "frank"}}, "10.0.0.3").status,
              429u);
}

TEST_F(AuthFixture, ARecoveryCodeResetsALostPasswordOnce) {
    make_user("henry", "old password");
    make_user("ivy", "ivy password");
    const std::string session = login("henry", "old password").body["token"];
    auto made = call("POST", "/api/auth/recovery-codes/generate", {{"password", "old password"}},
                     "10.0.0.1", session);
    ASSERT_EQ(made.status, 200u) << made.body;
    const std::vector<std::string> codes = made.body["codes"];
    ASSERT_EQ(codes.size(), 10u);
    const std::string ivy = login("ivy", "ivy password").body["token"];
    const std::vector<std::string> ivy_codes = call("POST", "/api/auth/recovery-codes/generate",
                                                    {{"password", "ivy password"}}, "10.0.0.1", ivy)
                                                   .body["codes"];
    // Uses the same route as the mailed link, but with a name and a recovery code in place of the
    // token. The default address differs from that of login(), so failures here do not add to the
    // limit of the sign-in address.
    auto recover = [&](const std::string& name, const std::string& code, const std::string& pw,
                       const std::string& ip = "10.0.0.5") {
        return call("POST", "/api/auth/reset-password",
                    {{"username", name}, {"recoveryCode", code}, {"password", pw}}, ip);
    };
    auto remaining = [&](const std::string& token) {
        return call("GET", "/api/auth/recovery-codes/status", nullptr, "10.0.0.1", token)
            .body["remaining"];
    };

    // Refused without spending anything: a short password, another user's code, a malformed
    // or unknown code.
    EXPECT_EQ(recover("henry", codes[0], "short").status, 400u);
    const struct {
        const char* name;
        std::string code;
    } wrong[] = {
        {"henry", ivy_codes[0]}, {"henry", "not-a-code"}, {"henry", "ZZZZ-ZZZZ-ZZZZ-ZZZZ"}};
    // At most three failures count against the account, below the five that would lock it, and the
    // successful sign-in after the loop starts the count afresh.
    for (const auto& w : wrong) {
        auto a = recover(w.name, w.code, "new password");
        EXPECT_EQ(a.status, 401u) << w.code;
        EXPECT_EQ(a.body["code"], "INVALID_CODE") << w.code;
    }
    EXPECT_EQ(remaining(session), 10);
    EXPECT_EQ(login("henry", "old password").status, 200u);

    // The right code, typed in lower case without dashes, sets the new password and ends every
    // session of the old one.
    std::string typed;
    for (char c : codes[3])
        if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The name is matched without regard to case here too, as at sign-in.
    auto ok = recover("HENRY", typed, "new password");
    ASSERT_EQ(ok.status, 200u) << ok.body;
    EXPECT_FALSE(accounts_.validate(session));
    EXPECT_EQ(login("henry", "old password").body["error"], "Incorrect password.");
    // The reset ended the earlier session, so the count of remaining codes has to be read with a
    // new one.
    const std::string fresh = login("henry", "new password").body["token"];
    EXPECT_EQ(remaining(fresh), 9);
    // Spent: the same code is refused the second time.
    EXPECT_EQ(recover("henry", codes[3], "third password").status, 401u);
    EXPECT_EQ(login("henry", "new password").status, 200u);
    // Ivy's codes were never touched.
    EXPECT_EQ(remaining(ivy), 10);

    // Two requests with one code at once: only one of them sets its password.
    const auto both = call_together(
        "/api/auth/reset-password",
        {{{"username", "henry"}, {"recoveryCode", codes[5]}, {"password", "parallel one"}},
         {{"username", "henry"}, {"recoveryCode", codes[5]}, {"password", "parallel two"}}});
    // Each comparison gives 0 or 1, so a sum of 1 means exactly one request won, whichever it was.
    EXPECT_EQ((both[0].status == 200u) + (both[1].status == 200u), 1)
        << both[0].body << both[1].body;
    // Tries both passwords to show that the losing request changed nothing, rather than being
    // refused after it had overwritten the password.
    EXPECT_EQ((login("henry", "parallel one").status == 200u) +
                  (login("henry", "parallel two").status == 200u),
              1);
}

TEST_F(AuthFixture, WrongRecoveryCodesCountLikeFailedSignIns) {
    make_user("jack1", "jack password");
    const std::string session = login("jack1", "jack password").body["token"];
    const std::vector<std::string> codes =
        call("POST", "/api/auth/recovery-codes/generate", {{"password", "jack password"}},
             "10.0.0.1", session)
            .body["codes"];
    auto recover = [&](const std::string& name, const std::string& code, const std::string& ip) {
        return call("POST", "/api/auth/reset-password",
                    {{"username", name}, {"recoveryCode", code}, {"password", "new password"}}, ip);
    };
    // Five wrong codes, from several addresses, hold the account: even the right code waits, and
    // so does the sign-in, since both count against the same account.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(recover("jack1", "AAAA-BBBB-CCCC-DDDD", "10.0.1." + std::to_string(i)).status,
                  401u);
    // The code is a good one and is refused only because the account is held. It is accepted once
    // the 15 minutes are over, so a refusal of this kind does not spend it.
    auto held = recover("jack1", codes[0], "10.0.2.1");
    EXPECT_EQ(held.status, 429u);
    EXPECT_EQ(held.body["code"], "RATE_LIMITED");
    EXPECT_EQ(login("jack1", "jack password", "10.0.2.1").status, 429u);
    clock_.advance(15 * 60 * 1000);
    EXPECT_EQ(recover("jack1", codes[0], "10.0.2.1").status, 200u);

    // Twenty failures from one address hold that address, whatever names it tries.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(recover("nobody" + std::to_string(i), codes[1], "10.0.3.1").status, 401u);
    // The code is valid for jack1 and the address alone is the reason for the 429. From another
    // address it works at once: neither the tries under unknown names nor this refusal spent it.
    EXPECT_EQ(recover("jack1", codes[1], "10.0.3.1").status, 429u);
    EXPECT_EQ(recover("jack1", codes[1], "10.0.3.2").status, 200u);
}

TEST_F(AuthFixture, UsernameCheck) {
    make_user("taken-name", "whatever1");
    // The answer is compared as a whole, including the null error of a free name. "a_" breaks two
    // rules and gets the length text, so length is checked first. "Taken-Name" is refused for its
    // capitals and not as taken: names are not lowered here, unlike at sign-in.
    const std::pair<const char*, json> cases[] = {
        {"abc", {{"valid", false}, {"error", "Username must be at least 5 characters."}}},
        {"a_", {{"valid", false}, {"error", "Username must be at least 5 characters."}}},
        {"bad_name_",
         {{"valid", false},
          {"error",
           "Lowercase letters, numbers, underscores, and hyphens only (underscores/hyphens "
           "can't be first or last)."}}},
        {"Taken-Name",
         {{"valid", false},
          {"error",
           "Lowercase letters, numbers, underscores, and hyphens only "
           "(underscores/hyphens can't be first or last)."}}},
        {"taken-name", {{"valid", false}, {"error", "Username is already taken."}}},
        {"free-name", {{"valid", true}, {"error", nullptr}}},
    };
    for (const auto& [name, want] : cases)
        EXPECT_EQ(call("GET", std::string("/api/auth/check-username?username=") + name).body, want)
            << name;
}

TEST_F(AuthFixture, RegistrationChecksEveryFieldAgainAndSignsIn) {
    make_user("inviter", "whatever1");
    // The referrer has spaces around it and a capital on purpose. It must still resolve to the
    // user inviter, which is checked through referrer_id below.
    const json good = {
        {"username", "newbie"}, {"email", "newbie@example.com"}, {"age", "30"},
        {"gender", "other"},    {"password", "long enough"},     {"referrer", " Inviter "}};
    struct Case {
        // The field of the good body that is replaced by value; field is the one that the refusal
        // has to name.
        const char* key;
        json value;
        const char* field;
        const char* error;
    };
    // Several values sit just past a limit: 4 characters where 5 are needed, ages 17 and 121
    // around 18 to 120, passwords of 7 and 129 characters around 8 to 128.
    const Case cases[] = {
        {"username", "", "username", "Username is required."},
        {"username", "ab_c", "username", "Username must be at least 5 characters."},
        {"username", "Newbie", "username",
         "Lowercase letters, numbers, underscores, and hyphens only "
         "(underscores/hyphens can't be first or last)."},
        {"username", "inviter", "username", "Username is already taken."},
        {"email", "", "email", "Email is required."},
        {"email", "no-at-sign.example.com", "email",
         "Please enter a valid email address (name@example.com)."},
        {"age", "", "age", "Age is required."},
        {"age", "17", "age", "You must be at least 18 years old to register."},
        {"age", "121", "age", "Age must be 120 or under."},
        {"age", "2x", "age", "Age must be a whole number."},
        {"gender", "robot", "gender", "Please select your gender."},
        {"password", "", "password", "Password is required."},
        {"password", "seven77", "password", "Password must contain at least 8 characters."},
        {"password", std::string(129, 'p'), "password",
         "Password must be 128 characters or fewer."},
        {"referrer", "nobody-known", "referrer", "No user with that name was found."},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy of the good body, so a single field is wrong and the
        // error cannot come from an earlier case.
        json body = good;
        body[c.key] = c.value;
        auto a = call("POST", "/api/auth/register", body);
        EXPECT_EQ(a.status, 400u) << c.key << " " << c.value;
        EXPECT_EQ(a.body["field"], c.field) << c.value;
        EXPECT_EQ(a.body["error"], c.error) << c.value;
    }
    // None of the 15 refused requests created the account. They did not use up the address's limit
    // either, since five accounts can still be made from it below.
    EXPECT_FALSE(accounts_.find_user("newbie"));

    auto made = call("POST", "/api/auth/register", good);
    ASSERT_EQ(made.status, 200u) << made.body;
    EXPECT_EQ(made.body["user"]["username"], "newbie");
    EXPECT_TRUE(accounts_.validate(made.body["token"].get<std::string>()));
    const auto id = accounts_.find_user("newbie")->id;
    EXPECT_EQ(db_.query_int("SELECT referrer_id FROM auth_profiles WHERE user_id = ?", id),
              accounts_.find_user("inviter")->id);
    EXPECT_EQ(login("newbie", "long enough").status, 200u);
    EXPECT_EQ(call("POST", "/api/auth/register", good).body["error"], "Username is already taken.");

    // One address may create a few accounts an hour, no more.
    for (int i = 0; i < 4; ++i) {
        json body = good;
        body["username"] = "bulk-" + std::to_string(i);
        body["referrer"] = "";
        EXPECT_EQ(call("POST", "/api/auth/register", body).status, 200u);
    }
    json body = good;
    body["username"] = "bulk-last";
    EXPECT_EQ(call("POST", "/api/auth/register", body).status, 429u);
    EXPECT_EQ(call("POST", "/api/auth/register", body, "10.0.0.8").status, 200u);
}

}  // namespace
}  // namespace zc
