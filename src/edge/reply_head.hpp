#pragma once
// The edge's hand-written wire bytes, all in this one place: reply heads, the interim 100
// Continue and chunk framing. Beast's serializer would first copy each reply into a message
// of its own; these write the same bytes straight from a Reply: the status line with the
// standard reason phrase, the reply's fields in order, then Connection where the version
// needs it, then the length.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "edge/http.hpp"

namespace telvo::edge {

// A body is not allowed with these statuses (1xx, 204, 304), nor a length.
bool statusHasNoBody(int status);

// Appends the head of a reply with a known length, up to the blank line that ends it.
void appendReplyHead(std::string& out, unsigned version, bool keepAlive, const Reply& reply);
// Appends the head of a streamed reply: chunked on HTTP/1.1; HTTP/1.0 has no chunks, and the
// close ends the body.
void appendStreamHead(std::string& out, unsigned version, const Reply& reply);

// The bytes of `reply` as the server writes it on an HTTP/1.1 connection kept alive, for a
// request other than HEAD: a reply kept whole (Reply::whole) is made by this.
std::string wholeReply(const Reply& reply);
// The same on an HTTP/1.1 connection that is closed after it.
std::string closingReply(const Reply& reply);

// The interim reply that asks for the body a client holds back for "Expect: 100-continue".
std::string_view continueReply(unsigned version);

// The framing of one chunk of a chunked body: its size line before the data, a line end
// after it. Made on the stack: an event stream frames every event.
struct ChunkFrame {
  std::array<char, 20> line{};
  size_t length = 0;

  std::string_view sizeLine() const { return {line.data(), length}; }
  static constexpr std::string_view kEnd = "\r\n";
};
// `size` must not be 0: an empty chunk ends the body.
ChunkFrame chunkFrame(size_t size);

}  // namespace telvo::edge
