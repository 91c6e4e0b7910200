#pragma once
// The native quit confirmation. It never blocks the caller: the dialog is modeless and
// answers through done, once.

#include <functional>

namespace zc {

// GUI thread. done(true) only when "Quit" was pressed; "Cancel", Escape or closing the
// dialog answer false. Two calls show two dialogs, each answering its own caller.
void show_quit_dialog(std::function<void(bool)> done);

}  // namespace zc
