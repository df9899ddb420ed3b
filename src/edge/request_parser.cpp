#include "edge/request_parser.hpp"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <string>

namespace telvo::edge {

namespace http = boost::beast::http;

RequestParser::RequestParser(Request& req) : req_(req) {
  header_limit(kMaxHeaderBytes);
  body_limit(boost::none);  // bounded in take(), without draining
}

void RequestParser::on_request_impl(http::verb, string_view method, string_view target, int version,
                                    error_code&) {
  req_.method.assign(method.data(), method.size());
  req_.target.assign(target.data(), target.size());
  version_ = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(http::field field, string_view name, string_view value,
                                  error_code& ec) {
  if (name.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
    ec = http::error::header_limit;
    return;
  }
  // Trailer fields are framing: read and dropped, never taken for header fields.
  if (headerDone_) return;
  if (field == http::field::transfer_encoding) transferEncoded_ = true;
  req_.headers.emplace_back(std::string(name.data(), name.size()),
                            std::string(value.data(), value.size()));
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) {
  if (length)
    req_.body.reserve(static_cast<size_t>(std::min<std::uint64_t>(*length, kMaxBodyBytes)));
}

// The string grows by doubling up to the limit and no further, so a body that streams in
// never holds more than the limit needs.
size_t RequestParser::take(string_view piece, error_code& ec) {
  std::string& body = req_.body;
  const size_t room = kMaxBodyBytes - body.size();
  const size_t n = std::min(piece.size(), room);
  if (body.size() + n > body.capacity())
    body.reserve(std::min(std::max(body.size() + n, 2 * body.capacity()), kMaxBodyBytes));
  body.append(piece.data(), n);
  data_ += n;
  if (piece.size() > room) {
    cut_ = true;
    ec = http::error::body_limit;
  }
  return n;
}

}  // namespace telvo::edge
