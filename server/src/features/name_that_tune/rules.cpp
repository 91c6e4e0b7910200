/*
 * Judges guesses and builds hints with string work alone, keeping no state between calls. A title
 * is first cut down to the song's name; is_right_guess then puts both that name and the guess
 * through normal, so they are compared in one form. hint_of starts from the same cut-down name but
 * keeps its case and punctuation.
 */
#include "features/name_that_tune/rules.h"

#include <cctype>
#include <vector>

namespace zc::ntt {
namespace {

// Lower-case words of letters and digits (bytes of other scripts kept), one space between them,
// without a leading "the".
std::string normal(const std::string& text) {
    std::string out;
    bool gap = false;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c >= 0x80) {
            // The space waits for the next kept character, so the result has none at either end.
            if (gap && !out.empty()) out += ' ';
            gap = false;
            out += static_cast<char>(std::tolower(c));
        } else if (c != '\'') {  // "don't" and "dont" are the same guess
            gap = true;
        }
    }
    // A title that is just "The" stays "the", while "The The" becomes "the".
    if (out.rfind("the ", 0) == 0 && out.size() > 4) out.erase(0, 4);
    return out;
}

bool holds_words(const std::string& haystack, const std::string& needle) {
    // A hit inside a longer word doesn't end the search: for "halo" in "halogen halo" the hit at 0
    // fails and the one at 8 passes.
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        const bool starts = at == 0 || haystack[at - 1] == ' ';
        const auto end = at + needle.size();
        if (starts && (end == haystack.size() || haystack[end] == ' ')) return true;
    }
    return false;
}

}  // namespace

std::string song_name(const std::string& title) {
    std::string s;
    int depth = 0;
    for (char c : title) {
        if (c == '(' || c == '[') ++depth;
        // Copying comes before the closing bracket lowers the depth, so that bracket is dropped
        // too. An unclosed bracket drops the rest of the title.
        if (depth == 0) s += c;
        if ((c == ')' || c == ']') && depth > 0) --depth;
    }
    // The artist goes before the "ft." cut below; in the other order "A ft. B - Song" would shrink
    // to "A".
    if (auto dash = s.find(" - "); dash != std::string::npos && dash + 3 < s.size())
        s = s.substr(dash + 3);
    for (const char* cut : {" ft. ", " feat. ", " ft ", " feat ", " | "})
        if (auto at = s.find(cut); at != std::string::npos) s = s.substr(0, at);
    const auto first = s.find_first_not_of(' ');
    // A title wholly in brackets, such as "(Intro)", would leave nothing to guess, so it is used
    // as it stands.
    if (first == std::string::npos) return title;
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool is_right_guess(const std::string& title, const std::string& guess) {
    const auto said = normal(guess);
    // Without this, a message of bare punctuation would equal a title that also normalises to
    // nothing.
    if (said.empty()) return false;
    const auto name = normal(song_name(title));
    if (said == name || said == normal(title)) return true;
    // A short name ("Go") must stand alone, or any chatter would win it.
    return name.size() >= 4 && holds_words(said, name);
}

// "Go West" gives "G _  W _ _ _": one space between letters, two between words.
std::string hint_of(const std::string& title) {
    std::string out;
    bool word_start = true;
    const auto name = song_name(title);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = name[i];
        if (c == ' ') {
            out += "  ";
            word_start = true;
            continue;
        }
        // Punctuation is shown as it is and doesn't start a new word.
        if (!std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // A character of another script is kept whole, never cut between its bytes.
        std::size_t len = 1;
        // The first byte of a UTF-8 character tells its length.
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        if (!out.empty() && out.back() != ' ') out += ' ';
        out += word_start ? name.substr(i, len) : "_";
        word_start = false;
        // The loop's own ++i makes the last step past the character.
        i += len - 1;
    }
    return out;
}

}  // namespace zc::ntt
