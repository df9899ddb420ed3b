#pragma once
// The HTTP client that carries every CAD request. One shared instance serves all
// threads; backends (libcurl here) stay behind this interface.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace telvo::cad {

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  std::string body;  // at most the read limit; what lies beyond it is not read
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // One exchange within the client's overall time limit, redirects included. A transport
  // failure is an error; any HTTP status is a response.
  virtual core::MaybeError send(const HttpRequest& request, size_t readLimit,
                                HttpResponse& response) = 0;
};

// Whether a redirect from `from` to `to` (both absolute URLs) may carry the Authorization
// header: only when scheme, host and port all match, a default port counting as written
// (https://h and https://h:443 are the same). Every backend applies this one rule to each
// redirect it follows, comparing with the URL of the original request.
bool authorizationSurvivesRedirect(const std::string& from, const std::string& to);

// A client whose overall time limit per exchange is `timeout`. Headers are sent as given;
// a request whose URL, method or headers hold a control character fails unsent.
std::shared_ptr<HttpClient> makeHttpClient(std::chrono::milliseconds timeout);

}  // namespace telvo::cad
