/*
 * Runs tables of inputs through three yes-or-no rules: which window labels hold the capability,
 * when a glob pattern matches a text, and which URLs the opener accepts. The cases share no state,
 * and a failure prints the input that caused it.
 */
#include "core/capability.h"

#include <gtest/gtest.h>

#include "core/opener_rules.h"

using namespace zc;

TEST(Capability, LabelPatterns) {
    // Adding or removing a pattern must change this number too.
    EXPECT_EQ(capability_label_patterns().size(), 30u);
    struct Case {
        const char* label;
        bool granted;
    } cases[] = {
        {"main", true},
        {"room-ABC", true},
        {"dm-42", true},
        {"dmcall-42", true},
        {"cam-ROOM-7", true},
        {"toast-1700000000000-3", true},
        {"avsettings-main", true},
        {"gift-self", true},
        {"extlink-123", true},
        {"ytwatch-ABC-1", false},
        {"main2", false},
        {"Main", false},
        {"room", false},
        {"xroom-ABC", false},
        {"", false},
        {"roomABC", false},
        {"room-", true},
    };
    // Matching is case-sensitive and covers the whole label: "xroom-ABC" fails at its start and
    // "main2" at its end. "room-" passes because a star may match nothing, while "room" lacks the
    // dash.
    for (const auto& c : cases) EXPECT_EQ(label_has_capability(c.label), c.granted) << c.label;
}

TEST(Capability, GlobMatching) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*", "", true},          {"a*", "a", true},         {"a*c", "abbc", true},
        {"a*c", "abcd", false},   {"*-*", "x-y", true},      {"*-*", "xy", false},
        {"ab", "ab", true},       {"ab", "abc", false},      {"**", "x", true},
        {"a*b*c", "aXbYc", true}, {"a*b*c", "aXcYb", false},
    };
    // A pattern must use up the whole text. "a*c" fails on "abcd" because the d is left over, and
    // "a*b*c" fails on "aXcYb" because no c follows the b.
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(Opener, UrlForms) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://zorvchat.example/terms", true},
        {"http://example.com", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"mailto:support@zorvchat.example", true},
        {"tel:+6321234567", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"zorvchat://app/index.html", false},
        {"ftp://example.com/x", false},
        {"/home/user/file.txt", false},
        {"https:/example.com", false},
        {"http://", false},
        {"https://exa mple.com", false},
        {"https://example.com/\n--flag", false},
        {"", false},
        {"data:text/html,hi", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
}
