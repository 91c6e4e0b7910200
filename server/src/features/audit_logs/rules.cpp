/*
 * Reads the audit query's string parameters one after another and stops at the first bad one,
 * whose message becomes the result. Numbers are clamped into range, dates become epoch
 * milliseconds through parse_utc, and the range is checked last, once both ends are known.
 * like_pattern stands apart: it prepares a search text for SQL LIKE and is not called by
 * read_query. Nothing here keeps state between calls.
 */
#include "features/audit_logs/rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/text.h"

namespace zc::audit_rules {
namespace {

// The bounds test comes first, so a short text gives nothing instead of a read past its end. A
// sign or a space is refused as well.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end of its year. 1970-01-01 gives y
    // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A whole number parameter: absent is the fallback, anything but digits is refused.
std::optional<std::int64_t> number(const std::map<std::string, std::string>& p, const char* key,
                                   std::int64_t fallback, bool& bad) {
    auto it = p.find(key);
    if (it == p.end() || it->second.empty()) return fallback;
    std::int64_t v = 0;
    const auto& s = it->second;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number too big for 64 bits is still a number: it saturates here and the clamp in
    // read_query brings it into range, so a 30-digit page becomes 100000.
    if (ec == std::errc::result_out_of_range) return s[0] == '-' ? INT64_MIN : INT64_MAX;
    if (ec != std::errc() || end != s.data() + s.size()) {
        bad = true;
        return std::nullopt;
    }
    return v;
}

std::string param(const std::map<std::string, std::string>& p, const char* key) {
    auto it = p.find(key);
    return it == p.end() ? std::string() : it->second;
}

}  // namespace

std::optional<std::int64_t> parse_utc(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.mmm]Z
    if (s.size() != 20 && s.size() != 24) return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
        s.back() != 'Z')
        return std::nullopt;
    auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
    std::optional<int> ms = 0;
    if (s.size() == 24) {
        if (s[19] != '.') return std::nullopt;
        ms = digits(s, 20, 3);
    }
    if (!y || !mo || !d || !h || !mi || !se || !ms) return std::nullopt;
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month has to be checked before it serves as an index into month_days.
    if (*y < 1970 || *mo < 1 || *mo > 12 || *d < 1) return std::nullopt;
    const int last = month_days[*mo - 1] + (*mo == 2 && leap(*y) ? 1 : 0);
    if (*d > last || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
    const std::int64_t days =
        days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
    // For 1970-01-02T01:01:01Z: ((1 * 24 + 1) * 60 + 1) * 60000 + 1000 = 90061000.
    return ((days * 24 + *h) * 60 + *mi) * 60'000 + *se * 1000LL + *ms;
}

std::string like_pattern(std::string_view text) {
    std::string out = "%";
    for (char c : text) {
        // The wildcards and the escape character itself get a backslash, so 50%_a becomes
        // %50\%\_a%.
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

std::variant<Query, std::string> read_query(const std::map<std::string, std::string>& p) {
    Query q;
    bool bad = false;
    const auto page = number(p, "page", 1, bad);
    if (bad) return std::string("page must be a whole number.");
    const auto limit = number(p, "limit", default_limit, bad);
    if (bad) return std::string("limit must be a whole number.");
    q.page = std::clamp<std::int64_t>(*page, 1, max_page);
    q.limit = std::clamp<std::int64_t>(*limit, 1, max_limit);

    q.category = param(p, "category");
    // Only the form is checked: an empty category passes, and so does a well-formed name that no
    // entry uses.
    if (q.category.size() > 32 || !std::all_of(q.category.begin(), q.category.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || c == '_';
        }))
        return std::string("Unknown category.");
    q.severity = param(p, "severity");
    if (!q.severity.empty() && q.severity != "critical" && q.severity != "warning" &&
        q.severity != "info")
        return std::string("severity must be critical, warning or info.");
    q.search = trim(param(p, "q"));
    if (utf8_length(q.search) > max_search_chars)
        return std::string("The search is too long (at most 100 characters).");

    for (const auto& [key, slot] : {std::pair{"from", &q.from}, std::pair{"to", &q.to}}) {
        const std::string text = param(p, key);
        if (text.empty()) continue;
        *slot = parse_utc(text);
        if (!*slot) return std::string(key) + " must be a date like 2026-01-31T00:00:00Z.";
    }
    // The end of a range counts up to its last millisecond.
    if (q.to && param(p, "to").size() == 20) *q.to += 999;
    // Compared after the widening above, so a start of 10:00:00.500 and an end of 10:00:00 on the
    // same day are still a valid range.
    if (q.from && q.to && *q.from > *q.to)
        return std::string("The start date is after the end date.");
    return q;
}

}  // namespace zc::audit_rules
