#include "support/event_stream_client.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/text.hpp"

namespace telvo::testing {

EventStreamClient::EventStreamClient(
    unsigned short port, const std::string& target,
    const std::vector<std::pair<std::string, std::string>>& headers, int receiveBuffer)
    : conn_(port, receiveBuffer) {
  conn_.send(request("GET", target, headers));
  raw_ = conn_.readUntil("\r\n\r\n", std::chrono::seconds(10));
  auto end = raw_.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("no reply head: " + raw_);
  std::string head = raw_.substr(0, end + 2);
  raw_.erase(0, end + 4);
  auto eol = head.find("\r\n");
  std::string statusLine = head.substr(0, eol);
  status_ = std::stoi(statusLine.substr(statusLine.find(' ') + 1, 3));
  for (size_t pos = eol + 2; pos < head.size();) {
    size_t next = head.find("\r\n", pos);
    std::string line = head.substr(pos, next - pos);
    pos = next + 2;
    auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    headers_.emplace_back(line.substr(0, colon), value);
  }
  chunked_ = header("Transfer-Encoding") == "chunked";
  decode();
}

std::string EventStreamClient::header(const std::string& name) const {
  const std::string* value = findHeader(headers_, name);
  return value ? *value : std::string();
}

bool EventStreamClient::has(const std::string& name) const {
  return findHeader(headers_, name) != nullptr;
}

void EventStreamClient::decode() {
  if (!chunked_) {
    body_ += raw_;
    raw_.clear();
    return;
  }
  // Chunks are taken as they come, a large one piece by piece.
  size_t pos = 0;
  for (;;) {
    if (inChunk_ && chunkLeft_ > 0) {
      size_t n = std::min(chunkLeft_, raw_.size() - pos);
      body_.append(raw_, pos, n);
      pos += n;
      chunkLeft_ -= n;
      if (chunkLeft_ > 0) break;
    }
    if (inChunk_) {
      if (raw_.size() - pos < 2) break;
      if (raw_.compare(pos, 2, "\r\n") != 0) throw std::runtime_error("bad chunk end");
      pos += 2;
      inChunk_ = false;
    }
    auto eol = raw_.find("\r\n", pos);
    if (eol == std::string::npos) break;
    chunkLeft_ = std::stoul(raw_.substr(pos, eol - pos), nullptr, 16);
    pos = eol + 2;
    inChunk_ = true;
  }
  raw_.erase(0, pos);
}

bool EventStreamClient::waitFor(const std::string& text, size_t count,
                                std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  size_t found = 0, from = 0;
  for (;;) {
    for (size_t at; (at = body_.find(text, from)) != std::string::npos; from = at + text.size())
      ++found;
    if (found >= count) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    raw_ += conn_.readSome(left);
    decode();
  }
}

void EventStreamClient::drain(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto now = std::chrono::steady_clock::now(); now < deadline;
       now = std::chrono::steady_clock::now()) {
    raw_ += conn_.readSome(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    decode();
  }
}

size_t countOf(const std::string& s, const std::string& text) {
  size_t n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
  return n;
}

}  // namespace telvo::testing
