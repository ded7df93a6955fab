// The cloud transports use the platform's TCP helpers under their own names.
#pragma once

#include "rk_socket.h"

namespace rokan::transport {
using rk::net::AddressList;
using rk::net::resolve;
using rk::net::Resolver;
using rk::net::set_resolver;
using rk::net::SocketAddress;
using rk::net::steady_ms;
using rk::net::tcp_connect;
using rk::net::wait_socket;
}  // namespace rokan::transport
