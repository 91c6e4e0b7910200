/*
 * Decides from an upload's leading bytes which audio format it is, and turns names that people
 * type or files carry into names fit to store. A typed name that breaks the rules is refused,
 * while a file name is repaired and then put through the same check.
 */
#include "features/sounds/rules.h"

#include <cctype>

namespace zc::sound_rules {
namespace {

bool starts(std::string_view s, std::string_view with, std::size_t at = 0) {
    return s.size() >= at + with.size() && s.substr(at, with.size()) == with;
}

bool name_char(unsigned char c) { return std::isalnum(c) || c == ' ' || c == '_' || c == '-'; }

}  // namespace

std::string sniff_audio(std::string_view h) {
    if (starts(h, "RIFF") && starts(h, "WAVE", 8)) return "wav";
    if (starts(h, "OggS")) return "ogg";
    if (starts(h, "fLaC")) return "flac";
    // The first four bytes hold the box size, so the brand starts at byte 8 and twelve bytes are
    // needed.
    if (starts(h, "ftyp", 4) &&
        (starts(h, "M4A ", 8) || starts(h, "mp42", 8) || starts(h, "isom", 8)))
        return "m4a";
    if (starts(h, "ID3")) return "mp3";
    // An MPEG audio frame: eleven set sync bits, layer III.
    if (h.size() >= 2 && static_cast<unsigned char>(h[0]) == 0xFF &&
        (static_cast<unsigned char>(h[1]) & 0xE6) == 0xE2)
        return "mp3";
    return "";
}

std::optional<std::string> valid_name(std::string_view raw) {
    const auto a = raw.find_first_not_of(' ');
    if (a == std::string_view::npos) return std::nullopt;
    const std::string_view s = raw.substr(a, raw.find_last_not_of(' ') - a + 1);
    if (s.size() > 32) return std::nullopt;
    for (unsigned char c : s)
        if (!name_char(c)) return std::nullopt;
    return std::string(s);
}

std::string name_from_file(std::string_view file) {
    if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    // A leading dot is not taken for an extension: ".mp3" becomes "_mp3" instead of an empty name.
    if (auto dot = file.rfind('.'); dot != std::string_view::npos && dot > 0)
        file = file.substr(0, dot);
    std::string out;
    for (unsigned char c : file) {
        if (out.size() >= 32) break;
        out += name_char(c) ? static_cast<char>(c) : '_';
    }
    // At most 32 accepted characters arrive here, so this trims, and fails only when out is empty
    // or all spaces.
    auto v = valid_name(out);
    return v ? *v : "sound";
}

}  // namespace zc::sound_rules
