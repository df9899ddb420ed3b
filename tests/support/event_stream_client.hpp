#pragma once
// A browser event stream opened over a real socket: the reply head, then the body with
// its chunked framing removed, as it arrives.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/header_list.hpp"
#include "support/http_client.hpp"

namespace telvo::testing {

class EventStreamClient {
 public:
  // Sends the GET and reads the head; throws when no head arrives in time.
  EventStreamClient(unsigned short port, const std::string& target, const HeaderList& headers = {},
                    int receiveBuffer = 0);

  int status() const { return status_; }
  std::string header(const std::string& name) const;
  bool has(const std::string& name) const;

  // Reads until the body holds `text` at least `count` times; false when the time runs
  // out first.
  bool waitFor(const std::string& text, size_t count, std::chrono::milliseconds limit);
  bool waitFor(const std::string& text, std::chrono::milliseconds limit) {
    return waitFor(text, 1, limit);
  }
  // Reads whatever arrives within the limit.
  void drain(std::chrono::milliseconds limit);
  // The body received so far, without chunk framing.
  const std::string& body() const { return body_; }
  void close() { conn_.close(); }

 private:
  void decode();

  Connection conn_;
  int status_ = 0;
  HeaderList headers_;
  bool chunked_ = false;
  std::string raw_;       // received bytes not yet decoded
  size_t chunkLeft_ = 0;  // bytes of the current chunk still to come
  bool inChunk_ = false;  // between a chunk's size line and its closing CRLF
  std::string body_;
};

// Occurrences of `text` in `s`.
size_t countOf(const std::string& s, const std::string& text);

}  // namespace telvo::testing
