#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/text.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace telvo::platform {

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The folders the system searches when PATH is unset.
std::string defaultSearchPath() {
  size_t n = ::confstr(_CS_PATH, nullptr, 0);
  if (n == 0) return "/bin:/usr/bin";
  std::string out(n, '\0');
  ::confstr(_CS_PATH, out.data(), n);
  out.resize(n - 1);
  return out;
}

base::MaybeError lookPath(const std::string& program, std::string& out) {
  const auto notFound = [&] {
    return base::Error("exec: " + base::quote(program) + ": executable file not found in $PATH");
  };
  if (program.find('/') != std::string::npos) {
    if (!isExecutableFile(program)) return notFound();
    out = program;
    return std::nullopt;
  }
  const std::string path = getEnv("PATH").value_or(defaultSearchPath());
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    // Empty and relative entries name the working directory, where anyone may have
    // planted a program of the same name.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = dir + "/" + program;
    if (isExecutableFile(candidate)) {
      out = candidate;
      return std::nullopt;
    }
  }
  return notFound();
}

std::vector<char*> argv(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> out;
  out.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Children start with no signals blocked and default handling of the termination signals,
// whatever the service itself blocks while it waits for them.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

base::Error fileError(const std::string& op, const std::string& path, int err) {
  return base::Error(op + " " + path + ": " + std::strerror(err));
}

std::string waitStatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal: ") + ::strsignal(WTERMSIG(status));
  return "unknown process status";
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string homeDirectory() {
  return getEnv("HOME").value_or("");
}

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

base::MaybeError executablePath(std::string& out) {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return base::Error(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
  out.assign(buf, static_cast<size_t>(n));
  return std::nullopt;
}

char pathSeparator() {
  return '/';
}

CalendarTime localCalendarTime(std::time_t seconds) {
  CalendarTime out;
  if (::localtime_r(&seconds, &out.fields)) out.utcOffsetSeconds = out.fields.tm_gmtoff;
  return out;
}

CalendarTime utcCalendarTime(std::time_t seconds) {
  CalendarTime out;
  ::gmtime_r(&seconds, &out.fields);
  return out;
}

base::MaybeError makeDirectories(const std::string& dir, unsigned mode) {
  if (dir.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return fileError("mkdir", dir, ENOTDIR);
  }
  std::filesystem::path p(dir);
  if (p.has_parent_path() && p.parent_path() != p) {
    if (auto err = makeDirectories(p.parent_path().string(), mode)) return err;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return fileError("mkdir", dir, errno);
  return std::nullopt;
}

File::~File() {
  (void)close();
}

base::MaybeError File::openRead(const std::string& path, File& out) {
  (void)out.close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  out.handle_ = fd;
  out.path_ = path;
  return std::nullopt;
}

base::MaybeError File::openWriteTruncate(const std::string& path, unsigned mode, File& out) {
  (void)out.close();
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fileError("open", path, errno);
  out.handle_ = fd;
  out.path_ = path;
  return std::nullopt;
}

base::MaybeError File::openAppend(const std::string& path, unsigned mode, File& out,
                                  uint64_t& length) {
  (void)out.close();
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fileError("open", path, errno);
  struct stat st {};
  length = ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  out.handle_ = fd;
  out.path_ = path;
  return std::nullopt;
}

base::MaybeError File::createNew(const std::string& path, unsigned mode, File& out) {
  (void)out.close();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return fileError("open", path, errno);
  out.handle_ = fd;
  out.path_ = path;
  // The umask may have taken bits away; the mode is what the caller asked for.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fileError("chmod", path, errno);
  return std::nullopt;
}

base::MaybeError File::copyFrom(File& src) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(static_cast<int>(src.handle_), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("read", src.path_, errno);
    }
    if (n == 0) return std::nullopt;
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
      ssize_t w = ::write(static_cast<int>(handle_), buf + done, static_cast<size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fileError("write", path_, errno);
      }
      done += static_cast<size_t>(w);
    }
  }
}

base::MaybeError File::readAll(std::string& out) {
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("read", path_, errno);
    }
    if (n == 0) return std::nullopt;
    out.append(buf, static_cast<size_t>(n));
  }
}

base::MaybeError File::write(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("write", path_, errno);
    }
    done += static_cast<size_t>(n);
  }
  return std::nullopt;
}

base::MaybeError File::sync() {
  if (handle_ >= 0 && ::fsync(static_cast<int>(handle_)) != 0)
    return fileError("fsync", path_, errno);
  return std::nullopt;
}

base::MaybeError removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fileError("remove", path, errno);
  return std::nullopt;
}

base::MaybeError renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return base::Error("rename " + from + " " + to + ": " + std::strerror(errno));
  return std::nullopt;
}

base::MaybeError File::close() {
  if (handle_ < 0) return std::nullopt;
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0) return fileError("close", path_, errno);
  return std::nullopt;
}

base::MaybeError startProcess(const std::string& program, const std::vector<std::string>& args) {
  std::string path;
  if (auto err = lookPath(program, path)) return err;
  auto av = argv(path, args);
  pid_t pid = 0;
  SpawnAttributes attrs;
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attrs.attr, av.data(), environ);
  if (rc != 0) return base::Error("fork/exec " + path + ": " + std::strerror(rc));
  // Reap the child when it ends so that it never lingers as a zombie. The child runs
  // either way: when no thread can be started for that, it stays a zombie until the
  // service ends, and the start is still a success.
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return std::nullopt;
}

ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& args) {
  ProcessOutcome out;
  std::string path;
  if (auto err = lookPath(program, path)) {
    out.error = err;
    return out;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.error = base::Error(std::string("pipe: ") + std::strerror(errno));
    return out;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  auto av = argv(path, args);
  pid_t pid = 0;
  SpawnAttributes attrs;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attrs.attr, av.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    out.error = base::Error("fork/exec " + path + ": " + std::strerror(rc));
    return out;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    out.error = base::Error(waitStatusText(status));
  return out;
}

base::MaybeError openBrowser(const std::string& url) {
#if defined(__APPLE__)
  return startProcess("open", {url});
#else
  return startProcess("xdg-open", {url});
#endif
}

void watchTerminationSignals(std::function<void(StopCause)> onFirst) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, fn = std::move(onFirst)] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    fn(sig == SIGINT ? StopCause::Interrupt : StopCause::Terminate);
  }).detach();
}

namespace {
// Set once, first thing in main, before any other thread runs.
bool stderrClosedAtStart = false;
}  // namespace

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
    if (fd == 2) stderrClosedAtStart = true;
  }
}

bool standardErrorOpen() {
  return !stderrClosedAtStart && ::fcntl(2, F_GETFD) != -1;
}

std::string logFolder() {
  const std::string state = getEnv("XDG_STATE_HOME").value_or("");
  if (!state.empty() && state.front() == '/') return state + "/telvo-companion";
  const std::string home = homeDirectory();
  if (home.empty()) return "";
  return home + "/.local/state/telvo-companion";
}

ListenAddressOption::ListenAddressOption() : level_(SOL_SOCKET), name_(SO_REUSEADDR) {}

void* loadLibrary(const std::string& file, std::string& error) {
  void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    error = why ? std::string(why) : file;
  }
  return lib;
}

void* librarySymbol(void* library, const char* name) {
  return dlsym(library, name);
}

}  // namespace telvo::platform
