#pragma once
// Everything that differs by operating system. Nothing outside this folder calls a
// system API directly.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace telvo::platform {

// The program's arguments after its own name, in UTF-8 (on Windows from the wide command
// line, whatever the code page).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// The user's home directory; empty when it cannot be determined.
std::string homeDirectory();
// An environment variable; nullopt when unset.
std::optional<std::string> getEnv(const std::string& name);
// Full path of the running program file.
core::MaybeError executablePath(std::string& out);
// The platform's path separator.
char pathSeparator();

// Creates a directory and any missing parents; new ones get the permission bits `mode`.
core::MaybeError makeDirectories(const std::string& dir, unsigned mode);

// An open file, closed on destruction unless closed before. Errors name the operation and
// the path, with the system's own description.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens a file for reading.
  static core::MaybeError openRead(const std::string& path, File& out);
  // Opens write-only, creating the file with the permission bits `mode` when missing and
  // cutting it to length zero when present.
  static core::MaybeError openWriteTruncate(const std::string& path, unsigned mode, File& out);
  // Opens write-only for appending, creating the file with the permission bits `mode` when
  // missing; `length` is its length on opening.
  static core::MaybeError openAppend(const std::string& path, unsigned mode, File& out,
                                     uint64_t& length);
  // Writes everything that remains readable from `src` to this file.
  core::MaybeError copyFrom(File& src);
  // Writes all of `data`.
  core::MaybeError write(std::string_view data);
  // Flushes the file's data to the storage device.
  void sync();
  core::MaybeError close();

 private:
  intptr_t handle_ = -1;
  std::string path_;
};

// Renames a file, replacing the destination.
core::MaybeError renameFile(const std::string& from, const std::string& to);

// Starts a program found on PATH with separate arguments, without a shell, and does not
// wait for it. The child is reaped when it ends.
core::MaybeError startProcess(const std::string& program, const std::vector<std::string>& args);

struct ProcessOutcome {
  std::string output;      // standard output and error together
  core::MaybeError error;  // failure to start, or "exit status N"
};
// Runs a program found on PATH with separate arguments and waits for it.
ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& args);

// Opens a URL with the user's default handler (xdg-open on Linux), not waited for.
core::MaybeError openBrowser(const std::string& url);

// Blocks the interrupt and termination signals for the calling thread and every thread
// it starts afterwards, and calls `onFirst` once, from a thread of its own, when the
// first of them arrives. Call before starting other threads.
void watchTerminationSignals(std::function<void()> onFirst);

// Whether standard error leads anywhere: a program of the Windows graphical subsystem
// started from the desktop or at sign-in has none.
bool standardErrorOpen();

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

// Loads a shared library (a file name the loader searches for, such as "libcurl.so.4")
// for the rest of the process. Null, with the loader's message in `error`, on failure.
void* loadLibrary(const std::string& file, std::string& error);
// The address of a symbol of a loaded library; null when it has none.
void* librarySymbol(void* library, const char* name);

}  // namespace telvo::platform
