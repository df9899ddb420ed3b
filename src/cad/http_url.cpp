#include "cad/http_url.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/text.hpp"

namespace telvo::cad {

namespace {

// The five components of a URI reference (RFC 3986, appendix B); absent ones are nullopt.
struct Components {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
};

Components split(std::string_view s) {
  Components c;
  s = s.substr(0, s.find('#'));
  if (auto end = s.find_first_of(":/?");
      end != std::string_view::npos && end > 0 && s[end] == ':') {
    c.scheme = std::string(s.substr(0, end));
    s.remove_prefix(end + 1);
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    auto end = std::min(s.find_first_of("/?"), s.size());
    c.authority = std::string(s.substr(0, end));
    s.remove_prefix(end);
  }
  auto q = std::min(s.find('?'), s.size());
  c.path = std::string(s.substr(0, q));
  if (q < s.size()) c.query = std::string(s.substr(q + 1));
  return c;
}

// RFC 3986, section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      auto next = std::min(in.find('/', 1), in.size());
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

base::MaybeError parseHttpURL(const std::string& url, HttpURL& out) {
  const auto fail = [&](const std::string& why) {
    return base::Error("parse " + base::quote(url) + ": " + why);
  };
  out = HttpURL{};
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return fail("invalid character in URL");
  Components c = split(url);
  if (!c.scheme) return fail("missing protocol scheme");
  if (!c.authority) return fail("missing host");
  out.scheme = base::toLower(*c.scheme);

  std::string_view hostPort = *c.authority;
  if (auto at = hostPort.rfind('@'); at != std::string_view::npos) hostPort.remove_prefix(at + 1);
  std::string_view port;
  auto colon = hostPort.rfind(':');
  if (colon != std::string_view::npos && hostPort.find(']', colon) == std::string_view::npos) {
    port = hostPort.substr(colon + 1);
    hostPort = hostPort.substr(0, colon);
  }
  if (hostPort.empty()) return fail("missing host");
  out.host = base::toLower(hostPort);
  if (port.empty()) {
    out.port = out.scheme == "https" ? 443 : out.scheme == "http" ? 80 : 0;
  } else {
    if (!isDigits(port) || port.size() > 5 || std::stoul(std::string(port)) > 65535)
      return fail("invalid port " + base::quote(port));
    out.port = static_cast<unsigned>(std::stoul(std::string(port)));
  }
  out.target = c.path.empty() ? "/" : c.path;
  if (c.query) out.target += "?" + *c.query;
  return std::nullopt;
}

std::string resolveReference(const std::string& base, const std::string& reference) {
  Components b = split(base), r = split(reference), t;
  if (r.scheme) {
    t = r;
    t.path = removeDotSegments(r.path);
  } else {
    t.scheme = b.scheme;
    if (r.authority) {
      t.authority = r.authority;
      t.path = removeDotSegments(r.path);
      t.query = r.query;
    } else {
      t.authority = b.authority;
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        if (r.path.front() == '/') {
          t.path = removeDotSegments(r.path);
        } else if (b.authority && b.path.empty()) {
          t.path = removeDotSegments("/" + r.path);
        } else {
          auto slash = b.path.rfind('/');
          std::string merged = slash == std::string::npos ? "" : b.path.substr(0, slash + 1);
          t.path = removeDotSegments(merged + r.path);
        }
        t.query = r.query;
      }
    }
  }
  std::string out;
  if (t.scheme) out += *t.scheme + ":";
  if (t.authority) out += "//" + *t.authority;
  out += t.path;
  if (t.query) out += "?" + *t.query;
  return out;
}

}  // namespace telvo::cad
