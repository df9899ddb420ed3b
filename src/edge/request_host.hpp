#pragma once
// The host a request is for, and what its head must keep about it (RFC 9112, section 3.2):
// one Host field of the form host or host:port, and an absolute-form target of the http scheme
// whose authority then stands for the Host field.
#include <optional>
#include <string>
#include <string_view>

#include "edge/http.hpp"

namespace telvo::edge {

// False when the head breaks the rules and is answered 400: more than one Host field; a Host
// that is not host or host:digits (an empty port included); an HTTP/1.1 request without Host;
// an absolute-form target that is not http://host[:digits] followed by a path or query (user
// information and an empty host included). HTTP/1.0 without Host is allowed.
bool hostRulesKept(const Request& req, unsigned version);

// The host:port the request names, as written: an absolute-form target's authority (its Host
// field is then ignored), else the Host field; nullopt when there is neither.
std::optional<std::string> requestHost(const Request& req);

}  // namespace telvo::edge
