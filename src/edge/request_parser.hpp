#pragma once
// Parses one request straight into a Request: the head into its fields, the body into
// `body` up to kMaxBodyBytes. Beast's own parser keeps the fields in a table that throws on a
// field over 64 KiB, out of the I/O thread; this one answers such a field with header_limit,
// and it holds no second copy of the head.
#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>

#include "edge/http.hpp"

namespace telvo::edge {

// The request line and header fields together; a longer head is refused.
inline constexpr size_t kMaxHeaderBytes = 1 << 20;
// One header field, its name or its value; a longer one is answered with 431.
inline constexpr size_t kMaxFieldBytes = 64 << 10;

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // Fills `req`, which outlives the parser.
  explicit RequestParser(Request& req);

  unsigned version() const { return version_; }
  // The body went on past the limit; `body` holds its first MiB.
  bool bodyCut() const { return cut_; }
  // The head has a Transfer-Encoding field (chunked() tells whether it ends in chunked).
  bool transferEncoded() const { return transferEncoded_; }
  // Body bytes handed over so far, kept or not.
  std::uint64_t dataBytes() const { return data_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field field, string_view name, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code&) override { headerDone_ = true; }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override;
  size_t on_body_impl(string_view piece, error_code& ec) override { return take(piece, ec); }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  size_t on_chunk_body_impl(std::uint64_t, string_view piece, error_code& ec) override {
    return take(piece, ec);
  }
  void on_finish_impl(error_code&) override {}

  // Keeps at most the first MiB of the body.
  size_t take(string_view piece, error_code& ec);

  Request& req_;
  unsigned version_ = 11;
  bool cut_ = false;
  bool headerDone_ = false;
  bool transferEncoded_ = false;
  std::uint64_t data_ = 0;
};

}  // namespace telvo::edge
