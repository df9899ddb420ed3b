// Measures the running program from outside, for bench/run. Prints "name value" lines.
//
//   service_probe startup BINARY [starts=9]
//       start-up to the first answered /v1/health, each start a fresh process
//   service_probe streams BINARY [streams=1000] [rounds=20]
//       resident memory idle and with N open event streams, and the time from sending one
//       navigation action to the last stream receiving its command
//
// Both run the program with a temporary HOME whose configuration picks a free port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "service_probe: %s\n", what.c_str());
  std::exit(1);
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void raiseFileLimit(rlim_t wanted) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur >= wanted) return;
  lim.rlim_cur = std::min(lim.rlim_max, wanted);
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur < wanted)
    fail("cannot raise the open-file limit to " + std::to_string(wanted));
}

unsigned short freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

int connectTo(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void sendAll(int fd, const std::string& s) {
  for (size_t off = 0; off < s.size();) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) fail("send failed");
    off += static_cast<size_t>(n);
  }
}

std::string readToEnd(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// One request on a fresh connection that the server closes after its reply; empty when
// the connection could not be made.
std::string exchange(unsigned short port, const std::string& head, const std::string& body = "") {
  int fd = connectTo(port);
  if (fd < 0) return {};
  sendAll(fd, head + "Host: 127.0.0.1\r\nConnection: close\r\n\r\n" + body);
  std::string out = readToEnd(fd);
  close(fd);
  return out;
}

std::string get(unsigned short port, const std::string& path) {
  return exchange(port, "GET " + path + " HTTP/1.1\r\n");
}

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  fail("cannot read the resident memory of " + std::to_string(pid));
}

// The program under a temporary HOME, listening on a port of its own.
class Service {
 public:
  explicit Service(const std::string& binary)
      : home_(fs::temp_directory_path() /
              ("telvo-probe-" + std::to_string(getpid()) + "-" + std::to_string(++count_))),
        port_(freePort()) {
    fs::create_directories(home_ / ".telvo-companion");
    std::ofstream(home_ / ".telvo-companion" / "config.json")
        << "{\"listen\":\"127.0.0.1:" << port_ << "\"}";
    std::string homeVar = "HOME=" + home_.string();
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "HOME=", 5) != 0) envp.push_back(*e);
    envp.push_back(homeVar.data());
    envp.push_back(nullptr);
    std::string arg0 = binary, arg1 = "--background";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    started_ = Clock::now();
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0)
      fail("cannot start " + binary);
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Service() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  // Polls /v1/health until it answers; the time since the process was started, taken when
  // the answer has arrived (not when the connection closes after it).
  Clock::duration waitReady() {
    const auto deadline = started_ + 10s;
    for (;;) {
      if (Clock::now() > deadline) fail("the program did not answer /v1/health");
      int fd = connectTo(port_);
      if (fd < 0) {
        std::this_thread::sleep_for(50us);
        continue;
      }
      sendAll(fd, "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
      std::string reply;
      char buf[4096];
      for (ssize_t n;
           reply.find("\"ready\"") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0;)
        reply.append(buf, static_cast<size_t>(n));
      const auto answered = Clock::now();
      close(fd);
      if (reply.find("\"ready\"") != std::string::npos) return answered - started_;
    }
  }

  pid_t pid() const { return pid_; }
  unsigned short port() const { return port_; }

 private:
  static inline int count_ = 0;
  fs::path home_;
  unsigned short port_;
  pid_t pid_ = 0;
  Clock::time_point started_;
};

// Streams held open by this process, each read until a marker has arrived.
class Streams {
 public:
  explicit Streams(size_t n) : data_(n), fds_(n, -1), epoll_(epoll_create1(EPOLL_CLOEXEC)) {}
  ~Streams() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
    close(epoll_);
  }

  void open(unsigned short port, const std::string& surface) {
    const std::string req =
        "GET /v1/browser/events?surface=" + surface + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (size_t i = 0; i < fds_.size(); ++i) {
      fds_[i] = connectTo(port);
      if (fds_[i] < 0) fail("connect failed at stream " + std::to_string(i));
      sendAll(fds_[i], req);
      fcntl(fds_[i], F_SETFL, O_NONBLOCK);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fds_[i], &ev);
    }
  }

  // Reads until every stream has received `marker`; when the last one did, or nothing
  // when the limit runs out.
  std::optional<Clock::time_point> waitAll(const std::string& marker, std::chrono::seconds limit) {
    for (auto& d : data_) d.clear();
    std::vector<bool> done(fds_.size(), false);
    size_t left = fds_.size();
    Clock::time_point last{};
    const auto deadline = Clock::now() + limit;
    std::vector<epoll_event> evs(256);
    char buf[65536];
    while (left > 0) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (wait.count() <= 0) return std::nullopt;
      int n = epoll_wait(epoll_, evs.data(), static_cast<int>(evs.size()),
                         static_cast<int>(wait.count()));
      for (int k = 0; k < n; ++k) {
        size_t i = evs[k].data.u64;
        // One read per readiness: the poll is level-triggered, so what is left is reported
        // again, and the probe spends half the system calls of reading to the end.
        if (ssize_t r = read(fds_[i], buf, sizeof buf); r > 0)
          data_[i].append(buf, static_cast<size_t>(r));
        if (!done[i] && data_[i].find(marker) != std::string::npos) {
          done[i] = true;
          --left;
          last = Clock::now();
        }
      }
    }
    return last;
  }

 private:
  std::vector<std::string> data_;
  std::vector<int> fds_;
  int epoll_;
};

