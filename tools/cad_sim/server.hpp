#pragma once
// The simulator's HTTP server: the CAD API under /v1/, the control endpoints under /sim/.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "handoff.hpp"
#include "sim.hpp"

namespace telvo::cadsim {

// Accepts connections on `acceptor` (already listening) until the I/O context stops.
void startServing(boost::asio::io_context& ioc, boost::asio::ip::tcp::acceptor& acceptor, Sim& sim,
                  Handoff& handoff);

}  // namespace telvo::cadsim
