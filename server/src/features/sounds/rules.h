#pragma once

// Pure rules of uploaded sounds: what the bytes are, and the names people give them.

#include <optional>
#include <string>
#include <string_view>

namespace zc::sound_rules {

// The audio type of a file's first bytes ("mp3", "wav", "ogg", "m4a", "flac"), or "" for
// anything else.
std::string sniff_audio(std::string_view head);

// A sound's shown name: trimmed, 1 to 32 letters, digits, spaces, "_" or "-"; nothing otherwise.
std::optional<std::string> valid_name(std::string_view raw);

// A name made from an uploaded file's name (without its extension), or "sound".
std::string name_from_file(std::string_view file);

}  // namespace zc::sound_rules
