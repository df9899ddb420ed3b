#pragma once
// A plain HTTP/1.1 client for tests: sends exact bytes, reads replies as they come.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/header_list.hpp"

namespace telvo::testing {

struct HttpReply {
  int status = 0;
  HeaderList headers;  // in order received
  std::string body;
  bool keepAlive = true;

  // First value of a header, compared without regard to case; empty when absent.
  std::string header(const std::string& name) const;
  bool has(const std::string& name) const;
};

// One TCP connection to 127.0.0.1:port.
class Connection {
 public:
  // A non-zero `receiveBuffer` fixes the socket's receive buffer before connecting, so
  // that a peer that stops reading holds up the server after a few kilobytes.
  explicit Connection(unsigned short port, int receiveBuffer = 0);
  ~Connection();
  // Sends raw bytes.
  void send(const std::string& bytes);
  // Reads one whole reply; `head` says the request was HEAD (no body follows).
  HttpReply read(bool head = false);
  // Reads whatever arrives until `until` is seen or the time runs out; returns it all.
  std::string readUntil(const std::string& until, std::chrono::milliseconds limit);
  // Bytes already buffered, else what one read brings within the limit; empty when
  // nothing came or the peer has closed.
  std::string readSome(std::chrono::milliseconds limit);
  // True when the server has closed the connection (waits up to the limit).
  bool closedByPeer(std::chrono::milliseconds limit);
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Builds a request with Host, optional headers and body (Content-Length set for a body).
std::string request(const std::string& method, const std::string& target,
                    const HeaderList& headers = {}, const std::string& body = "",
                    bool withBody = false);

// Waits until something accepts connections on 127.0.0.1:port; false when the time runs out.
bool waitForPort(unsigned short port, std::chrono::milliseconds limit);

// One request on a fresh connection.
HttpReply fetch(unsigned short port, const std::string& method, const std::string& target,
                const HeaderList& headers = {}, const std::string& body = "");
// POST with Content-Type application/json.
HttpReply postJSON(unsigned short port, const std::string& target, const std::string& body,
                   const HeaderList& headers = {});

}  // namespace telvo::testing
