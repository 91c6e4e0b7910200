#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "net/connection_table.h"

namespace boost::asio::ssl {
class context;
}

namespace zc {

struct SharedState;

// Serves one accepted connection: keep-alive HTTP requests, the API, files, and the upgrade
// to a WebSocket.
void run_http_session(boost::asio::ip::tcp::socket socket, SharedState& state, std::string ip,
                      ConnectionTable::Slot slot);
void run_http_session(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                      SharedState& state, std::string ip, ConnectionTable::Slot slot);

}  // namespace zc
