#pragma once
// The Windows program as the user meets it: the notification-area icon, the other running
// copies of the program, and the per-user registry. Elsewhere there is no icon and no
// other copy to find: these do nothing.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace telvo::platform {

// The name of the hidden window's class. Installers and newer copies find the running copy
// by it and ask it to quit with WM_CLOSE: it never changes.
inline constexpr const wchar_t* kShutdownWindowClass = L"TELVOCompanionShutdown";

// The commands of the icon's menu, as WM_COMMAND identifiers to the hidden window.
enum TrayCommand : unsigned {
  kTrayOpenDashboard = 1,
  kTrayToggleAutostart = 2,
  kTrayOpenLogFolder = 3,
  kTrayVersion = 4,
  kTrayQuit = 5,
  kTrayAddStreamDeckKeys = 6,
};

// The icon's menu. The callbacks run on the icon's thread, which only draws and posts:
// they must hand any work (a process, a file, the network) to another thread. Quit is the
// platform's own: it stops the service as WM_CLOSE does.
struct TrayMenu {
  std::string versionLine;              // shown, disabled
  std::function<void()> openDashboard;  // a left click, and "Open dashboard"
  std::function<void()> toggleAutostart;
  std::function<bool()> autostartChecked;  // read as the menu opens: keep it cheap
  std::function<void()> openLogFolder;
  std::function<void()> addStreamDeckKeys;  // opens the plugin the package installed
};

// Whether this is the Windows desktop program: one running copy per session, with an icon.
// Elsewhere the service is a plain background program.
bool desktopProgram();

// Shows the icon with its tooltip, for as long as the process lives; it comes back when
// Explorer restarts. Needs watchTerminationSignals first. False when there is no
// notification area (no desktop): the service runs on without the icon.
bool showTrayIcon(TrayMenu menu, const std::string& tooltip);
// Changes the tooltip (cut to what fits). Also the hidden window's title, which
// `tasklist /v` shows.
void setTrayTooltip(const std::string& text);
// Takes the icon away (before the process ends, so that no dead icon stays behind).
void removeTrayIcon();
// A notification from the icon. Returns once the user closed it or it timed out, at most
// after `limit`; at once when there is no icon.
void trayNotify(const std::string& title, const std::string& text, std::chrono::milliseconds limit);

// Asks the other copies of this program in this Windows session to quit (WM_CLOSE to their
// hidden window) and waits up to `wait` for them to end. With `programPath`, only copies
// started from that file (letter case aside); without it, every other copy. Returns how
// many were asked.
int askRunningCopiesToQuit(const std::optional<std::string>& programPath,
                           std::chrono::milliseconds wait);

// A text value under HKEY_CURRENT_USER; nullopt when absent (and always off Windows).
std::optional<std::string> userRegistryText(const std::string& key, const std::string& name);

// Opens a folder in the system's file manager, not waited for.
base::MaybeError openFolder(const std::string& path);

}  // namespace telvo::platform
