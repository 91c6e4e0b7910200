#pragma once
// Opening the desktop's own settings pages.

#include <string>
#include <vector>

#include "platform/result.h"

namespace zc::platform {

// What open_microphone_settings answers when none of the candidates is installed; the
// microphone dialog shows it as it stands.
inline constexpr const char* no_sound_settings_error =
    "No sound settings app was found. Install pavucontrol (PulseAudio Volume Control) or "
    "open your desktop's sound settings.";

// Starts the sound settings of the desktop in use (GNOME, KDE, or the PulseAudio mixer),
// detached and not watched. Fails with no_sound_settings_error when none is installed, or
// with the program's name when it could not be started.
Status open_microphone_settings();

// The candidates tried in order, each a program and its arguments; exposed for the tests.
std::vector<std::vector<std::string>> microphone_settings_candidates();

}  // namespace zc::platform
