#include "commands/core_commands.h"

#include <memory>

#include "commands/mac_addresses.h"
#include "core/app_config.h"
#include "core/pinned_windows.h"
#include "core/window_description.h"

namespace zc {

void register_core_commands(CommandTable& router, CoreCommandDeps deps) {
    auto d = std::make_shared<CoreCommandDeps>(std::move(deps));
    if (!d->adapters) d->adapters = platform::query_adapter_addresses;
    if (!d->server_url) d->server_url = default_server_url;

    // quit_app: no arguments. Ends the process at once with exit code 0 (storage flushed);
    // the page gets no answer.
    router.add_sync("quit_app", {}, [d](const Args&, const CallContext&) {
        d->quit(0);
        // The page's promise stays unsettled: the process is ending.
        return Outcome::ok(nullptr);
    });
    // is_app_store: no arguments. Answers false: this build is no store edition.
    router.add_sync("is_app_store", {},
                    [](const Args&, const CallContext&) { return Outcome::ok(false); });
    // show_main_window: no arguments. Restores, shows and focuses "main" and clears its
    // always-on-top; answers null, also when there is no main window.
    router.add_sync("show_main_window", {}, [d](const Args&, const CallContext&) {
        if (d->windows && d->windows->exists("main")) restore_and_focus(*d->windows, "main");
        return Outcome::ok(nullptr);
    });
    // default_server_url: no arguments. Answers the default chat server's base URL,
    // "https://" + host with no final "/".
    router.add_sync("default_server_url", {},
                    [d](const Args&, const CallContext&) { return Outcome::ok(d->server_url()); });
    // get_mac_addresses: no arguments. Answers at most 8 distinct "AA:BB:CC:DD:EE:FF"
    // hardware addresses, all-zero ones left out; an empty array when the query fails.
    router.add_sync("get_mac_addresses", {}, [d](const Args&, const CallContext&) {
        return Outcome::ok(format_mac_addresses(d->adapters()));
    });
    // os_perf_tier: no arguments. Answers "legacy" or "modern".
    router.add_sync("os_perf_tier", {}, [d](const Args&, const CallContext&) {
        return Outcome::ok(perf_tier_from_build(d->build_number()));
    });
    // low_end_info: no arguments. Answers {active, pref, detected, launchActive, ramMb, cores}
    // in that order.
    router.add_sync("low_end_info", {}, [d](const Args&, const CallContext&) {
        auto info = low_end_state_from(d->pref_path(), d->machine(), d->launch());
        return Outcome::ok_ordered(info.to_json());
    });
    // set_low_end_pref: pref (string: "on", "off" or "auto"). Answers null; errors
    // "invalid pref", "no config dir" or the I/O error's text.
    router.add_sync("set_low_end_pref", {{"pref", ArgType::String}},
                    [d](const Args& a, const CallContext&) {
                        auto err = write_low_end_pref(a.str("pref"), d->pref_path());
                        return err.empty() ? Outcome::ok(nullptr) : Outcome::fail(err);
                    });
    // confirm_quit (task): no arguments. Shows the quit dialog; answers true for "Quit",
    // false for anything else.
    router.add_task("confirm_quit", {}, [d](Args, CallContext, Resolver done) {
        d->ask_quit([done](bool quit) { done(Outcome::ok(quit)); });
    });
    // set_window_pinned: pinned (boolean), for the calling window. Keeps it above other
    // windows while pinned; answers null.
    router.add_sync("set_window_pinned", {{"pinned", ArgType::Bool}},
                    [d](const Args& a, const CallContext& call) {
                        if (d->pinned && d->windows)
                            set_window_pinned(*d->pinned, *d->windows, call.window_label,
                                              a.boolean("pinned"));
                        return Outcome::ok(nullptr);
                    });
    // create_secondary_window (task): options (a window description). Opens nothing and
    // always answers the error "create_secondary_window: not a secondary macOS instance".
    router.add_task(
        "create_secondary_window", {{"options", ArgType::Any}},
        [d](Args a, CallContext call, Resolver done) {
            WindowDescription desc;
            if (auto err = parse_window_description(a.json("options"), desc); !err.empty()) {
                done(Outcome::fail(
                    invalid_argument_error("create_secondary_window", "options", err)));
                return;
            }
            if (d->secondary_state_present) (void)d->secondary_state_present();
            done(Outcome::fail("create_secondary_window: not a secondary macOS instance"));
        });
}

}  // namespace zc
