#pragma once
// The plain-text reply the edge and the guards refuse with.
#include <string_view>

#include "edge/http.hpp"

namespace telvo::edge {

// Plain-text error reply: the message and a newline.
void plainError(Reply& reply, int status, std::string_view message);

}  // namespace telvo::edge
