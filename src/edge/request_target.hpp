#pragma once
// The request target as the route table sees it: a decoded path and the raw query, the path
// in clean form. A path that is not clean is answered with a permanent redirect to its clean
// form, so that each route has one path and the guards see that one.
#include <string>
#include <string_view>

#include "edge/http.hpp"

namespace telvo::edge {

// Splits an origin-form target ("/p?q") or an absolute one ("http://h/p?q") into the
// decoded path and the raw query; false when it is not a usable target.
bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery);
// Lexically cleaned path ("." and ".." resolved, repeated slashes folded), keeping a
// trailing slash.
std::string cleanPath(const std::string& path);
// The path is already as cleanPath gives it, checked without building it: every request asks.
bool isCleanPath(std::string_view path);
// A permanent redirect to the cleaned path, keeping the query; GET and HEAD get a short
// HTML body with the link.
void redirectReply(const Request& req, const std::string& cleaned, Reply& reply);

}  // namespace telvo::edge
