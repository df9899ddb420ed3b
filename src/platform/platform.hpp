#pragma once
// Everything that differs by operating system. Nothing outside this folder calls a
// system API directly.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace telvo::platform {

// The program's arguments after its own name, in UTF-8 (on Windows from the wide command
// line, whatever the code page).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// The user's home directory; empty when it cannot be determined.
std::string homeDirectory();
// An environment variable; nullopt when unset.
std::optional<std::string> getEnv(const std::string& name);
// Full path of the running program file.
base::MaybeError executablePath(std::string& out);
// The platform's path separator.
char pathSeparator();

// A moment split into calendar fields, as std::tm holds them, with the offset of its zone.
struct CalendarTime {
  std::tm fields{};
  long utcOffsetSeconds = 0;  // east of UTC is positive; always 0 for UTC
};
// The calendar time of `seconds` since the epoch in the local zone (TZ applies).
CalendarTime localCalendarTime(std::time_t seconds);
// The same in UTC.
CalendarTime utcCalendarTime(std::time_t seconds);

// Creates a directory and any missing parents; new ones get the permission bits `mode`.
base::MaybeError makeDirectories(const std::string& dir, unsigned mode);

// An open file, closed on destruction unless closed before. Errors name the operation and
// the path, with the system's own description.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens a file for reading.
  static base::MaybeError openRead(const std::string& path, File& out);
  // Opens write-only, creating the file with the permission bits `mode` when missing and
  // cutting it to length zero when present.
  static base::MaybeError openWriteTruncate(const std::string& path, unsigned mode, File& out);
  // Opens write-only for appending, creating the file with the permission bits `mode` when
  // missing; `length` is its length on opening.
  static base::MaybeError openAppend(const std::string& path, unsigned mode, File& out,
                                     uint64_t& length);
  // Creates a new file for writing and fails when the name exists in any form: a link
  // there is never followed. The permission bits are set to `mode` on the open file,
  // whatever the umask says.
  static base::MaybeError createNew(const std::string& path, unsigned mode, File& out);
  // Writes everything that remains readable from `src` to this file.
  base::MaybeError copyFrom(File& src);
  // Appends everything that remains readable to `out`.
  base::MaybeError readAll(std::string& out);
  // Writes all of `data`.
  base::MaybeError write(std::string_view data);
  // Flushes the file's data to the storage device.
  base::MaybeError sync();
  base::MaybeError close();

 private:
  intptr_t handle_ = -1;
  std::string path_;
};

// Removes a name from its folder; a link is removed itself, never its target. A name that
// does not exist is no error.
base::MaybeError removeFile(const std::string& path);
// Renames a file, replacing the destination.
base::MaybeError renameFile(const std::string& from, const std::string& to);

// Programs are looked up in the absolute folders of PATH; empty and relative entries (the
// working directory in disguise) are skipped, and without PATH the system's default
// folders are searched. A program name holding a '/' is used as given.
//
// Starts a program found on PATH with separate arguments, without a shell, and does not
// wait for it. The child is reaped when it ends.
base::MaybeError startProcess(const std::string& program, const std::vector<std::string>& args);

struct ProcessOutcome {
  std::string output;      // standard output and error together
  base::MaybeError error;  // failure to start, or "exit status N"
};
// Runs a program found on PATH with separate arguments and waits for it.
ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& args);

// One end of a TCP connection: an IPv4 or IPv6 address in text form (IPv4-mapped IPv6
// such as "::ffff:127.0.0.1" included; a zone id after '%' is ignored) and its port.
struct TcpEndpoint {
  std::string address;
  uint16_t port = 0;
};

// Tells whether the client end of an accepted TCP connection on this machine belongs to
// the operating-system account this process runs as. `local` is the accepted socket's own
// end, `peer` the client's end, both as the accepted socket reports them.
//
// Success only when the client's socket was found, is still open in a process, and is
// owned by this account (on POSIX the effective user id, on Windows the user SID of the
// token of the process that owns the connection). An error when it belongs to another
// account, and equally when its owner cannot be determined (no such connection, a client
// socket already closed, an address that does not parse, a system query that fails): a
// caller refuses the connection on any error. The message says which, for the log; it names
// no address, port or process id (the caller knows the peer), so that refusals of one kind
// and one account read alike.
//
// Meant for loopback connections: the owner of a socket on another machine is never
// known. Opens what the lookup needs for this one call; a server uses PeerOwnerCheck.
base::MaybeError checkPeerIsSameUser(const TcpEndpoint& local, const TcpEndpoint& peer);

// The two ends of an accepted connection, as checkPeerIsSameUser takes them.
struct TcpConnection {
  TcpEndpoint local, peer;
};

