#pragma once
// URLs as the CAD HTTP client sees them: the parts a connection needs, and the resolution
// of a redirect's Location against the URL it answered. Shared by every backend, so that
// all of them send to the same place.
#include <string>

#include "base/error.hpp"

namespace telvo::cad {

struct HttpURL {
  std::string scheme;  // lower case
  std::string host;    // lower case, without the port; an IPv6 address keeps its brackets
  unsigned port = 0;   // as written, else the scheme's default (0 for schemes other than http(s))
  std::string target;  // path and query exactly as written, "/" for an empty path
};

// Parses an absolute URL with a host. Nothing is normalised: "." and ".." segments and
// escapes stay as written. White space and control characters are refused.
base::MaybeError parseHttpURL(const std::string& url, HttpURL& out);

// Resolves a reference, absolute or relative, against `base` (RFC 3986, section 5.2).
// The fragment is dropped: it is never sent.
std::string resolveReference(const std::string& base, const std::string& reference);

}  // namespace telvo::cad
