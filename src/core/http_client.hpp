#pragma once
// The HTTP client that carries every CAD request, as the App holds it: one shared instance
// serves all threads. The CAD link's backends implement it (cad/http_backend.hpp).
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace telvo::core {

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
  virtual base::MaybeError send(const HttpRequest& request, size_t readLimit,
                                HttpResponse& response) = 0;
};

}  // namespace telvo::core
