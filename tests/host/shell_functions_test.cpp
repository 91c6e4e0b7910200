// What pages may call is the command table: the shell's own functions as the shell
// registers them, each with its capability.
#include "shell/shell_functions.h"

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "core/command_table.h"
#include "core/shared_state.h"
#include "shell/host_shell.h"

using namespace zc;

// Compares the complete list, so a function added to or removed from the shell fails here until
// the expectation is changed on purpose.
TEST(ShellFunctions, GrantedListComesFromTheTable) {
    AppContext context;
    SharedState state;
    // The table is given a runner that calls the function at once on the same thread, so the test
    // needs no event loop.
    CommandTable table([](std::function<void()> f) { f(); });
    // Constructing the shell is what fills the table. The variable looks unused but must stay, and
    // being declared last it is destroyed first, while the context, state and table it was given
    // still exist.
    HostShell shell(context, state, table);

    const std::vector<std::string> granted = table.granted_shell_functions("room-ABC");
    // Vectors compare element by element, so order counts too: the names are in alphabetical
    // order, and a new one belongs at its sorted place, not at the end.
    const std::vector<std::string> expected = {
        "app.bundleType",
        "app.identifier",
        "app.listen",
        "app.multiWindow",
        "app.name",
        "app.shellVersion",
        "app.unlisten",
        "app.version",
        "event.emit",
        "event.emitTo",
        "event.listen",
        "event.unlisten",
        "opener.openUrl",
        "opener.revealItemInDir",
        "webview.create",
        "webview.list",
        "webview.position",
        "webview.size",
        "webview.toggleDevtools",
        "window.availableMonitors",
        "window.center",
        "window.close",
        "window.currentMonitor",
        "window.cursorPosition",
        "window.destroy",
        "window.hide",
        "window.list",
        "window.listenClose",
        "window.maximize",
        "window.minimize",
        "window.monitorFromPoint",
        "window.primaryMonitor",
        "window.requestUserAttention",
        "window.setAlwaysOnTop",
        "window.setFocus",
        "window.setFullscreen",
        "window.setPosition",
        "window.setSize",
        "window.setTheme",
        "window.setTitle",
        "window.show",
        "window.startDragging",
        "window.startResizeDragging",
        "window.state",
        "window.toggleMaximize",
        "window.unmaximize",
        "window.unminimize",
    };
    EXPECT_EQ(granted, expected);
    // The main window and a room window get exactly the same functions, so one list serves both.
    EXPECT_EQ(table.granted_shell_functions("main"), expected);
    // A remote video-watch window can call nothing at all.
    EXPECT_TRUE(table.granted_shell_functions("ytwatch-ABC-1").empty());
    // Commands are another kind of entry than shell functions, so the empty list above does not
    // cover them and they are asked about separately.
    EXPECT_FALSE(table.may_call(EntryKind::Command, "quit_app", "ytwatch-ABC-1"));
    // Nothing the pages must not have slipped in.
    for (const char* fn : {"window.create", "window.setDecorations", "window.setMinSize",
                           "window.setResizable", "window.setShadow", "window.setSkipTaskbar",
                           "webview.setZoom", "dialog.message", "app.hide", "opener.openPath"})
        EXPECT_FALSE(table.may_call(EntryKind::ShellFunction, fn, "main")) << fn;
}
