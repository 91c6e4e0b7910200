#pragma once

#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

namespace zc {

// Reports a failed network operation. Errors that only mean the peer went away are not
// logged; the others at most once a second for each `what`, so that a storm of failures
// (descriptors exhausted, a flood of bad peers) cannot flood the log.
void fail(const boost::system::error_code& ec, std::string_view what);

// Logs a warning at most once a second for each `what`, with how many were left out.
void warn_throttled(std::string_view what, const std::string& detail);

// True for errors that end a connection in the ordinary way (closed, reset, timed out).
bool is_peer_gone(const boost::system::error_code& ec);

}  // namespace zc
