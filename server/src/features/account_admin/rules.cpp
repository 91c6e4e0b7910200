/*
 * Turns names into one normal form for storing and another for comparing, using ICU. Staff input
 * goes through the first, which may refuse it; the second is applied to both sides of a comparison
 * and its result is not meant for display.
 */
#include "features/account_admin/rules.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/text.h"

namespace zc::account_rules {

// Index 0 of the result holds the accepted name and index 1 the refusal text.
std::variant<std::string, std::string> staff_username(const std::string& raw,
                                                      std::size_t max_chars) {
    using Refusal = std::variant<std::string, std::string>;
    const std::string trimmed = trim(raw);
    if (!utf8_code_points(trimmed))
        return Refusal(std::in_place_index<1>, "The name is not valid text.");
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return Refusal(std::in_place_index<1>, "Names cannot be checked now.");
    const icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(trimmed), status);
    if (U_FAILURE(status)) return Refusal(std::in_place_index<1>, "The name is not valid text.");
    std::size_t count = 0;
    // Steps by code point, not by UTF-16 unit, so an emoji made of two units counts as one
    // character. Counting follows normalisation: "e" plus a combining accent has become one
    // character by now.
    for (int32_t i = 0; i < normal.length(); i = normal.moveIndex32(i, 1)) {
        const UChar32 c = normal.char32At(i);
        const auto type = u_charType(c);
        // Control and format characters (bidirectional marks and overrides among them), line
        // and paragraph separators: none may hide or reorder what a name shows.
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
            type == U_PARAGRAPH_SEPARATOR || type == U_UNASSIGNED || type == U_SURROGATE ||
            type == U_PRIVATE_USE_CHAR || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL))
            return Refusal(std::in_place_index<1>, "Control characters are not allowed.");
        ++count;
    }
    if (count == 0) return Refusal(std::in_place_index<1>, "Username is required.");
    if (count > max_chars)
        return Refusal(std::in_place_index<1>,
                       "Must be " + std::to_string(max_chars) + " characters or fewer.");
    std::string out;
    normal.toUTF8String(out);
    return Refusal(std::in_place_index<0>, out);
}

std::string folded(const std::string& name) {
    if (!utf8_code_points(name)) return "";
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(name);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // Folding comes first because it can leave text that is no longer in NFC. "Straße" and
    // "STRASSE" both end as "strasse" and so count as the same name.
    if (U_SUCCESS(status)) s = nfc->normalize(s.foldCase(), status);
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace zc::account_rules
