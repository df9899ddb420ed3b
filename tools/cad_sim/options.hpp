#pragma once
// The simulator's command line.
#include <string>
#include <vector>

#include "base/error.hpp"

namespace telvo::cadsim {

inline constexpr std::string_view kUsage =
    "usage: telvo-cad-sim [--listen HOST:PORT] [--companion URL] [--no-handoff]";

// An HTTP address on this machine.
struct Endpoint {
  std::string host;  // a loopback address, without brackets
  unsigned short port = 0;
};

struct Options {
  Endpoint listen{"127.0.0.1", 17892};
  Endpoint companion{"127.0.0.1", 17891};
  std::string companionURL = "http://127.0.0.1:17891";  // no trailing slash
  std::string companionPath;                            // path prefix, no trailing slash
  bool handoff = true;
  bool help = false;
};

// Reads the arguments after the program name; an error names the faulty one.
base::MaybeError parseOptions(const std::vector<std::string>& args, Options& out);

// "http://HOST:PORT", with brackets around an IPv6 host.
std::string baseURL(const std::string& host, unsigned short port);

}  // namespace telvo::cadsim
