// Connections of another account against the built program: refused as they are accepted,
// before a byte of them is read, in few log lines, and without taking from the user's own
// requests what they need, even with descriptors running out. The other account's client is a
// child process running as user id 65534 (nobody), which needs root.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "support/fake_cad.hpp"
#include "support/http_client.hpp"
#include "support/service_process.hpp"

namespace telvo {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr char kRefusal[] = "HTTP/1.1 403 Forbidden\r\n";

#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as user id 65534 (nobody)"

// A child process running as nobody that does `work` and ends with its result as exit status.
// The child makes system calls only: this process has threads, and a lock one of them held
// at the fork would never be released there.
class AsNobody {
 public:
  explicit AsNobody(const std::function<int(AsNobody&)>& work) {
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(100);
      ::_exit(work(*this));
    }
  }
  ~AsNobody() { (void)wait(1s); }

  // For the child: tells the test it is ready, then waits until the test lets it end.
  void holdUntilReleased() {
    char b = 'r';
    (void)::write(ready_[1], &b, 1);
    (void)::read(go_[0], &b, 1);
  }
  // For the test: waits until the child is ready; false when it ended or the time ran out.
  bool waitReady(std::chrono::milliseconds limit) {
    pollfd p{ready_[0], POLLIN, 0};
    char b;
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1 && ::read(ready_[0], &b, 1) == 1;
  }
  void release() {
    char b = 'g';
    (void)::write(go_[1], &b, 1);
  }
  // The child's exit status; -1 when it has not ended within the limit.
  int wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    release();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1}, go_[2] = {-1, -1};
};

int connectTo(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the connection, having sent nothing, is answered with the refusal and closed.
bool refusedUnread(int fd) {
  char got[512];
  size_t have = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return false;
    const ssize_t n = ::recv(fd, got + have, sizeof got - have, 0);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    if (have == sizeof got) return false;
  }
  return have >= sizeof kRefusal - 1 && std::memcmp(got, kRefusal, sizeof kRefusal - 1) == 0;
}

// The lines of a log that tell of refusals.
std::vector<std::string> refusalLines(const std::string& log) {
  std::vector<std::string> out;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end == std::string::npos ? end : end - at);
    if (line.find("http: refused") != std::string::npos) out.push_back(line);
    at = end == std::string::npos ? log.size() : end + 1;
  }
  return out;
}

TEST(OtherAccount, RefusedAsAcceptedUnreadAndLoggedOnce) {
  SKIP_UNLESS_ROOT();
  testing::ServiceProcess service;
  ASSERT_TRUE(service.waitReady(10s)) << service.process().stderrText();
  const long rss = service.residentKiB();
  const int fds = service.openDescriptors();

  // Sixty connections that would each send a 1 MiB header and never end it. Each is answered
  // before it sends anything; what it sends then is never read.
  constexpr int kClients = 60;
  const unsigned short port = service.port();
  AsNobody other([&](AsNobody& self) {
    static int held[kClients];
    static char header[1 << 20];
    std::memset(header, 'h', sizeof header);
    std::memcpy(header, "GET /v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: ", 48);
    int failures = 0;
    for (int i = 0; i < kClients; ++i) {
      held[i] = connectTo(port);
      if (held[i] < 0 || !refusedUnread(held[i])) ++failures;
      (void)::send(held[i], header, sizeof header, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    self.holdUntilReleased();
    return failures;
  });
  ASSERT_TRUE(other.waitReady(60s));
  // Nothing of them stays with the service while their clients hold on.
  EXPECT_LT(service.residentKiB() - rss, 4 * 1024) << "KiB grown";
  EXPECT_LE(service.openDescriptors(), fds + 2);
  EXPECT_EQ(other.wait(10s), 0) << "connections not refused at once";

  // One line tells of them all; the count of the rest follows after a minute.
  const auto lines = refusalLines(service.process().stderrText());
  ASSERT_EQ(lines.size(), 1u) << service.process().stderrText();
  EXPECT_NE(lines[0].find("the connection belongs to user id 65534, not 0"), std::string::npos)
      << lines[0];
  EXPECT_EQ(testing::fetch(port, "GET", "/v1/health").status, 200);
}

// A client that sends its request as soon as it has connected: the request is still unread
// when the refusal goes out, and closing then would reset the connection, and a reset can
// throw away a reply not yet read or not yet sent. The refusal must arrive whole and the
// connection end in an orderly close, each time; from many clients at once, beyond the few
// sockets that may linger, the rest are closed at once.
TEST(OtherAccount, AClientThatSendsAtOnceStillReadsTheRefusal) {
  SKIP_UNLESS_ROOT();
  testing::ServiceProcess service;
  ASSERT_TRUE(service.waitReady(10s)) << service.process().stderrText();
  const int fds = service.openDescriptors();
  const unsigned short port = service.port();
  constexpr char kRequest[] = "GET /v1/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  constexpr char kBody[] = "\r\n\r\nanother user's connection\n";
  AsNobody other([&](AsNobody&) {
    int failures = 0;
    for (int i = 0; i < 20; ++i) {
      const int fd = connectTo(port);
      if (fd < 0 || ::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) < 0) {
        ++failures;
        continue;
      }
      // Read after the close has surely come: a reset would have come with it.
      ::usleep(50000);
      char got[512];
      size_t have = 0;
      bool orderly = false;
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) break;
        const ssize_t n = ::recv(fd, got + have, sizeof got - 1 - have, 0);
        orderly = n == 0;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
      }
      const std::string reply(got, have);
      if (!orderly || !reply.starts_with(kRefusal) || !reply.ends_with(kBody)) ++failures;
      ::close(fd);
    }
    return failures;
  });
  EXPECT_EQ(other.wait(30s), 0) << "refusals lost of 20";

  // Many at once, each sending a header it never ends and holding on: a few linger for about
  // a second, the rest are closed at once, and none is left open after that.
  AsNobody flood([&](AsNobody& self) {
    static int held[40];
    for (int& fd : held) {
      fd = connectTo(port);
      (void)::send(fd, kRequest, 20, MSG_NOSIGNAL);
    }
    self.holdUntilReleased();
    return 0;
  });
  ASSERT_TRUE(flood.waitReady(10s));
  std::this_thread::sleep_for(300ms);  // for the service to be done with the burst
  EXPECT_LE(service.openDescriptors(), fds + 8 + 2);
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(service.openDescriptors(), fds + 2);
  EXPECT_EQ(flood.wait(10s), 0);
  EXPECT_EQ(testing::fetch(port, "GET", "/v1/health").status, 200);
}

