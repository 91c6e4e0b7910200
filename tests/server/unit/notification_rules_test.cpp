/*
 * Checks two text rules for notifications: which names a message may be mentioning, and how its
 * text is shortened for display. Both are plain functions from string to result.
 */
#include <gtest/gtest.h>

#include "features/notifications/rules.h"

namespace nr = zc::notification_rules;

TEST(MentionCandidates, NamesAfterEachAtSign) {
    struct Case {
        const char* content;
        std::vector<std::string> want;
    };
    // Names come back in lower case, once each. A hyphenated run gives both the part before the
    // hyphen and the whole, and an @ inside a mail address counts too.
    const Case cases[] = {
        {"hi @Wren", {"wren"}},      {"@ann-marie, see", {"ann", "ann-marie"}},
        {"@bob- and @bob", {"bob"}}, {"mail yuki@host.example", {"host"}},
        {"no mention @ here", {}},   {"@a_b_c!", {"a_b_c"}},
        {"@x @y @x", {"x", "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(nr::mention_candidates(c.content), c.want) << c.content;
}

TEST(MentionCandidates, LongRunsAndManyNamesAreBounded) {
    const std::string run(40, 'a');
    // A run of 40 letters is cut to 30, and 50 different names are cut to 16.
    EXPECT_EQ(nr::mention_candidates("@" + run), std::vector<std::string>{std::string(30, 'a')});
    std::string many;
    for (int i = 0; i < 50; ++i) many += "@user" + std::to_string(i) + " ";
    EXPECT_EQ(nr::mention_candidates(many).size(), 16u);
}

TEST(Excerpt, DropsFormattingCollapsesSpaceAndCuts) {
    EXPECT_EQ(nr::excerpt("[b]bold[/b] and [color=#ff0000]red[/color]"), "bold and red");
    EXPECT_EQ(nr::excerpt("  a \n\n b\t c  "), "a b c");
    // The limit counts the kept characters without the ellipsis, so a cut text is one longer.
    EXPECT_EQ(nr::excerpt("abcdef", 4), "abcd…");
    EXPECT_EQ(nr::excerpt("abcd", 4), "abcd");
    // Characters, not bytes: four two-byte letters fit in four.
    EXPECT_EQ(nr::excerpt("äöüß", 4), "äöüß");
    EXPECT_EQ(nr::excerpt("äöüßx", 4), "äöüß…");
    EXPECT_EQ(nr::excerpt("[unknown]tag"), "[unknown]tag");
}
