/*
 * Takes one page call from raw message to reply. The page's origin is checked before its arguments
 * are even parsed, then the operation is treated either as a named host command or as a shell
 * function, and the table runs it once the window's capability covers it. Refusals and results
 * leave through the same resolver.
 */
#include "core/bridge_dispatch.h"

#include <atomic>

#include "core/origin.h"

namespace zc {

std::string not_our_page_error() { return "host access is not allowed for this page"; }

std::string command_not_allowed_error(std::string_view label) {
    return "host commands are not allowed for window `" + std::string(label) + "`";
}

std::string function_not_allowed_error(std::string_view function, std::string_view label) {
    return std::string(function) + " is not allowed for window `" + std::string(label) + "`";
}

void dispatch_bridge_call(const CommandTable& table, const BridgeCaller& caller, int id,
                          const std::string& op, const std::string& args_json,
                          std::shared_ptr<ReplyTransport> transport) {
    // Shared by all copies of the resolver, so the first answer wins even if two threads answer at
    // once; later ones are dropped.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Resolver resolve = [transport, id, answered](Outcome o) {
        if (answered->exchange(true)) return;
        // The value is already JSON text, while the error is plain text and has to be dumped into
        // a quoted JSON string.
        transport->reply(id, o.is_ok(), o.is_ok() ? o.value_text() : Json(o.error()).dump());
    };
    if (!caller.local || !is_app_url(caller.page_url)) {
        resolve(Outcome::fail(not_our_page_error()));
        return;
    }
    Json args = Json::parse(args_json, nullptr, false);
    // Unparsable text becomes null, which then fails as a missing key if the entry requires
    // arguments.
    if (args.is_discarded()) args = Json();
    const CallContext call{caller.label, caller.host};
    if (op == "invoke") {
        const std::string name =
            args.is_object() && args.contains("name") && args["name"].is_string()
                ? args["name"].get<std::string>()
                : std::string();
        // A window outside every capability learns nothing, not even which names exist.
        if (!label_has_capability(caller.label)) {
            resolve(Outcome::fail(command_not_allowed_error(caller.label)));
            return;
        }
        // dispatch itself doesn't look at capabilities, so this check must come before it. An
        // existing command without a grant gets the same error as an unknown one. Passing also
        // proves that the entry exists, which is why dispatch's false result can be ignored below.
        if (!table.may_call(EntryKind::Command, name, caller.label)) {
            resolve(Outcome::fail(unknown_command_error(name)));
            return;
        }
        Json command_args =
            args.is_object() && args.contains("args") ? args["args"] : Json::object();
        table.dispatch(EntryKind::Command, name, command_args, call, resolve);
        return;
    }
    if (!table.may_call(EntryKind::ShellFunction, op, caller.label)) {
        resolve(Outcome::fail(function_not_allowed_error(op, caller.label)));
        return;
    }
    table.dispatch(EntryKind::ShellFunction, op, args, call, resolve);
}

}  // namespace zc
