#pragma once
// Opening the desktop's own settings pages.

#include <string>
#include <vector>

namespace zc::platform {

// The sound settings of the desktop in use (GNOME, KDE, or the PulseAudio mixer), started
// detached and not watched; nothing happens when none is installed.
void open_microphone_settings();

// The candidates tried in order, each a program and its arguments; exposed for the tests.
std::vector<std::vector<std::string>> microphone_settings_candidates();

}  // namespace zc::platform
