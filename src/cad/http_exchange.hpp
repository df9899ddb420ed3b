#pragma once
// What every backend of HttpClient shares: the checks before anything is sent, the overall
// time limit, and redirects followed by our own code, so that the Authorization header
// goes only where it may. A backend supplies one exchange without redirects.
#include <chrono>
#include <functional>
#include <string>

#include "cad/http_backend.hpp"
#include "cad/http_url.hpp"

namespace telvo::cad {

inline constexpr int kMaxRedirects = 10;

// One exchange without redirects, at `url` (the parsed `request.url`), ended by the
// backend at `deadline`: the status, the body cut at `readLimit`, and the Location header
// as received (empty when there is none).
using SendOnce =
    std::function<base::MaybeError(const core::HttpRequest& request, const HttpURL& url,
                                   size_t readLimit, std::chrono::steady_clock::time_point deadline,
                                   core::HttpResponse& response, std::string& location)>;

// HttpClient::send for every backend: refuses a request holding a control character,
// unsent; then exchanges through `once` and follows up to kMaxRedirects redirects, all
// within `timeout`.
base::MaybeError sendFollowingRedirects(const core::HttpRequest& request, size_t readLimit,
                                        std::chrono::milliseconds timeout,
                                        core::HttpResponse& response, const SendOnce& once);

}  // namespace telvo::cad
