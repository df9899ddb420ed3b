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

// Whether a redirect from `from` to `to` may carry the Authorization header: only to the
// same host, and never from https down to http.
bool authorizationSurvivesRedirect(const std::string& from, const std::string& to);

// A client whose overall time limit per exchange is `timeout`. Headers are sent as given;
// a request whose URL, method or headers hold a control character fails unsent.
std::shared_ptr<HttpClient> makeHttpClient(std::chrono::milliseconds timeout);

}  // namespace telvo::cad
