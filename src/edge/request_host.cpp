#include "edge/request_host.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace telvo::edge {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A reg-name or IPv4 address: unreserved characters, %XX escapes and sub-delims (RFC 3986).
bool isRegName(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
      continue;
    }
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (!unreserved && std::string_view("!$&'()*+,;=").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

// host or host:digits, the host a reg-name, an IPv4 address or an IPv6 literal in brackets.
// An empty text is an empty host; an empty port is refused.
bool isHostAndPort(std::string_view text) {
  std::string_view host = text, rest;
  bool bracketed = false;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
    bracketed = true;
  } else if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    rest = text.substr(colon);
  }
  if (!rest.empty()) {
    const std::string_view port = rest.substr(1);
    if (rest.front() != ':' || port.empty() || host.empty() ||
        !std::all_of(port.begin(), port.end(), isDigit))
      return false;
  }
  if (!bracketed) return isRegName(host);
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return isHex(c) || c == ':' || c == '.'; });
}

// The parts of an absolute-form target: scheme, and authority up to the path or query.
struct Absolute {
  std::string_view scheme, authority;
  bool ok = false;
};

Absolute splitAbsolute(std::string_view target) {
  Absolute out;
  const size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return out;
  out.scheme = target.substr(0, colon);
  std::string_view rest = target.substr(colon + 1);
  if (!rest.starts_with("//")) return out;
  rest.remove_prefix(2);
  out.authority = rest.substr(0, rest.find_first_of("/?#"));
  out.ok = true;
  return out;
}

// Every request asks: no allocation.
size_t hostFields(const Request& req) {
  return static_cast<size_t>(
      std::count_if(req.headers.begin(), req.headers.end(), [](const auto& h) {
        const std::string& n = h.first;
        return n.size() == 4 && (n[0] | 0x20) == 'h' && (n[1] | 0x20) == 'o' &&
               (n[2] | 0x20) == 's' && (n[3] | 0x20) == 't';
      }));
}

}  // namespace

bool hostRulesKept(const Request& req, unsigned version) {
  const size_t fields = hostFields(req);
  if (fields > 1 || (fields == 0 && version >= 11)) return false;
  if (fields == 1 && !isHostAndPort(req.header("Host"))) return false;
  if (req.target.starts_with('/')) return true;
  const Absolute a = splitAbsolute(req.target);
  // User information has no place in an http URI (RFC 9110, section 4.2.4), and its host
  // may not be empty.
  return a.ok && base::toLower(a.scheme) == "http" && !a.authority.empty() &&
         a.authority.find('@') == std::string_view::npos && isHostAndPort(a.authority);
}

std::optional<std::string> requestHost(const Request& req) {
  if (!req.target.empty() && !req.target.starts_with('/'))
    return std::string(splitAbsolute(req.target).authority);
  if (!req.hasHeader("Host")) return std::nullopt;
  return req.header("Host");
}

}  // namespace telvo::edge
