#include "cad/http_exchange.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace telvo::cad {

namespace {

bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isHttp(const HttpURL& url) {
  return url.scheme == "http" || url.scheme == "https";
}

}  // namespace

base::MaybeError sendFollowingRedirects(const core::HttpRequest& request, size_t readLimit,
                                        std::chrono::milliseconds timeout,
                                        core::HttpResponse& response, const SendOnce& once) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Header lines are written as given; a line break in one would forge others.
  for (const auto& [k, v] : request.headers)
    if (hasControl(k) || hasControl(v))
      return base::Error("invalid value in request header " + base::quote(k));
  if (hasControl(request.url) || hasControl(request.method))
    return base::Error("invalid control character in request URL or method");
  HttpURL url;
  if (auto err = parseHttpURL(request.url, url)) return err;
  if (!isHttp(url))
    return base::Error(request.method + " " + base::quote(request.url) +
                       ": unsupported protocol scheme " + base::quote(url.scheme));

  core::HttpRequest current = request;
  for (int redirects = 0;; ++redirects) {
    const auto fail = [&](const std::string& why) {
      return base::Error(current.method + " " + base::quote(current.url) + ": " + why);
    };
    if (std::chrono::steady_clock::now() >= deadline) return fail("context deadline exceeded");
    std::string location;
    response = core::HttpResponse{};
    if (auto err = once(current, url, readLimit, deadline, response, location)) return err;
    if (!isRedirect(response.status) || location.empty()) return std::nullopt;
    if (redirects == kMaxRedirects) return fail("stopped after 10 redirects");
    const std::string next = resolveReference(current.url, location);
    HttpURL target;
    if (parseHttpURL(next, target)) return fail("failed to parse Location header");
    if (!isHttp(target))
      return base::Error(current.method + " " + base::quote(next) +
                         ": unsupported protocol scheme " + base::quote(target.scheme));
    if (!authorizationSurvivesRedirect(request.url, next)) {
      std::erase_if(current.headers,
                    [](const auto& h) { return base::equalFold(h.first, "Authorization"); });
    }
    const int status = response.status;
    if (status == 303 || ((status == 301 || status == 302) && current.method == "POST")) {
      current.method = current.method == "HEAD" ? "HEAD" : "GET";
      current.body.reset();
      std::erase_if(current.headers,
                    [](const auto& h) { return base::equalFold(h.first, "Content-Type"); });
    }
    current.url = next;
    url = target;
  }
}

}  // namespace telvo::cad
