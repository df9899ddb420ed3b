// The token's redirect rule, shared by every HTTP client backend.
#include "cad/http_backend.hpp"
#include "cad/http_url.hpp"

namespace telvo::cad {

bool authorizationSurvivesRedirect(const std::string& from, const std::string& to) {
  HttpURL a, b;
  if (parseHttpURL(from, a) || parseHttpURL(to, b)) return false;
  if (a.scheme != "http" && a.scheme != "https") return false;
  // A default port counts as written: parseHttpURL fills it in.
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace telvo::cad
