#pragma once
// The shell's own functions that pages call by name ("window.minimize", "event.emit",
// "opener.openUrl", ...), registered in the command table with the capability of our own
// pages. Functions that are not registered here are refused to every page.

namespace zc {

class CommandTable;
class HostShell;

void register_shell_functions(CommandTable& table, HostShell& shell);

}  // namespace zc
