// telvo-cad-sim: a CAD service in memory, for demos and tests of the companion without a
// CAD account. It serves the CAD REST API on loopback and hands its session to the
// companion as the signed-in CAD page would.
#include <boost/asio.hpp>
#include <csignal>
#include <iostream>

#include "core/log.hpp"
#include "handoff.hpp"
#include "options.hpp"
#include "server.hpp"
#include "sim.hpp"

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  using namespace telvo;
  using namespace telvo::cadsim;

  Options options;
  if (auto err = parseOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
    std::cerr << "telvo-cad-sim: " << err->message << "\n" << kUsage << "\n";
    return 2;
  }
  if (options.help) {
    std::cout << kUsage << "\n";
    return 0;
  }

  asio::io_context ioc(1);
  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) ioc.stop();
  });

  asio::ip::tcp::acceptor acceptor(ioc);
  boost::system::error_code ec;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options.listen.host),
                                         options.listen.port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    core::logLine("cannot listen on " + baseURL(options.listen.host, options.listen.port) + ": " +
                  ec.message());
    return 1;
  }
  const std::string self = baseURL(options.listen.host, acceptor.local_endpoint().port());

  Sim sim;
  sim.token = newAccessToken();
  Handoff handoff(ioc, sim, options, self);
  startServing(ioc, acceptor, sim, handoff);
  std::cout << "listening on " << self << std::endl;
  if (options.handoff) asio::co_spawn(ioc, handoff.keepHandingOff(), asio::detached);

  ioc.run();
  return 0;
}
