/*
 * Turns a reply into a plain-text one; its old length, shared body and prebuilt whole would
 * describe the body replaced here, so they are dropped.
 */
#include "edge/plain_error.hpp"

#include <string>

namespace telvo::edge {

void plainError(Reply& reply, int status, std::string_view message) {
  reply.erase("Content-Length");
  reply.set("Content-Type", "text/plain; charset=utf-8");
  reply.set("X-Content-Type-Options", "nosniff");
  reply.status = status;
  reply.body = std::string(message) + "\n";
  reply.sharedBody.reset();
  reply.whole.reset();
}

}  // namespace telvo::edge
