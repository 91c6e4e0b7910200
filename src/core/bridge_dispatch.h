#pragma once
// One call of a page through the bridge, from the raw message to the answer: the origin
// check, the capability of the entry, running it, and the errors for what does not exist.
// The transport that carries the answer back to the page is behind ReplyTransport, so that
// the whole path is tested without a browser.

#include <memory>
#include <string>

#include "core/command_table.h"

namespace zc {

// Carries one answer to the page: ok with the JSON text of the value, or not ok with the
// JSON text of the error string. May be called from any thread.
class ReplyTransport {
public:
    virtual ~ReplyTransport() = default;
    virtual void reply(int id, bool ok, const std::string& json) = 0;
};

struct BridgeCaller {
    std::string label;     // the window's label, from the window itself
    std::string page_url;  // what the window shows now
    bool local = false;    // a window made for our own pages
    HostContext* host = nullptr;
};

// op "invoke" with {name, args} runs the host command name; any other op is a shell
// function. Exactly one reply per call.
void dispatch_bridge_call(const CommandTable& table, const BridgeCaller& caller, int id,
                          const std::string& op, const std::string& args_json,
                          std::shared_ptr<ReplyTransport> transport);

// The errors a page gets from the dispatch itself.
std::string not_our_page_error();
std::string command_not_allowed_error(std::string_view label);
std::string function_not_allowed_error(std::string_view function, std::string_view label);

}  // namespace zc
