/*
 * Keeps host commands and shell functions in one table and runs them. A call is looked up by kind
 * and name, its arguments are checked against the entry's list, and then the body either runs at
 * once or goes to the task runner. Permission is a separate question, answered by may_call, which
 * callers must ask before dispatching.
 */
#include "core/command_table.h"

#include <stdexcept>

namespace zc {

namespace {

const char* type_name(ArgType t) {
    switch (t) {
        case ArgType::String:
            return "a string";
        case ArgType::Bool:
            return "a boolean";
        case ArgType::Number:
            return "a number";
        case ArgType::Object:
            return "an object";
        case ArgType::Array:
            return "an array";
        case ArgType::Any:
            return "a value";
    }
    return "a value";
}

// Number takes integers and fractions alike, and Any accepts even null, though the key must still
// be present.
bool has_type(const Json& v, ArgType t) {
    switch (t) {
        case ArgType::String:
            return v.is_string();
        case ArgType::Bool:
            return v.is_boolean();
        case ArgType::Number:
            return v.is_number();
        case ArgType::Object:
            return v.is_object();
        case ArgType::Array:
            return v.is_array();
        case ArgType::Any:
            return true;
    }
    return false;
}

}  // namespace

std::string unknown_command_error(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

// Stops at the first failing entry and returns its error; empty text means the arguments fit. Keys
// that the list doesn't name are ignored, and an empty list accepts anything, even a value that
// isn't an object.
std::string check_arguments(std::string_view command, const std::vector<ArgSpec>& spec,
                            const Json& args) {
    for (const auto& a : spec) {
        if (!args.is_object() || !args.contains(a.key))
            return invalid_argument_error(
                command, a.key,
                "command " + std::string(command) + " missing required key " + a.key);
        if (!has_type(args.at(a.key), a.type))
            return invalid_argument_error(command, a.key,
                                          std::string("expected ") + type_name(a.type));
    }
    return {};
}

CommandTable::CommandTable(TaskRunner runner) : runner_(std::move(runner)) {}

// The key is the pair of kind and name, so a command and a shell function may share a name, while
// a repeat within one kind throws.
void CommandTable::add(EntryKind kind, std::string name, Entry entry) {
    if (!entries_.emplace(std::make_pair(kind, std::move(name)), std::move(entry)).second)
        throw std::logic_error("command registered twice");
}

// Exactly one of the two bodies is filled in; dispatch tells the variants apart by whether the
// sync one is set.
void CommandTable::add_sync(std::string name, std::vector<ArgSpec> args, SyncBody body) {
    add(EntryKind::Command, std::move(name),
        Entry{std::move(args), std::move(body), {}, &local_pages_capability()});
}

void CommandTable::add_task(std::string name, std::vector<ArgSpec> args, TaskBody body) {
    add(EntryKind::Command, std::move(name),
        Entry{std::move(args), {}, std::move(body), &local_pages_capability()});
}

// Unlike commands, a shell function gets its capability from the caller. With a null one, may_call
// refuses it for every window.
void CommandTable::add_shell(std::string name, std::vector<ArgSpec> args, SyncBody body,
                             const Capability* capability) {
    add(EntryKind::ShellFunction, std::move(name),
        Entry{std::move(args), std::move(body), {}, capability});
}

const CommandTable::Entry* CommandTable::find(EntryKind kind, std::string_view name) const {
    auto it = entries_.find(std::make_pair(kind, std::string(name)));
    return it == entries_.end() ? nullptr : &it->second;
}

bool CommandTable::may_call(EntryKind kind, std::string_view name, std::string_view label) const {
    const Entry* e = find(kind, name);
    return e && e->capability && e->capability->applies_to(label);
}

// Applies the same test as may_call, so the list agrees with what a window can really call.
std::vector<std::string> CommandTable::granted_shell_functions(std::string_view label) const {
    std::vector<std::string> out;
    for (const auto& [key, e] : entries_)
        if (key.first == EntryKind::ShellFunction && e.capability &&
            e.capability->applies_to(label))
            out.push_back(key.second);
    return out;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [key, _] : entries_)
        if (key.first == EntryKind::Command) out.push_back(key.second);
    return out;
}

// False means that no such entry exists and resolve was not called. True covers bad arguments too,
// since these are answered through resolve.
bool CommandTable::dispatch(EntryKind kind, const std::string& name, const Json& args,
                            const CallContext& call, Resolver resolve) const {
    const Entry* e = find(kind, name);
    if (!e) return false;
    if (auto err = check_arguments(name, e->args, args); !err.empty()) {
        resolve(Outcome::fail(err));
        return true;
    }
    // Entries without required keys may arrive with null or another non-object; the body then gets
    // an empty object.
    Args checked(args.is_object() ? args : Json::object());
    // A sync body runs on the calling thread and is answered before dispatch returns.
    if (e->sync) {
        resolve(e->sync(checked, call));
        return true;
    }
    // The task may run after this call has returned, so the lambda holds its own copies of the
    // body, arguments, call context and resolver. The arguments are moved out when it runs, so the
    // runner must run it only once.
    runner_([body = e->task, checked = std::move(checked), call, resolve]() mutable {
        body(std::move(checked), call, resolve);
    });
    return true;
}

}  // namespace zc
