#pragma once
// A scripted CAD service on 127.0.0.1 for tests: answers per method and path, every
// request recorded, TCP connections counted, keep-alive honoured.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/header_list.hpp"

namespace telvo::testing {

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // wait before answering
  HeaderList headers{};
  std::chrono::milliseconds bodyDelay{0};  // wait between the header and the body
};

struct RecordedRequest {
  std::string method;
  std::string target;  // raw request target, query included
  HeaderList headers;  // in order received
  std::string body;

  // First value of a header, compared without regard to case; empty when absent.
  std::string header(const std::string& name) const;
  bool has(const std::string& name) const;
};

class FakeCAD {
 public:
  FakeCAD();
  ~FakeCAD();
  FakeCAD(const FakeCAD&) = delete;
  FakeCAD& operator=(const FakeCAD&) = delete;

  // Scripts the answer for a method and a path (the target without its query); a later
  // call replaces it. Unscripted requests get 404 with an empty body.
  void on(const std::string& method, const std::string& path, FakeAnswer answer);
  // Answers the four requests of a synchronisation with these bodies, status 200.
  void onSync(const std::string& units, const std::string& assignments,
              const std::string& definitions = "[]", const std::string& activity = "null",
              const std::string& unitID = "u1");

  // From hold() to release(), requests are recorded as they arrive and the service waits
  // before answering the first (serving nothing else meanwhile): the test changes what it
  // likes while a request is in flight.
  void hold();
  void release();

  std::vector<RecordedRequest> requests() const;
  // Requests whose target path is `path`.
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
  void clearRequests();
  // Waits until at least `count` requests have arrived; false when the time runs out.
  bool waitForRequests(size_t count, std::chrono::milliseconds limit) const;
  // TCP connections accepted so far.
  size_t connections() const;

  unsigned short port() const;
  // "http://127.0.0.1:PORT", no trailing slash.
  std::string baseURL() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace telvo::testing
