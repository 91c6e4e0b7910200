/*
 * Decides by label whether a window falls under the capability of our own pages. The label is
 * tried against each pattern until one matches, and both free functions at the end read the same
 * single capability object.
 */
#include "core/capability.h"

#include <algorithm>

namespace zc {

// Only the latest "*" is remembered. For "a*bc" against "abbc", the star first takes nothing and
// "b" matches, then "c" meets the second "b"; the match resumes after the star, which now takes
// one character, and succeeds.
bool glob_match(std::string_view p, std::string_view t) {
    // Iterative match with one backtrack point per "*", linear enough for labels.
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (pi < p.size() && p[pi] == t[ti]) {
            ++pi;
            ++ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

const Capability& local_pages_capability() {
    // Command table entries store this object's address, so it must stay in place for the whole
    // run. The dash counts in matching: "dm-*" covers "dm-5" but neither "dm" nor "dmcall-5".
    static const Capability local{
        "local-pages",
        {
            "main",          "authnotice-*", "extlink-*",     "addfriend-*",   "auditlogs-*",
            "avsettings-*",  "cam-*",        "connections-*", "dm-*",          "dmcall-*",
            "editprofile-*", "gift-*",       "karaoke-*",     "leaderboard-*", "members-*",
            "music-*",       "ntt-*",        "profile-*",     "room-*",        "roominvite-*",
            "rooms-*",       "screen-*",     "services-*",    "settings-*",    "subscriptions-*",
            "trivia-*",      "viewers-*",    "wallet-*",      "whatsnew-*",    "toast-*",
        }};
    return local;
}

bool Capability::applies_to(std::string_view label) const {
    return std::any_of(label_patterns.begin(), label_patterns.end(),
                       [&](std::string_view p) { return glob_match(p, label); });
}

const std::vector<std::string_view>& capability_label_patterns() {
    return local_pages_capability().label_patterns;
}

bool label_has_capability(std::string_view label) {
    return local_pages_capability().applies_to(label);
}

}  // namespace zc
