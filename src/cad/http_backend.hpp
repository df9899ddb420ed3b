#pragma once
// The backends of the HTTP client that carries every CAD request (libcurl on Linux, WinHTTP
// on Windows), behind the interface the App holds (core/http_client.hpp).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http_client.hpp"

namespace telvo::cad {

// Whether a redirect from `from` to `to` (both absolute URLs) may carry the Authorization
// header: only when scheme, host and port all match, a default port counting as written
// (https://h and https://h:443 are the same). Every backend applies this one rule to each
// redirect it follows, comparing with the URL of the original request.
bool authorizationSurvivesRedirect(const std::string& from, const std::string& to);

// A client whose overall time limit per exchange is `timeout`. Headers are sent as given;
// a request whose URL, method or headers hold a control character fails unsent.
std::shared_ptr<core::HttpClient> makeHttpClient(std::chrono::milliseconds timeout);

}  // namespace telvo::cad
