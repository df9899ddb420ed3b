#pragma once
// What the tests need of the operating system, on Linux and on Windows alike
// (system_posix.cpp, system_windows.cpp).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace telvo::testing {

// Waits until a socket has something to read (or was closed); false when the limit runs out.
bool waitReadable(std::intptr_t socket, std::chrono::milliseconds limit);

// Sets an environment variable of this process, or removes it with nullopt.
void setEnv(const std::string& name, const std::optional<std::string>& value);

// Sets (or unsets, with nullopt) an environment variable of this process for one test.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The permission bits of a file; nullopt where the system has none (Windows).
std::optional<unsigned> permissionBits(const std::string& path);
// Whether files carry permission bits here: on Windows the folder's access rules apply.
bool systemHasPermissionBits();

// The variable the user's home directory comes from: HOME, or USERPROFILE on Windows.
std::string homeVariable();

// Sets TZ (or unsets it, with nullopt) and has the C library read it again.
void setTimeZone(const std::optional<std::string>& tz);

// How many threads this process has now.
size_t threadsOfThisProcess();

// The system's description of a missing file and of a path through a file, as file errors
// of the platform layer end.
std::string missingFileText();
std::string notAFolderText();

}  // namespace telvo::testing
