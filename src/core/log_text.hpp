#pragma once
// Every line the service writes to its log, in one place for both systems. The log stays
// short: start-up writes two lines, and after that only changes are written.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace telvo::core::logtext {

inline std::string listening(std::string_view version, std::string_view listen) {
  return fmt::format("TELVO Companion v{} listening on http://{}", version, listen);
}
inline std::string dashboard(std::string_view url) {
  return fmt::format("Dashboard: {}", url);
}

// The CAD link. The host only: the token never reaches the log.
inline std::string handoffAccepted(std::string_view host) {
  return fmt::format("CAD session handed over for {}", host);
}
inline std::string syncFailed(std::string_view error) {
  return fmt::format("CAD synchronisation failed: {}", error);
}
inline std::string syncRecovered() {
  return "CAD synchronisation recovered";
}
// A flapping link: the failures that were not written one by one, in one line.
inline std::string syncFlapped(uint64_t failures, std::string_view lastError, bool workingAgain) {
  return fmt::format(
      "CAD synchronisation failed {} within a minute (last error: {}); {}",
      failures == 1 ? std::string("once more") : fmt::format("{} more times", failures), lastError,
      workingAgain ? "working again" : "still failing");
}
inline std::string sessionEnded() {
  return "CAD session ended (401): waiting for the CAD page to hand over a new one";
}

inline std::string_view stopCause(platform::StopCause cause) {
  switch (cause) {
    case platform::StopCause::Interrupt:
      return "interrupt signal";
    case platform::StopCause::Terminate:
      return "termination signal";
    case platform::StopCause::ConsoleClosed:
      return "console window closed";
    case platform::StopCause::WindowClose:
      return "WM_CLOSE";
    case platform::StopCause::SessionEnd:
      return "end of the Windows session";
    case platform::StopCause::TrayQuit:
      return "Quit in the notification area";
  }
  return "unknown";
}
inline std::string stopping(platform::StopCause cause) {
  return fmt::format("stopping: {}", stopCause(cause));
}

// Another program holds the listen address.
inline std::string alreadyRunning(std::string_view version) {
  return fmt::format("TELVO Companion v{} already runs here", version);
}
inline std::string replacingOlder(std::string_view version) {
  return fmt::format("asking the running TELVO Companion v{} to quit", version);
}
inline std::string replacedOlder(std::string_view version) {
  return fmt::format("took over from TELVO Companion v{}", version);
}

// The listen address is held by something that is not this user's copy: the log line, and
// the notification's words.
inline std::string addressHeldByOtherUser(std::string_view address) {
  return fmt::format("{} is in use by another user's TELVO Companion on this computer", address);
}
inline std::string addressHeldByOther(std::string_view address) {
  return fmt::format("{} is in use by another program", address);
}
inline constexpr std::string_view kCannotStartTitle = "TELVO Companion cannot start";
inline std::string otherUserAdvice(std::string_view address) {
  return addressHeldByOtherUser(address) +
         ". Only one copy can listen there: set another \"listen\" address in config.json.";
}
inline std::string otherProgramAdvice(std::string_view address) {
  return addressHeldByOther(address) +
         ". Close that program, or set another \"listen\" address in config.json.";
}

// Auto-start over a running installed copy.
inline std::string restartedInstalled(std::string_view path) {
  return fmt::format("started the installed copy again: {}", path);
}

// Menu commands that failed (the menu has nowhere else to say it).
// The notification of an ended session; the log line says it was raised, once per end.
inline constexpr std::string_view kSessionEndedNotice = "CAD session ended: open the CAD page";
inline std::string notified(std::string_view text) {
  return fmt::format("notification: {}", text);
}
inline std::string trayCommandFailed(std::string_view command, std::string_view error) {
  return fmt::format("{}: {}", command, error);
}

}  // namespace telvo::core::logtext
