// One-time codes, backup codes and the rate limiter: pure pieces without a server.
#include "features/auth/totp.h"

#include <gtest/gtest.h>

#include "features/auth/rate_limiter.h"
#include "features/auth/rules.h"
#include "features/auth/secret_box.h"

namespace zc {
namespace {

// The 20 ASCII characters are themselves the raw key bytes, not Base32 text. The lambda gives both
// iterators the same string to point into.
const std::vector<std::uint8_t> rfc_key = [] {
    const std::string s = "12345678901234567890";
    return std::vector<std::uint8_t>(s.begin(), s.end());
}();

TEST(Totp, MatchesTheReferenceVectors) {
    // The published SHA-1 vectors, cut to six digits.
    const std::pair<std::int64_t, const char*> cases[] = {
        {59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
        {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"},
    };
    // The table is in seconds and step_of takes milliseconds. Second 59 falls in step 1 of the
    // 30-second steps. Codes are compared as text because "005924" must keep its leading zeros.
    for (const auto& [seconds, code] : cases)
        EXPECT_EQ(totp::hotp(rfc_key, totp::step_of(seconds * 1000)), code) << seconds;
}

TEST(Totp, Base32RoundTripAndBadInput) {
    // 20 bytes are 160 bits, which at 5 bits a character gives exactly 32 characters and needs no
    // padding.
    EXPECT_EQ(totp::base32_encode(rfc_key), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    // Decoding ignores spaces and case, so a secret typed in groups of four still yields the same
    // key.
    EXPECT_EQ(totp::base32_decode("gezd gnbv gy3t qojq gezd gnbv gy3t qojq"), rfc_key);
    EXPECT_FALSE(totp::base32_decode("GEZ1"));  // 1 is not in the alphabet
    EXPECT_EQ(totp::base32_decode(totp::new_secret())->size(), 20u);
}

TEST(Totp, AcceptsOneStepOfDriftAndRefusesReplays) {
    // 1234567890 s divided by 30 is exactly 41152263, so this instant is the very start of a step.
    const std::int64_t now = 1234567890'000;
    const auto step = totp::step_of(now);
    const std::string previous = totp::hotp(rfc_key, step - 1);
    const std::string current = totp::hotp(rfc_key, step);
    // The last argument is the newest step already used, with -1 for none. The result is the step
    // that matched, the same kind of value that a later call takes as its last argument.
    EXPECT_EQ(totp::match(rfc_key, previous, now, -1), step - 1);
    EXPECT_EQ(totp::match(rfc_key, current, now, -1), step);
    EXPECT_EQ(totp::match(rfc_key, totp::hotp(rfc_key, step + 1), now, -1), step + 1);
    // Two steps ahead is outside the window of one step either way, even though the code itself is
    // genuine.
    EXPECT_FALSE(totp::match(rfc_key, totp::hotp(rfc_key, step + 2), now, -1));
    // A code of a step already used (or older) is refused.
    EXPECT_FALSE(totp::match(rfc_key, current, now, static_cast<std::int64_t>(step)));
    EXPECT_FALSE(totp::match(rfc_key, previous, now, static_cast<std::int64_t>(step - 1)));
    // Five digits, or a letter among six characters, give an empty result like any wrong code.
    EXPECT_FALSE(totp::match(rfc_key, "12345", now, -1));
    EXPECT_FALSE(totp::match(rfc_key, "12345a", now, -1));
}

TEST(Totp, BackupCodesNormalise) {
    const std::string code = totp::new_backup_code();
    // Four symbols, a hyphen and four more make nine. This is an ASSERT because the next line
    // indexes into the string.
    ASSERT_EQ(code.size(), 9u);
    EXPECT_EQ(code[4], '-');
    EXPECT_EQ(totp::normalize_backup_code("abcd-ef23"), "ABCD-EF23");
    // The hyphen is optional on input and is put back, so both spellings compare equal to one
    // stored form.
    EXPECT_EQ(totp::normalize_backup_code("abcdef23"), "ABCD-EF23");
    // Seven symbols are too few, and in the next case the length is right but the separator is not
    // a hyphen.
    EXPECT_FALSE(totp::normalize_backup_code("abc-ef23"));
    EXPECT_FALSE(totp::normalize_backup_code("abcd;ef23"));
}

TEST(SlidingWindowLimiter, HoldsAKeyUntilTheOldestEventLeavesTheWindow) {
    // Three events are allowed per 1000 ms. record() returns how many are left after the one it
    // adds, hence 2, 1, 0.
    SlidingWindowLimiter l(3, 1000);
    EXPECT_EQ(l.record("a", 0), 2);
    EXPECT_EQ(l.record("a", 100), 1);
    EXPECT_EQ(l.blocked_for("a", 100), 0);
    EXPECT_EQ(l.record("a", 200), 0);
    // The wait is counted from the oldest event: it came at 0 and leaves at 1000, so at 200 there
    // are 800 ms to go.
    EXPECT_EQ(l.blocked_for("a", 200), 800);
    EXPECT_EQ(l.blocked_for("b", 200), 0);   // keys are independent
    EXPECT_EQ(l.blocked_for("a", 1000), 0);  // the first event left the window
    // The events at 100, 200 and 1000 now fill the window, so none is left. An event exactly 1000
    // ms old no longer counts.
    EXPECT_EQ(l.record("a", 1000), 0);       // ... but three are in it again
    l.reset("a");
    EXPECT_EQ(l.blocked_for("a", 1000), 0);
    // Milliseconds round up to whole seconds: 800 gives 1 and 1001 gives 2, so a client that waits
    // as told does not return too early.
    EXPECT_EQ(retry_after_seconds(800), 1);
    EXPECT_EQ(retry_after_seconds(1001), 2);
}

TEST(SecretBox, SealsAndRefusesTampering) {
    std::array<unsigned char, 32> key{};
    key[0] = 7;
    SecretBox box(key);
    const std::string sealed = box.seal("JBSWY3DPEHPK3PXP");
    EXPECT_EQ(sealed.find("JBSWY3DPEHPK3PXP"), std::string::npos);
    EXPECT_EQ(box.open(sealed), "JBSWY3DPEHPK3PXP");
    std::string bad = sealed;
    // Picks a character that differs from the current last one, whatever that is, so the sealed
    // text really changes.
    bad.back() = bad.back() == '0' ? '1' : '0';
    EXPECT_FALSE(box.open(bad));
    key[0] = 8;
    // One changed key byte is enough for opening to fail with an empty result instead of returning
    // garbage.
    EXPECT_FALSE(SecretBox(key).open(sealed));
}

TEST(RegistrationRules, UserNames) {
    // The second column is the expected start of the error, and nullptr means the name is
    // accepted. The lengths sit on both sides of the limits: 4 is refused, 26 passes and 27 is
    // refused.
    const std::pair<const char*, const char*> cases[] = {
        {"abcd", "Username must be at least 5 characters."},
        {"abcdefghijklmnopqrstuvwxyz", nullptr},  // 26
        {"abcdefghijklmnopqrstuvwxyz0", "Username must be 26 characters or fewer."},
        {"a_b-c9", nullptr},
        {"_abcde", "Lowercase"},
        {"abcde-", "Lowercase"},
        {"Abcdef", "Lowercase"},
        {"abc def", "Lowercase"},
    };
    for (const auto& [name, want] : cases) {
        auto e = auth_rules::username_error(name);
        if (!want)
            EXPECT_FALSE(e) << name;
        else
            ASSERT_TRUE(e && e->rfind(want, 0) == 0) << name;
    }
}

TEST(AuthRules, CountryFlagIsTwoRegionalIndicatorsForACapitalCode) {
    // Each letter maps to U+1F1E6 plus its place after A. P is 15 further, U+1F1F5, whose UTF-8
    // form ends in B5; H is 7 further and ends in AD.
    EXPECT_EQ(auth_rules::country_flag("PH"), "\xF0\x9F\x87\xB5\xF0\x9F\x87\xAD");
    for (const char* bad : {"", "P", "ph", "PHL", "P1"})
        EXPECT_EQ(auth_rules::country_flag(bad), "") << bad;
}

}  // namespace
}  // namespace zc
