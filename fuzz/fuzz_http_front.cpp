// Raw bytes on one connection to the real server and route table. The client sends the
// input, ends its side, and reads until the server closes: every input must end in a
// closed connection, and whatever comes back must be an HTTP/1.x reply.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "cad/http_backend.hpp"
#include "core/app.hpp"
#include "edge/server.hpp"
#include "fuzz_check.hpp"
#include "localapi/routes.hpp"

namespace {

using namespace telvo;

// No CAD service is reachable from here: every request fails before it is sent.
class NoCAD final : public core::HttpClient {
 public:
  base::MaybeError send(const core::HttpRequest&, size_t, core::HttpResponse&) override {
    return base::Error("no CAD service while fuzzing");
  }
};

constexpr int kCloseWaitMs = 10000;

struct Front {
  std::unique_ptr<core::App> app;
  std::unique_ptr<edge::Server> server;
  unsigned short port = 0;

  Front() {
    const auto dir =
        std::filesystem::temp_directory_path() / ("telvo-fuzz-http-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Settings saves land in the scratch folder; no browser or reg program can be found,
    // and auto-start has no install folder, so no handler starts a process or copies a file.
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("PATH", (dir / "no-programs").c_str(), 1);
    ::unsetenv("LOCALAPPDATA");
    app = core::newApp({}, (dir / "config.json").string(), std::make_shared<NoCAD>());
    edge::ServerOptions options;
    options.ioThreads = 1;
    options.workers = 2;
    server = std::make_unique<edge::Server>(localapi::routes(*app), options);
    if (auto err = server->listen("127.0.0.1:0")) fuzz::fail("cannot listen", err->message);
    port = server->port();
  }
};

Front& front() {
  static Front* f = new Front();  // lives as long as the process
  return *f;
}

int connectTo(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0) fuzz::fail("cannot open a socket", std::strerror(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  // libFuzzer's timer (SIGALRM every -timeout/2 s) interrupts a connect that has to wait, as
  // on a busy machine; the connection goes on being made.
  if (errno != EINTR) fuzz::fail("cannot connect to the server", std::strerror(errno));
  pollfd p{fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  if (::poll(&p, 1, kCloseWaitMs) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
      err != 0)
    fuzz::fail("cannot connect to the server", std::strerror(err ? err : errno));
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  front();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = connectTo(front().port);
  // The server may answer and close before it has read everything; the rest is dropped.
  for (size_t sent = 0; sent < size;) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);

  std::string head;
  char buf[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kCloseWaitMs) == 0)
      fuzz::fail("connection still open after the client finished sending", head);
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (head.size() < 16) head.append(buf, static_cast<size_t>(std::min<ssize_t>(n, 16)));
  }
  if (!head.empty())
    fuzz::check(head.starts_with("HTTP/1."), "reply is not an HTTP/1.x response", head);

  // Reset instead of the usual close, so that many short connections leave no TIME_WAIT.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
  return 0;
}