// PeerOwnerCheck's answer for one connection.
struct PeerOwnerAnswer {
  base::MaybeError error;  // as checkPeerIsSameUser gives it
  // Refused because the client had closed its socket already (a port probe): there is no one
  // left to refuse, nor anything worth a log line.
  bool clientGone = false;
};

// checkPeerIsSameUser for the connections of one server, asked right after accepting, before
// anything is read. It keeps what the lookups need for its whole life (on Linux the
// socket-diagnostics socket), so that a lookup cannot fail for want of a descriptor when a
// flood of connections has used them up; on Windows, connections accepted together share one
// read of the system's TCP table. Safe to use from several threads.
class PeerOwnerCheck {
 public:
  PeerOwnerCheck();
  ~PeerOwnerCheck();
  PeerOwnerCheck(const PeerOwnerCheck&) = delete;
  PeerOwnerCheck& operator=(const PeerOwnerCheck&) = delete;

  // One answer per connection, in order. Every connection must have been accepted (and not
  // yet closed) before the call.
  std::vector<PeerOwnerAnswer> check(const std::vector<TcpConnection>& connections);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Why checkPeerIsSameUser cannot tell owners apart on this system, so that it allows every
// connection whose addresses parse; nullopt where it checks. Only under Wine, which names
// no owning process for any loopback connection. A server logs it once at start-up.
std::optional<std::string> peerOwnerCheckUnavailable();

// Opens a URL with the user's default handler (xdg-open on Linux), not waited for.
base::MaybeError openBrowser(const std::string& url);

// What asked the service to stop.
enum class StopCause {
  Interrupt,      // SIGINT, or Ctrl+C / Ctrl+Break in a Windows console
  Terminate,      // SIGTERM
  ConsoleClosed,  // the Windows console window was closed
  WindowClose,    // WM_CLOSE to the hidden window (taskkill, an installer, a newer copy)
  SessionEnd,     // the Windows session ends (sign-out, shutdown)
  TrayQuit,       // Quit in the notification area's menu
};

// Blocks the interrupt and termination signals for the calling thread and every thread
// it starts afterwards, and calls `onFirst` once, from a thread of its own, when the
// first of them arrives. Call before starting other threads. On Windows it also starts the
// thread of the hidden top-level window (platform/desktop.hpp) and returns once that window
// exists or could not be made.
void watchTerminationSignals(std::function<void(StopCause)> onFirst);

// Makes sure that descriptors 0, 1 and 2 are open, on the null device where they are not,
// so that no descriptor opened later (an event loop's, a socket) takes one of their numbers
// and receives what is written to standard output or error. Call first in main, before
// anything opens a descriptor. Nothing to do on Windows.
void openStandardDescriptors();

// Whether standard error leads anywhere: not when it was closed when the program started
// (openStandardDescriptors notes it), nor for a program of the Windows graphical subsystem
// started from the desktop or at sign-in.
bool standardErrorOpen();

// The folder of the log file for when standard error leads nowhere: on Windows
// %LOCALAPPDATA%\TELVO Companion; elsewhere $XDG_STATE_HOME/telvo-companion (an absolute
// XDG_STATE_HOME only), else ~/.local/state/telvo-companion. Empty when there is none.
std::string logFolder();

// The socket option a listening socket gets before it binds: on Windows the port is held
// exclusively, so that a second copy fails to listen; elsewhere the address is reusable at
// once after a restart. Fits Asio's set_option.
class ListenAddressOption {
 public:
  ListenAddressOption();
  template <class Protocol>
  int level(const Protocol&) const {
    return level_;
  }
  template <class Protocol>
  int name(const Protocol&) const {
    return name_;
  }
  template <class Protocol>
  const void* data(const Protocol&) const {
    return &value_;
  }
  template <class Protocol>
  size_t size(const Protocol&) const {
    return sizeof value_;
  }

 private:
  int level_ = 0;
  int name_ = 0;
  int value_ = 1;
};

#ifdef _WIN32
// For tests: the system's own programs (reg, rundll32) are run from `folder` from now on.
void useProgramFolderForTests(const std::string& folder);
#endif

// Sets the memory allocator up for a long-running process of a few threads whose large
// blocks (request bodies, replies) are short-lived: those go back to the system when freed.
// Call first in main, before any other thread starts.
void tuneAllocator();

// Loads a shared library (a file name the loader searches for, such as "libcurl.so.4")
// for the rest of the process. Null, with the loader's message in `error`, on failure.
void* loadLibrary(const std::string& file, std::string& error);
// The address of a symbol of a loaded library; null when it has none.
void* librarySymbol(void* library, const char* name);

}  // namespace telvo::platform