int startup(const std::string& binary, int starts) {
  std::vector<double> times;
  for (int i = 0; i < starts; ++i) {
    Service svc(binary);
    times.push_back(ms(svc.waitReady()));
  }
  std::sort(times.begin(), times.end());
  std::printf("startup_ms_median %.1f\n", median(times));
  std::printf("startup_ms_min %.1f\n", times.front());
  std::printf("startup_ms_max %.1f\n", times.back());
  // What starting any program costs on this machine at this moment: /bin/true, from spawn
  // to its end, for reading the figure above.
  std::vector<double> reference;
  for (int i = 0; i < starts; ++i) {
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    pid_t pid = 0;
    const auto t0 = Clock::now();
    if (posix_spawn(&pid, arg0, nullptr, nullptr, argv, environ) != 0)
      fail("cannot start /bin/true");
    int status = 0;
    waitpid(pid, &status, 0);
    reference.push_back(ms(Clock::now() - t0));
  }
  std::printf("true_ms_median %.1f\n", median(reference));
  return 0;
}

int streams(const std::string& binary, size_t n, int rounds) {
  Service svc(binary);
  svc.waitReady();
  std::this_thread::sleep_for(1s);
  std::printf("idle_rss_kib %ld\n", rssKiB(svc.pid()));
  // Warm the request path so that the stream figure is not the cost of the first requests.
  for (int i = 0; i < 20; ++i) get(svc.port(), "/v1/state");
  std::this_thread::sleep_for(300ms);
  const long before = rssKiB(svc.pid());

  Streams open(n);
  open.open(svc.port(), "mdt");
  if (!open.waitAll("event: ready", 60s)) fail("not every stream became ready");
  std::this_thread::sleep_for(500ms);
  const long after = rssKiB(svc.pid());
  if (get(svc.port(), "/v1/state").find("\"mdt\":" + std::to_string(n)) == std::string::npos)
    fail("the snapshot does not count every stream");
  std::printf("warm_rss_kib %ld\n", before);
  std::printf("streams_rss_kib %ld\n", after);
  std::printf("per_stream_kib %.1f\n",
              static_cast<double>(after - before) / static_cast<double>(n));

  // Each round sends one navigation action and waits for every stream to have its command.
  static const std::array<const char*, 4> targets = {"person", "vehicle", "reports", "map"};
  std::vector<double> toLast;
  for (int r = 0; r < rounds; ++r) {
    const std::string target = targets[static_cast<size_t>(r) % targets.size()];
    const std::string body = R"({"action":"nav.open","target":")" + target + "\"}";
    const std::string head =
        "POST /v1/actions HTTP/1.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n";
    int fd = connectTo(svc.port());
    if (fd < 0) fail("cannot connect for the action");
    const auto t0 = Clock::now();
    sendAll(fd, head + "Host: 127.0.0.1\r\nConnection: close\r\n\r\n" + body);
    auto last = open.waitAll("\"target\":\"" + target + "\"", 30s);
    if (!last) fail("not every stream received the command");
    toLast.push_back(ms(*last - t0));
    if (readToEnd(fd).rfind("HTTP/1.1 200", 0) != 0) fail("the action was not answered 200");
    close(fd);
    std::this_thread::sleep_for(50ms);
  }
  std::sort(toLast.begin(), toLast.end());
  std::printf("broadcast_ms_median %.2f\n", median(toLast));
  std::printf("broadcast_ms_max %.2f\n", toLast.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s startup|streams BINARY [count] [rounds]\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string mode = argv[1], binary = argv[2];
  if (mode == "startup") return startup(binary, argc > 3 ? std::atoi(argv[3]) : 9);
  if (mode == "streams") {
    const size_t n = argc > 3 ? std::stoul(argv[3]) : 1000;
    raiseFileLimit(static_cast<rlim_t>(n) + 256);  // the program inherits the limit
    return streams(binary, n, argc > 4 ? std::atoi(argv[4]) : 20);
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
