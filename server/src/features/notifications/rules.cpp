/*
 * Finds the names a message may mention and cuts a message down to a short excerpt. Both functions
 * work on the text alone: they look up no user, so a candidate is only a possible name until a
 * caller matches it to an account.
 */
#include "features/notifications/rules.h"

#include <algorithm>
#include <regex>

namespace zc::notification_rules {
namespace {

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Trailing dashes go before the duplicate check, so "ann-" and "ann" count as one name, and a run
// of dashes alone adds nothing.
void add_unique(std::vector<std::string>& out, std::string name, std::size_t max_names) {
    while (!name.empty() && name.back() == '-') name.pop_back();
    if (name.empty() || out.size() >= max_names) return;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
}

}  // namespace

std::vector<std::string> mention_candidates(std::string_view content, std::size_t max_names) {
    constexpr std::size_t longest_name = 30;
    std::vector<std::string> out;
    for (std::size_t at = content.find('@'); at != std::string_view::npos && out.size() < max_names;
         at = content.find('@', at + 1)) {
        std::string run;
        for (std::size_t i = at + 1;
             i < content.size() && name_char(content[i]) && run.size() < longest_name; ++i)
            run.push_back(lower_ascii(content[i]));
        // Starting at 1 keeps a leading dash from giving an empty prefix. "ann-marie-x" adds
        // "ann", "ann-marie" and then, below, the whole run.
        for (std::size_t i = 1; i < run.size(); ++i)
            if (run[i] == '-') add_unique(out, run.substr(0, i), max_names);
        add_unique(out, run, max_names);
    }
    return out;
}

std::string excerpt(std::string_view content, std::size_t max_chars) {
    static const std::regex tags(R"(\[/?(b|i|u|sup|sub|bg|color|size|font)(=[^\]\n]{0,30})?\])",
                                 std::regex::icase);
    const std::string untagged = std::regex_replace(std::string(content), tags, "");
    std::string out;
    std::size_t chars = 0;
    bool space = false;
    for (std::size_t i = 0; i < untagged.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(untagged[i]);
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            space = !out.empty();
            continue;
        }
        const bool starts_char = (c & 0xC0) != 0x80;
        if (starts_char) {
            // A pending space counts before it is written, so the cut never leaves one before the
            // "…". With max_chars 3, "abc" stays whole and "ab cd" gives "ab…", as 2 + 1 reaches
            // the limit.
            if (chars + (space ? 1 : 0) >= max_chars) return out + "…";
            if (space) {
                out.push_back(' ');
                ++chars;
                space = false;
            }
            ++chars;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace zc::notification_rules