// The status line of a reply read within `limit`; empty when none came.
std::string statusLine(testing::Connection& c, std::chrono::milliseconds limit) {
  const std::string got = c.readUntil("\r\n", limit);
  return got.substr(0, got.find("\r\n"));
}

TEST(OtherAccount, WithDescriptorsRunningOutTheUsersRequestsAreServed) {
  SKIP_UNLESS_ROOT();
  testing::FakeCAD fake;
  fake.onSync(R"([{"id":"u1","callsign":"1A12"}])", "[]");
  fake.on("POST", "/v1/units/u1/emergency", {204, ""});
  testing::ServiceProcess service({.prefix = "ulimit -n 64 &&"});
  std::string why;
  ASSERT_TRUE(service.signIn(fake.baseURL(), 10s, why)) << why;
  const unsigned short port = service.port();

  // Three hundred silent connections of the other account, all held open, while the user
  // raises an emergency three times: each must be answered within the plugin's 3 s.
  constexpr int kSilent = 300;
  AsNobody other([&](AsNobody& self) {
    static int held[kSilent];
    int failures = 0;
    for (int i = 0; i < kSilent; ++i) {
      held[i] = connectTo(port);
      if (held[i] < 0 || !refusedUnread(held[i])) ++failures;
    }
    self.holdUntilReleased();
    return failures;
  });
  for (int i = 0; i < 3; ++i) {
    testing::Connection c(port);
    c.send(testing::request("POST", "/v1/actions", {{"Content-Type", "application/json"}},
                            R"({"action":"emergency.activate","source":"plugin"})"));
    EXPECT_EQ(statusLine(c, 3s), "HTTP/1.1 200 OK") << "action " << i;
  }
  ASSERT_TRUE(other.waitReady(60s));
  EXPECT_EQ(other.wait(10s), 0) << "connections not refused at once";
  EXPECT_LT(service.openDescriptors(), 32);

  // The user's own connections use the descriptors up: those the service takes are answered,
  // none refused for want of a descriptor to look its owner up with.
  std::vector<std::unique_ptr<testing::Connection>> own;
  for (int i = 0; i < 80; ++i) {
    own.push_back(std::make_unique<testing::Connection>(port));
    own.back()->send(testing::request("GET", "/v1/health"));
  }
  int served = 0, refused = 0;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  for (auto& c : own) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const std::string status = statusLine(*c, std::max(left, 1ms));
    served += status == "HTTP/1.1 200 OK";
    refused += status == "HTTP/1.1 403 Forbidden";
  }
  EXPECT_EQ(refused, 0);
  EXPECT_GE(served, 20);
  own.clear();
  EXPECT_TRUE(service.waitReady(10s));
  EXPECT_EQ(refusalLines(service.process().stderrText()).size(), 1u)
      << service.process().stderrText();
}

}  // namespace
}  // namespace telvo

#endif  // __linux__
