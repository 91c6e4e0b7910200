#pragma once
// Showing a saved file in the desktop's file manager.

#include <filesystem>

namespace zc::platform {

// Asks the file manager to show the file selected (the FileManager1 D-Bus interface); when no
// file manager offers it, opens the folder instead. Failures are ignored.
void reveal_in_file_manager(const std::filesystem::path& file);

}  // namespace zc::platform
