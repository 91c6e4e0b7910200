/*
 * Pins down the pure rules of server administration, with no database or server behind them: which
 * setting values are accepted, which right a setting needs, how secrets are masked, and how TURN
 * addresses and search text are parsed. The cases sit in pairs around each limit, so moving a
 * limit by one step fails a test.
 */
#include <gtest/gtest.h>

#include "features/server_admin/rules.h"

namespace zc::server_admin {
namespace {

TEST(ServerAdminRules, ValuesAreCheckedPerKind) {
    struct Case {
        const char* key;
        const char* value;
        bool ok;
    };
    // Upload sizes are whole numbers from 1 to 2048, so "0", "2049" and "12.5" all fail. An empty
    // text is accepted for the minimum version and the icon. A secret's key is refused just like
    // an unknown one, whatever its value.
    const Case cases[] = {
        {"dark_theme_enabled", "true", true},
        {"dark_theme_enabled", "1", false},
        {"max_upload_mb", "2048", true},
        {"max_upload_mb", "2049", false},
        {"max_upload_mb", "0", false},
        {"max_upload_mb", "-5", false},
        {"max_upload_mb", "12.5", false},
        {"zc_conversion_rate", "0.1", true},
        {"zc_conversion_rate", "0.05", false},
        {"zc_conversion_rate", "1e3", false},
        {"server_name", "Thirty-two characters exactly!!!", true},
        {"server_name", "Thirty-three characters exactly!!!", false},
        {"server_name", "tab\there", false},
        {"room_design", "studio", true},
        {"room_design", "gallery", false},
        {"native_min_version", "", true},
        {"native_min_version", "3.1.0", true},
        {"native_min_version", "3.1", false},
        {"native_min_version", "3.1.0.4", false},
        {"native_download_url", "https://example.com/setup.exe", true},
        {"native_download_url", "javascript:alert(1)", false},
        {"server_icon", "", true},
        {"server_icon", "/uploads/server-icon-0af3.png", true},
        {"server_icon", "/uploads/server-icon-0af3.svg", false},
        {"server_icon", "/uploads/../server-icon-0af3.png", false},
        {"server_icon", "https://evil.example/a.png", false},
        {"secret_turn_shared_secret", "x", false},
        {"no_such_key", "x", false},
    };
    // value_error() returns an empty optional for a good value, hence the negation.
    for (const auto& c : cases)
        EXPECT_EQ(!value_error(c.key, c.value).has_value(), c.ok) << c.key << "=" << c.value;
}

TEST(ServerAdminRules, RightsSplitAdministratorsAndStaff) {
    EXPECT_EQ(setting_rule("gatekeeper_enabled")->right, Right::admin);
    EXPECT_EQ(setting_rule("native_min_version")->right, Right::admin);
    EXPECT_EQ(setting_rule("max_upload_mb")->right, Right::staff);
    // Secrets have no rule here, so callers get a null pointer and must check it before reading
    // `right`.
    EXPECT_EQ(setting_rule("secret_turn_password"), nullptr);
}

TEST(ServerAdminRules, SecretsShowAMaskAndAtMostFourCharacters) {
    EXPECT_EQ(secret_preview(""), "");
    // Five characters are too few to reveal part of them, so only the mask appears; the long
    // secret shows its last four, "cret".
    EXPECT_EQ(secret_preview("short"), "••••");
    EXPECT_EQ(secret_preview("a-long-shared-secret"), "••••cret");
}

TEST(ServerAdminRules, TurnUrlsAndSearchPatterns) {
    // Line breaks and commas separate the addresses, blanks around them are dropped, and the
    // trailing comma adds no empty third entry.
    auto urls = turn_urls("turn:127.0.0.1:3478?transport=udp\n turns:relay.example:5349 ,");
    ASSERT_TRUE(urls);
    EXPECT_EQ(urls->size(), 2u);
    EXPECT_FALSE(turn_urls("http://relay.example"));
    EXPECT_FALSE(turn_urls("turn:a b"));
    EXPECT_EQ(like_prefix("50%_off\\"), "50\\%\\_off\\\\%");
}

}  // namespace
}  // namespace zc::server_admin
