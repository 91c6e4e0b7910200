#pragma once

// The rules of a Name That Tune round that need no room: what counts as naming the song, and the
// hint the room gets halfway through.

#include <string>

namespace zc::ntt {

// The song's name within a video title: without the bracketed extras ("(Official Video)") and
// without the artist before " - ".
std::string song_name(const std::string& title);

// Whether a chat message names the song: its name or the whole title, ignoring case, punctuation
// and a leading "the"; a message that holds the name among other words counts too.
bool is_right_guess(const std::string& title, const std::string& guess);

// The song's name with every letter after the first of each word hidden: "N _ _ _  R _ _ _".
std::string hint_of(const std::string& title);

}  // namespace zc::ntt
