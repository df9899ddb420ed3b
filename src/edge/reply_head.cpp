/*
 * Builds the bytes of HTTP/1 replies by appending to a string. appendHead writes the status line
 * and fields, and the two public head functions add the framing and the blank line after it.
 * wholeReply and closingReply put the body behind such a head, for HTTP/1.1. Versions are plain
 * numbers, 11 standing for HTTP/1.1.
 */
#include "edge/reply_head.hpp"

#include <boost/beast/http/status.hpp>
#include <charconv>

namespace telvo::edge {

namespace {

// The status line and the reply's own fields.
void appendHead(std::string& out, unsigned version, const Reply& reply) {
  out += version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += std::to_string(reply.status);
  out += ' ';
  namespace http = boost::beast::http;
  const auto reason = http::obsolete_reason(static_cast<http::status>(reply.status));
  out.append(reason.data(), reason.size());
  out += "\r\n";
  for (const auto& [name, value] : reply.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
}

std::string replyBytes(const Reply& reply, bool keepAlive) {
  std::string out;
  appendReplyHead(out, 11, keepAlive, reply);
  if (!statusHasNoBody(reply.status)) out += reply.bodyText();
  return out;
}

}  // namespace

bool statusHasNoBody(int status) {
  return status / 100 == 1 || status == 204 || status == 304;
}

void appendReplyHead(std::string& out, unsigned version, bool keepAlive, const Reply& reply) {
  appendHead(out, version, reply);
  // Only a departure from the version's default is stated: HTTP/1.1 keeps the connection open
  // unless told otherwise, HTTP/1.0 closes it.
  if (version >= 11 && !keepAlive) out += "Connection: close\r\n";
  if (version < 11 && keepAlive) out += "Connection: keep-alive\r\n";
  if (!statusHasNoBody(reply.status)) {
    out += "Content-Length: ";
    out += std::to_string(reply.bodyText().size());
    out += "\r\n";
  }
  out += "\r\n";
}

void appendStreamHead(std::string& out, unsigned version, const Reply& reply) {
  appendHead(out, version, reply);
  if (version >= 11) out += "Transfer-Encoding: chunked\r\n";
  out += "\r\n";
}

std::string wholeReply(const Reply& reply) {
  return replyBytes(reply, true);
}

std::string closingReply(const Reply& reply) {
  return replyBytes(reply, false);
}

std::string_view continueReply(unsigned version) {
  return version >= 11 ? "HTTP/1.1 100 Continue\r\n\r\n" : "HTTP/1.0 100 Continue\r\n\r\n";
}

// The size is written in hexadecimal: 255 gives "ff" and the line end, so length is 4. A 64-bit
// size takes at most 16 digits and 18 bytes are offered, so to_chars cannot run out of room; the 2
// bytes held back take the line end.
ChunkFrame chunkFrame(size_t size) {
  ChunkFrame frame;
  char* const begin = frame.line.data();
  const auto end = std::to_chars(begin, begin + frame.line.size() - 2, size, 16);
  end.ptr[0] = '\r';
  end.ptr[1] = '\n';
  frame.length = static_cast<size_t>(end.ptr + 2 - begin);
  return frame;
}

}  // namespace telvo::edge
