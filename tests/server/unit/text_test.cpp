#include "common/text.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

TEST(Text, CodePointsRejectMalformedUtf8) {
    struct Case {
        std::string text;
        std::optional<std::size_t> count;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"Zo\xC3\xAB", 3},                   // ë
        {"\xF0\x9F\x98\x80", 1},             // an emoji outside the first plane
        {"\xC0\xAF", std::nullopt},          // overlong "/"
        {"\xE0\x80\xAF", std::nullopt},      // overlong "/" in three bytes
        {"\xED\xA0\x80", std::nullopt},      // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
        {"ab\xE2\x82", std::nullopt},        // cut short
        {"\x80", std::nullopt},              // a lone continuation byte
        {"\xC3\x28", std::nullopt},          // a lead byte without its continuation
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_code_points(c.text), c.count) << c.text;
}

TEST(Text, LengthTrimLower) {
    EXPECT_EQ(utf8_length("Zo\xC3\xAB \xF0\x9F\x98\x80"), 5u);
    EXPECT_EQ(trim(" \t\r\n ab c \n"), "ab c");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(lower("MiXeD \xC3\x8B"), "mixed \xC3\x8B");
}

// The form JavaScript writes with toISOString, milliseconds included, also before 1970.
TEST(Text, IsoTimeKeepsMilliseconds) {
    EXPECT_EQ(iso_time(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(iso_time(1772359200123), "2026-03-01T10:00:00.123Z");
    EXPECT_EQ(iso_time(-1), "1969-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace zc
