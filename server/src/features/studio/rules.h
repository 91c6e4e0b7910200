#pragma once

// The recording studio's pure rules: which uploads are clips, how large a clip may be, titles.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zc::studio {

// The container of a clip as MediaRecorder writes it, told by its first bytes: "audio/webm",
// "audio/ogg" or "audio/mp4"; "" for anything else.
std::string sniff_clip(std::string_view head);
// "webm", "ogg" or "m4a" for a type `sniff_clip` answers.
std::string extension_of(const std::string& type);
// The bytes a clip of the plan's length may take: room for a camera-free recording at a high
// bit rate, plus the container's framing.
std::uint64_t clip_byte_limit(std::int64_t clip_seconds);
// A title as typed, trimmed; nothing when it is too long or holds control characters.
std::optional<std::string> clean_title(std::string_view title);
// The recorded length in milliseconds as the page measured it; nothing when it is not a number
// between 1 and the plan's length (with a second's slack for the recorder's last chunk).
std::optional<std::int64_t> clip_duration(std::string_view text, std::int64_t clip_seconds);

inline constexpr std::size_t max_title_chars = 80;

}  // namespace zc::studio
