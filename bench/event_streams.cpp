// Benchmark of the browser event streams: the memory that open streams add to the running
// program, and the time from one broadcast to the last stream receiving the command.
//
//   cmake --build build --target bench_event_streams && build/bench_event_streams [streams]
//
// Memory is read from /proc/<pid>/status of the real program; the broadcast is timed
// against an in-process server, so that it measures the streams and not an action request.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "browserlink/broadcast.hpp"
#include "core/app.hpp"
#include "localapi/routes.hpp"
#include "localapi/server.hpp"

// Takes two measurements in turn: the resident memory of a spawned copy of the program with and
// without open event streams, then the delay of a broadcast served inside this process. Both rely
// on Streams, which opens all its sockets first and then waits on one epoll instance until a
// marker text has reached every one of them. The ready event has to be awaited before the measured
// step, because a connected socket alone does not show that the server has begun its stream.
// Broken expectations end in fail, so each set of figures is printed only after all streams took
// part.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// std::exit does not unwind the stack, so destructors of locals do not run. In broadcastLatency
// this matters: destroying the still joinable serving thread would call std::terminate.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// Raises only the soft limit, capped at the hard one. With a hard limit of 1024 and 2256 wanted,
// the cap gives 1024 and setrlimit can succeed, so the comparison after it is what stops the run.
void raiseFileLimit(size_t wanted) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur >= wanted) return;
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, wanted);
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur < wanted)
    fail("cannot raise the open-file limit to " + std::to_string(wanted));
}

// The port field stays zero, which makes the kernel choose an unused port at bind, and getsockname
// reads the choice back. The socket is closed before returning so that the spawned program can
// bind the port itself.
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

// Gives the caller ownership of a connected descriptor, or -1. get turns -1 into an empty reply,
// which lets the start-up poll retry, while Streams::open treats it as fatal.
int connectTo(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, const std::string& s) {
  for (size_t off = 0; off < s.size();) {
    // send may take only part of the data: if 60 of 100 bytes go out, off becomes 60 and the next
    // pass sends the remaining 40.
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) fail("send failed");
    off += static_cast<size_t>(n);
  }
}

// One GET on a fresh connection; the whole reply (the server closes after it).
std::string get(unsigned short port, const std::string& path) {
  int fd = connectTo(port);
  if (fd < 0) return {};
  sendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// Cuts the six characters of the label; std::stol then skips the blanks and stops before the unit.
// The result is -1 when the process has no such line.
long rssKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Streams held open by this process, each read until `marker` has arrived.
class Streams {
 public:
  explicit Streams(size_t n) : data_(n), fds_(n, -1) { epoll_ = epoll_create1(0); }
  ~Streams() { closeAll(); }

  void open(unsigned short port, const std::string& surface) {
    const std::string req =
        "GET /v1/browser/events?surface=" + surface + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (size_t i = 0; i < fds_.size(); ++i) {
      fds_[i] = connectTo(port);
      if (fds_[i] < 0) fail("connect failed at stream " + std::to_string(i));
      sendAll(fds_[i], req);
      // Switched only after the blocking connect and send. From here on, read returns -1 on an
      // empty socket, which ends the drain loop in waitAll instead of hanging on one stream.
      fcntl(fds_[i], F_SETFL, O_NONBLOCK);
      epoll_event ev{};
      ev.events = EPOLLIN;
      // The index, not the descriptor, travels with the event, since it finds both the socket and
      // its collected text.
      ev.data.u64 = i;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fds_[i], &ev);
    }
  }

  // Reads until every stream has received `marker`; the time the last one did, or
  // nullopt when the limit runs out.
  std::optional<Clock::time_point> waitAll(const std::string& marker, std::chrono::seconds limit) {
    // Drops text from earlier waits only. Bytes still in the sockets are kept, so a command
    // broadcast just before this call is not lost.
    for (auto& d : data_) d.clear();
    std::vector<bool> done(fds_.size(), false);
    size_t left = fds_.size();
    Clock::time_point last{};
    auto deadline = Clock::now() + limit;
    std::vector<epoll_event> evs(256);
    char buf[65536];
    while (left > 0) {
      // Recomputed on each pass so that wakeups do not extend the limit. Less than one millisecond
      // left truncates to 0 and counts as expired.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (ms.count() <= 0) return std::nullopt;
      int n = epoll_wait(epoll_, evs.data(), static_cast<int>(evs.size()),
                         static_cast<int>(ms.count()));
      for (int k = 0; k < n; ++k) {
        size_t i = evs[k].data.u64;
        for (ssize_t r; (r = read(fds_[i], buf, sizeof buf)) > 0;)
          data_[i].append(buf, static_cast<size_t>(r));
        // Searches all text collected in this wait, so a marker split across two reads is still
        // found. The done flag keeps a stream from lowering the count twice.
        if (!done[i] && data_[i].find(marker) != std::string::npos) {
          done[i] = true;
          --left;
          last = Clock::now();
        }
      }
    }
    return last;
  }

  // Resetting each descriptor to -1 makes a second call harmless, as happens when the destructor
  // follows an explicit close.
  void closeAll() {
    for (int& fd : fds_)
      if (fd >= 0) close(fd), fd = -1;
  }

 private:
  std::vector<std::string> data_;
  std::vector<int> fds_;
  int epoll_ = -1;
};

