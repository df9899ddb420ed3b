// The token's redirect rule, shared by every HTTP client backend.
#include <string_view>

#include "cad/http_client.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace telvo::cad {

namespace {

struct Origin {
  std::string scheme;
  std::string host;  // lower case, brackets kept for IPv6
  unsigned port = 0;
};

// The scheme, host and port a request to `url` goes to; a default port counts as written.
bool originOf(const std::string& url, Origin& out) {
  core::URL u;
  if (core::parseURL(url, u) || u.opaque) return false;
  if (u.scheme != "http" && u.scheme != "https") return false;
  std::string_view host = u.host, port;
  const size_t close = !host.empty() && host.front() == '[' ? host.find(']') : 0;
  if (close == std::string_view::npos) return false;
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos && colon > close) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  out.scheme = u.scheme;
  out.host = core::toLower(host);
  if (port.empty()) {
    out.port = u.scheme == "https" ? 443 : 80;
    return true;
  }
  unsigned long n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 65535) return false;
  }
  out.port = static_cast<unsigned>(n);
  return true;
}

}  // namespace

bool authorizationSurvivesRedirect(const std::string& from, const std::string& to) {
  Origin a, b;
  if (!originOf(from, a) || !originOf(to, b)) return false;
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace telvo::cad
