#pragma once
// Transport-neutral request and reply, so that handlers can be tested without a socket.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvo::edge {

class StreamBody;

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request's body is read up to this size; the server cuts it there.
inline constexpr size_t kMaxBodyBytes = 1 << 20;

struct Request {
  std::string method;
  std::string target;  // as received
  std::string path;    // decoded path
  std::string rawQuery;
  Headers headers;
  std::string body;  // at most the first MiB
  std::string peer;  // "host:port" of the remote end, IPv6 hosts in brackets

  // First value of a header, compared without regard to case; empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // First value of a query parameter, decoded; empty when absent.
  std::string queryValue(std::string_view name) const;
};

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body, shared instead of copied; `body` is then unused.
  std::shared_ptr<const std::string> sharedBody;
  // When set, the whole reply (status line, headers, body) as the server sends it on an
  // HTTP/1.1 connection kept alive, made from the fields above by wholeReply
  // (reply_head.hpp): written as it stands in that case, and every other case (HEAD, HTTP/1.0,
  // a closing connection) is written from the fields.
  std::shared_ptr<const std::string> whole;
  // When set, the body is streamed by it instead of `body` (see edge/stream.hpp).
  std::shared_ptr<StreamBody> stream;

  std::string_view bodyText() const { return sharedBody ? *sharedBody : body; }

  // Sets a header, replacing any earlier value of the same name.
  void set(std::string_view name, std::string_view value);
  void erase(std::string_view name);
  std::string header(std::string_view name) const;
};

}  // namespace telvo::edge
