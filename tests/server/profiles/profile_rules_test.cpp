/*
 * Checks the text and choice rules for profiles as pure functions. Each text check returns an
 * error message or nothing, with the upper limit passed in by the caller. Lengths count
 * characters, while control characters, invisible or direction-changing ones and broken UTF-8 are
 * refused at any length.
 */
#include <gtest/gtest.h>

#include "features/profiles/profiles.h"

namespace R = zc::profile_rules;

TEST(ProfileRules, DisplayNames) {
    // Runs of spaces, tabs and newlines become one space and the ends are trimmed, so blank input
    // turns into an empty string.
    EXPECT_EQ(R::collapse_spaces("  ab \t\n cd  "), "ab cd");
    EXPECT_EQ(R::collapse_spaces(" \t "), "");
    struct Case {
        std::string name;
        bool ok;
    };
    // The limits are 5 and 20 here. Five emoji take 20 bytes but count as five characters, so they
    // just reach the minimum. The last name has an invalid UTF-8 sequence.
    const Case cases[] = {
        {"ab cd", true},
        {"abcd", false},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
         true},  // five emoji
        {std::string(20, 'x'), true},
        {std::string(21, 'x'), false},
        {"evil\xE2\x80\xAEname", false},  // right-to-left override
        {"zero\xE2\x80\x8Bwidth", false},
        {"tab\tname", false},
        {"bad\xC0\xAFname", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!R::display_name_error(c.name, 20).has_value(), c.ok) << c.name;
    EXPECT_EQ(R::display_name_error("abc", 20), "Display name must be at least 5 characters");
    EXPECT_EQ(R::display_name_error(std::string(41, 'x'), 40),
              "Display name too long (max 40 chars)");
}

TEST(ProfileRules, FreeTexts) {
    // The flag says whether line breaks are allowed. It does not admit other control characters,
    // as the bell below shows.
    EXPECT_FALSE(R::free_text_error("line one\nline two", 190, true, "Bio"));
    EXPECT_TRUE(R::free_text_error("line one\nline two", 128, false, "Status"));
    EXPECT_TRUE(R::free_text_error("bell\x07", 190, true, "Bio"));
    EXPECT_TRUE(R::free_text_error("swap\xE2\x80\xAEtext", 190, true, "Bio"));
    // The limit counts characters, not bytes.
    std::string max_bio;
    // 190 two-byte letters make 380 bytes, so a byte count would refuse this text. One more
    // character makes 191 and is over the limit.
    for (int i = 0; i < 190; ++i) max_bio += "\xC3\xAB";
    EXPECT_FALSE(R::free_text_error(max_bio, 190, true, "Bio"));
    EXPECT_EQ(R::free_text_error(max_bio + "x", 190, true, "Bio"), "Bio too long (max 190 chars)");
}

TEST(ProfileRules, ShapesAndStatuses) {
    for (const char* s : {"circle", "rounded", "squircle", "hex", "diamond"})
        EXPECT_TRUE(R::valid_shape(s)) << s;
    // Names must match exactly: case and a trailing space matter.
    for (const char* s : {"", "square", "Circle", "hex "}) EXPECT_FALSE(R::valid_shape(s)) << s;
    for (const char* s : {"online", "away", "dnd", "invisible"})
        EXPECT_TRUE(R::valid_status(s)) << s;
    // "offline" is not a status that a user can choose; "invisible" is.
    for (const char* s : {"offline", "busy", "ONLINE"}) EXPECT_FALSE(R::valid_status(s)) << s;
}