// Gives the child its own home directory, so it reads the configuration written here and listens
// on the chosen port. The figures are differences within one process: before, with the streams
// open, and after they close.
void memoryOfTheProgram(const std::string& binary, size_t n) {
  namespace fs = std::filesystem;
  fs::path home = fs::temp_directory_path() / ("telvo-bench-" + std::to_string(getpid()));
  fs::create_directories(home / ".telvo-companion");
  const unsigned short port = freePort();
  std::ofstream(home / ".telvo-companion" / "config.json")
      << "{\"listen\":\"127.0.0.1:" << port << "\"}";

  std::string homeVar = "HOME=" + home.string();
  std::vector<char*> envp;
  // The inherited HOME is left out so that the replacement is the sole entry. The array holds bare
  // pointers, so homeVar must live until posix_spawn has returned.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "HOME=", 5) != 0) envp.push_back(*e);
  envp.push_back(homeVar.data());
  envp.push_back(nullptr);
  std::string arg0 = binary, arg1 = "--background";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0)
    fail("cannot start " + binary);
  posix_spawn_file_actions_destroy(&actions);

  auto deadline = Clock::now() + 10s;
  // A refused connection gives an empty reply, so the loop also covers the time before the child
  // listens.
  while (get(port, "/v1/health").find("\"ready\"") == std::string::npos) {
    if (Clock::now() > deadline) fail("the program did not answer");
    std::this_thread::sleep_for(20ms);
  }
  // Warm the request path so that the first figure is not the cost of the first request.
  for (int i = 0; i < 20; ++i) get(port, "/v1/state");
  std::this_thread::sleep_for(300ms);
  const long before = rssKiB(pid);

  {
    Streams streams(n);
    streams.open(port, "mdt");
    if (!streams.waitAll("event: ready", 60s)) fail("not every stream became ready");
    std::this_thread::sleep_for(500ms);
    const long after = rssKiB(pid);
    std::string state = get(port, "/v1/state");
    const std::string want = "\"mdt\":" + std::to_string(n);
    if (state.find(want) == std::string::npos) fail("the snapshot does not count every stream");
    std::printf("program RSS with no stream:      %ld KiB\n", before);
    std::printf("program RSS with %zu streams:  %ld KiB\n", n, after);
    std::printf("added by the streams:            %ld KiB (%.1f KiB a stream)\n", after - before,
                static_cast<double>(after - before) / static_cast<double>(n));
    streams.closeAll();
  }
  // The closed streams have to leave the server's count before the last memory reading, otherwise
  // it would still include them.
  deadline = Clock::now() + 10s;
  while (get(port, "/v1/state").find("\"mdt\":0") == std::string::npos) {
    if (Clock::now() > deadline) fail("streams were not removed after closing");
    std::this_thread::sleep_for(20ms);
  }
  std::printf("program RSS after they closed:   %ld KiB\n", rssKiB(pid));

  kill(pid, SIGTERM);
  int status = 0;
  // Waits for the child to end before its home directory is removed.
  waitpid(pid, &status, 0);
  fs::remove_all(home);
}

// Server and streams share this process, so both ends use one clock and broadcast can be called
// directly, without an action request.
void broadcastLatency(size_t n, int rounds) {
  telvo::core::App app;
  telvo::localapi::Server server(telvo::localapi::routes(app));
  if (auto err = server.listen("127.0.0.1:0")) fail(err->message);
  std::thread serving([&] { server.serve(); });

  Streams streams(n);
  streams.open(server.port(), "mdt");
  if (!streams.waitAll("event: ready", 60s)) fail("not every stream became ready");

  std::vector<double> toLast, call;
  for (int r = 0; r < rounds; ++r) {
    const std::string target = "round-" + std::to_string(r);
    auto t0 = Clock::now();
    // The return value is compared with n, so a round in which the broadcast reached fewer streams
    // is not timed as a full one.
    int taken = telvo::browserlink::broadcast(app, "mdt", {"navigate", target, "", "t"});
    auto t1 = Clock::now();
    if (taken != static_cast<int>(n)) fail("broadcast reached " + std::to_string(taken));
    // The quotes belong to the marker: without them, round-1 would also match inside round-10.
    auto last = streams.waitAll("\"" + target + "\"", 30s);
    if (!last) fail("not every stream received the command");
    call.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    // Counted from before the call, so it includes the call itself as well as the time this thread
    // needs to read all streams.
    toLast.push_back(std::chrono::duration<double, std::milli>(*last - t0).count());
    std::this_thread::sleep_for(50ms);
  }
  std::sort(toLast.begin(), toLast.end());
  std::sort(call.begin(), call.end());
  // Expects sorted, non-empty input. With 30 rounds, 0.5 picks index 15 and 0.9 picks index 27;
  // the clamp keeps a fraction of 1 at the last element.
  auto pct = [](const std::vector<double>& v, double p) {
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
  };
  std::printf("broadcast to %zu streams, %d rounds:\n", n, rounds);
  std::printf("  broadcast call returns after:  median %.0f us, max %.0f us\n", pct(call, 0.5),
              call.back());
  std::printf(
      "  last stream has the command:   min %.2f ms, median %.2f ms, p90 %.2f ms, max %.2f ms\n",
      toLast.front(), pct(toLast, 0.5), pct(toLast, 0.9), toLast.back());

  streams.closeAll();
  server.shutdown(100ms);
  serving.join();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::stoul(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 30;
  // Both ends of every stream live in this process during the broadcast run.
  raiseFileLimit(2 * n + 256);
  signal(SIGPIPE, SIG_IGN);
  std::printf("event streams benchmark, %zu streams, %u cores\n", n,
              std::thread::hardware_concurrency());
  memoryOfTheProgram(TELVO_BINARY, n);
  broadcastLatency(n, rounds);
  return 0;
}
