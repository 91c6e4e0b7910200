#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <string>

#include "net/connection_table.h"
#include "net/streams.h"

namespace zc {

struct SharedState;

using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;

// Takes over an HTTP connection whose request asks for the Socket.IO WebSocket, answers the
// handshake and runs the Engine.IO connection on it. Plain connections move to an I/O thread.
void run_websocket_session(PlainStream&& stream, UpgradeRequest req, SharedState& state,
                           std::string ip, ConnectionTable::Slot slot);
void run_websocket_session(TlsStream&& stream, UpgradeRequest req, SharedState& state,
                           std::string ip, ConnectionTable::Slot slot);

}  // namespace zc
