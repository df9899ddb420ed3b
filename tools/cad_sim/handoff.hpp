#pragma once
// Hands the simulator's session to the companion, the way the signed-in CAD page does.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <string>

#include "base/error.hpp"
#include "options.hpp"
#include "sim.hpp"

namespace telvo::cadsim {

class Handoff {
 public:
  Handoff(boost::asio::io_context& ioc, Sim& sim, const Options& options, std::string selfURL);

  // One handoff of the current token; an error says why the companion did not accept it.
  boost::asio::awaitable<base::MaybeError> once();
  // Hands off every second until the companion accepts, then again every minute, so
  // that a companion started later or restarted gets a session.
  boost::asio::awaitable<void> keepHandingOff();

 private:
  boost::asio::awaitable<base::MaybeError> post(std::string body);
  void logOutcome(const base::MaybeError& err);

  boost::asio::io_context& ioc_;
  Sim& sim_;
  const Options& options_;
  std::string selfURL_;
  std::string lastOutcome_;
};

}  // namespace telvo::cadsim
