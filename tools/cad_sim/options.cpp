#include "options.hpp"

#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "base/text.hpp"
#include "core/url.hpp"

namespace telvo::cadsim {

namespace {

// Accepts "localhost" and literal loopback addresses only: the token must not leave the
// machine, and nothing else should reach the unauthenticated control endpoints.
base::MaybeError loopbackHost(std::string host, std::string& out) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (base::equalFold(host, "localhost")) {
    out = "127.0.0.1";
    return std::nullopt;
  }
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(host, ec);
  if (ec) return base::Error("not an IP address: " + base::quote(host));
  if (!addr.is_loopback()) return base::Error("not a loopback address: " + base::quote(host));
  out = addr.to_string();
  return std::nullopt;
}

base::MaybeError parsePort(std::string_view text, unsigned short& out) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535)
    return base::Error("bad port: " + base::quote(text));
  out = static_cast<unsigned short>(value);
  return std::nullopt;
}

// HOST:PORT, with the host optionally in brackets.
base::MaybeError parseHostPort(const std::string& text, bool portRequired, Endpoint& out) {
  const size_t colon = text.rfind(':');
  const size_t bracket = text.rfind(']');
  const bool hasPort =
      colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (!hasPort && portRequired) return base::Error("missing port in " + base::quote(text));
  if (hasPort) {
    if (auto err = parsePort(std::string_view(text).substr(colon + 1), out.port)) return err;
  }
  return loopbackHost(text.substr(0, hasPort ? colon : text.size()), out.host);
}

base::MaybeError parseCompanion(const std::string& text, Options& out) {
  core::URL url;
  if (core::parseURL(text, url) || url.scheme != "http" || url.host.empty() ||
      !url.rawQuery.empty())
    return base::Error("the companion URL must be http://HOST:PORT");
  out.companion.port = 80;
  if (auto err = parseHostPort(url.host, false, out.companion)) return err;
  out.companionPath = base::trimTrailingSlashes(url.path);
  out.companionURL = baseURL(out.companion.host, out.companion.port) + out.companionPath;
  return std::nullopt;
}

}  // namespace

std::string baseURL(const std::string& host, unsigned short port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

base::MaybeError parseOptions(const std::vector<std::string>& args, Options& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const bool takesValue = name == "--listen" || name == "--companion";
    if (takesValue && !value) {
      if (i + 1 >= args.size()) return base::Error(name + " needs a value");
      value = args[++i];
    } else if (!takesValue && value) {
      return base::Error(name + " takes no value");
    }
    if (name == "--listen") {
      if (auto err = parseHostPort(*value, true, out.listen)) return err;
    } else if (name == "--companion") {
      if (auto err = parseCompanion(*value, out)) return err;
    } else if (name == "--no-handoff") {
      out.handoff = false;
    } else if (name == "--help" || name == "-h") {
      out.help = true;
    } else {
      return base::Error("unknown argument " + base::quote(args[i]));
    }
  }
  return std::nullopt;
}

}  // namespace telvo::cadsim
