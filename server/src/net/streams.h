#pragma once

// The stream types of the network layer. Included by the sessions only: nothing outside net/
// sees Beast.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <type_traits>

namespace zc {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <class S>
inline constexpr bool is_tls = std::is_same_v<S, TlsStream>;

inline constexpr const char* server_name = "zorvchat-server";

}  // namespace zc
