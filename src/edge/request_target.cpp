/*
 * Splits a request target into path and query, brings the path into clean form and builds the
 * redirect to that form. The path is decoded once and escaped again for the Location field, while
 * the query stays as the client wrote it throughout.
 */
#include "edge/request_target.hpp"

#include <vector>

#include "base/text.hpp"
#include "core/url.hpp"

namespace telvo::edge {

namespace {

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// The query is cut off before decoding, so an escaped question mark stays part of the path:
// "/a%3Fb?x=1" gives the path "/a?b" and the query "x=1". An origin-form target without a question
// mark leaves rawQuery as the caller passed it.
bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery) {
  std::string_view raw = target;
  if (raw.empty()) return false;
  if (raw.front() != '/') {
    core::URL u;
    if (core::parseURL(raw, u) || u.scheme.empty() || u.host.empty()) return false;
    auto q = raw.find('?');
    rawQuery = q == std::string_view::npos ? "" : std::string(raw.substr(q + 1));
    return base::percentDecode(u.path.empty() ? "/" : u.path, path);
  }
  auto q = raw.find('?');
  if (q != std::string_view::npos) {
    rawQuery = std::string(raw.substr(q + 1));
    raw = raw.substr(0, q);
  }
  return base::percentDecode(raw, path);
}

// For "/a/./b/../c/" the "." is skipped, ".." takes b away again and the result is "/a/c/"; a ".."
// at the root is ignored. The parts are views into `in`, which must stay unchanged until `out` is
// built.
std::string cleanPath(const std::string& p) {
  if (p.empty()) return "/";
  std::string in = p.front() == '/' ? p : "/" + p;
  std::vector<std::string_view> parts;
  std::string_view rest(in);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  if (out.empty()) out += '/';
  // The root already ends in its slash; without the second test it would become "//".
  if (in.back() == '/' && out != "/") out += '/';
  return out;
}

bool isCleanPath(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    std::string_view rest = p.substr(i + 1);
    if (rest.starts_with('/') && i + 1 < p.size()) return false;
    if (rest == "." || rest == ".." || rest.starts_with("./") || rest.starts_with("../"))
      return false;
  }
  return true;
}

void redirectReply(const Request& req, const std::string& cleaned, Reply& reply) {
  std::string location = base::pathEscape(cleaned);
  if (!req.rawQuery.empty()) location += "?" + req.rawQuery;
  reply.set("Location", location);
  if (req.method == "GET" || req.method == "HEAD") {
    reply.set("Content-Type", "text/html; charset=utf-8");
    // The raw query can hold characters with a meaning in HTML, such as the ampersand between
    // parameters or a quote that would end the href, so the link is escaped here but not in the
    // Location field.
    reply.body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  reply.status = 301;
}

}  // namespace telvo::edge
