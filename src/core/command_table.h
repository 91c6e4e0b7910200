#pragma once
// The command table: one table of name -> (argument reader, body, sync or task, capability)
// for the host commands and for the shell's own functions ("window.minimize", "event.emit").
// Pages reach it through the bridge dispatch (core/bridge_dispatch.h); the capability of an
// entry decides which windows may call it, so the list of what pages may call is this table.
//
// How to register a command
// -------------------------
//   router.add_sync("set_low_end_pref", {{"pref", ArgType::String}},
//       [](const Args& args, const CallContext& call) -> Outcome {
//           if (args.str("pref") != "on") return Outcome::fail("invalid pref");
//           return Outcome::ok(nullptr);            // JSON null
//       });
//
//   router.add_task("confirm_quit", {},
//       [](Args args, CallContext call, Resolver done) {
//           // Runs on a worker of the task pool. Answer exactly once, from any thread;
//           // the answer is carried to the GUI thread and then to the page.
//           done(Outcome::ok(true));
//       });
//
//   table.add_shell("window.minimize", {}, body);   // a shell function, for our own pages
//
// - Name: matched exactly (case-sensitive, whole string). Unknown names are declined:
//   dispatch() answers false and the shell answers the page with its own
//   unknown-command error (see unknown_command_error()).
// - Arguments: a list of {key, ArgType}. Before the body runs, every listed key must be
//   present in the JSON argument object with that JSON type; otherwise the page gets the
//   shell's invalid-argument error naming the command and the key (invalid_argument_error())
//   and the body does not run. Keys not listed are ignored. Inside the body read the
//   checked values with args.str(key), args.boolean(key), args.number(key) or
//   args.json(key) (any type, e.g. an object), or args.raw() for the whole object.
// - Answer: Outcome::ok(json) (null, bool, string, array, object) resolves the page's
//   promise; Outcome::fail("text") rejects it with that plain string.
// - Sync commands (add_sync) run on the GUI thread and must be short. Task commands
//   (add_task) run on the host's task pool; the router returns at once.
//
// What a body gets in CallContext
// -------------------------------
// - call.window_label: the label of the calling window ("main", "room-ABC", ...), taken
//   from the bridge of that window, never from the page's arguments.
// - call.host: the HostContext (src/app/host_context.h):
//     host.state()                       shared state registry (SharedState::get<T>())
//     host.paths()                       per-user folders (data, config, downloads, temp)
//     host.emit_to_all(event, payload)   host event to every window, any thread
//                                        (e.g. "update-download-progress")
//     host.request_quit(0)               orderly exit (storage flushed), any thread
//                                        (the update hand-off, quit_app)
//     host.post_to_gui(fn)               run fn on the GUI thread
//     host.page_of(label)                GUI thread only: the window's QWebEnginePage
//     host.grant_media(label, origin)    GUI thread only: allow microphone and camera for
//                                        that window and origin
//   A task body that needs the calling window posts to the GUI thread:
//     host.post_to_gui([&host, label = call.window_label, done] {
//         done(host.grant_media(label, "zorvchat://app") ? Outcome::ok(true)
//                                                        : Outcome::fail("no such window"));
//     });

#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/capability.h"

namespace zc {

using Json = nlohmann::json;
class HostContext;

// The answer of a command: a JSON value, or an error that is a plain string.
class Outcome {
public:
    static Outcome ok(Json value = nullptr) { return Outcome(true, std::move(value), {}); }
    // An object whose keys must reach the page in this order (Json sorts its keys).
    static Outcome ok_ordered(const nlohmann::ordered_json& value) {
        Outcome o(true, Json::parse(value.dump()), {});
        o.ordered_text_ = value.dump();
        return o;
    }
    static Outcome fail(std::string error) { return Outcome(false, nullptr, std::move(error)); }

    bool is_ok() const { return ok_; }
    const Json& value() const { return value_; }
    const std::string& error() const { return error_; }
    // The answer as JSON text, in the order it was built.
    std::string value_text() const { return ordered_text_.empty() ? value_.dump() : ordered_text_; }

private:
    Outcome(bool ok, Json value, std::string error)
        : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
    bool ok_;
    Json value_;
    std::string error_;
    std::string ordered_text_;
};

enum class ArgType { String, Bool, Number, Object, Array, Any };

struct ArgSpec {
    std::string key;
    ArgType type;
};

// The checked arguments of one call. Accessors assume the key was declared.
class Args {
public:
    explicit Args(Json object) : object_(std::move(object)) {}
    std::string str(std::string_view key) const { return object_.at(key).get<std::string>(); }
    bool boolean(std::string_view key) const { return object_.at(key).get<bool>(); }
    double number(std::string_view key) const { return object_.at(key).get<double>(); }
    const Json& json(std::string_view key) const { return object_.at(key); }
    const Json& raw() const { return object_; }

private:
    Json object_;
};

struct CallContext {
    std::string window_label;
    HostContext* host = nullptr;
};

// Answers the page once. Thread-safe; a second call is ignored.
using Resolver = std::function<void(Outcome)>;

using SyncBody = std::function<Outcome(const Args&, const CallContext&)>;
using TaskBody = std::function<void(Args, CallContext, Resolver)>;

// Runs a task somewhere off the GUI thread. The shell passes a thread pool; tests may
// pass an inline runner.
using TaskRunner = std::function<void(std::function<void()>)>;

// Host commands are called with hostBridge.invoke; shell functions by their own name.
enum class EntryKind { Command, ShellFunction };

class CommandTable {
public:
    explicit CommandTable(TaskRunner runner);

    // Host commands: every window of our own pages may call them.
    void add_sync(std::string name, std::vector<ArgSpec> args, SyncBody body);
    void add_task(std::string name, std::vector<ArgSpec> args, TaskBody body);
    // A shell function, answered on the GUI thread; capability null: no page may call it.
    void add_shell(std::string name, std::vector<ArgSpec> args, SyncBody body,
                   const Capability* capability = &local_pages_capability());

    // Runs one entry. Answers false when there is no such entry of that kind (the caller
    // then answers its own error); otherwise resolve is (or will be) called once. The
    // capability is not checked here: the bridge dispatch does that first.
    bool dispatch(EntryKind kind, const std::string& name, const Json& args,
                  const CallContext& call, Resolver resolve) const;
    bool dispatch(const std::string& name, const Json& args, const CallContext& call,
                  Resolver resolve) const {
        return dispatch(EntryKind::Command, name, args, call, std::move(resolve));
    }

    // True when the entry exists and its capability applies to the window's label.
    bool may_call(EntryKind kind, std::string_view name, std::string_view label) const;
    // The shell functions a window with this label may call, sorted.
    std::vector<std::string> granted_shell_functions(std::string_view label) const;

    bool has(const std::string& name) const { return find(EntryKind::Command, name) != nullptr; }
    // The host commands' names, sorted.
    std::vector<std::string> names() const;

private:
    struct Entry {
        std::vector<ArgSpec> args;
        SyncBody sync;
        TaskBody task;
        const Capability* capability = nullptr;
    };
    void add(EntryKind kind, std::string name, Entry entry);
    const Entry* find(EntryKind kind, std::string_view name) const;

    TaskRunner runner_;
    std::map<std::pair<EntryKind, std::string>, Entry, std::less<>> entries_;
};

// The shell's own error texts.
std::string unknown_command_error(std::string_view name);
std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view reason);

// Checks args against spec; answers an empty string when they fit, else the error text.
std::string check_arguments(std::string_view command, const std::vector<ArgSpec>& spec,
                            const Json& args);

}  // namespace zc
