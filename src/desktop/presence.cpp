#include "desktop/presence.hpp"

#include <cstdint>

#include "autostart/autostart.hpp"
#include "core/guarded.hpp"
#include "core/log.hpp"
#include "core/log_file.hpp"
#include "core/log_text.hpp"
#include "core/status_line.hpp"
#include "core/version.hpp"
#include "platform/desktop.hpp"
#include "platform/platform.hpp"

namespace telvo::desktop {

namespace {

void logFailure(std::string_view command, const base::MaybeError& err) {
  if (err) core::logLine(core::logtext::trayCommandFailed(command, err->message));
}

}  // namespace

std::string logFolder() {
  const std::string file = core::logFilePath();
  const auto cut = file.find_last_of("/\\");
  return cut == std::string::npos ? "" : file.substr(0, cut);
}

Presence::Presence(core::App& app) : app_(app) {
  if (!platform::desktopProgram()) return;
  platform::TrayMenu menu;
  menu.versionLine = "TELVO Companion " + std::string(core::programVersion());
  menu.openDashboard = [this] {
    post([] {
      logFailure("open dashboard", platform::openBrowser(std::string(core::kDashboardURL)));
    });
  };
  menu.toggleAutostart = [this] {
    post([] {
      if (autostart::windowsAutostartRegistered())
        logFailure("remove auto-start", autostart::removeWindowsAutostart());
      else
        logFailure("install auto-start", autostart::installWindowsAutostart());
    });
  };
  menu.autostartChecked = [] { return autostart::windowsAutostartRegistered(); };
  menu.openLogFolder = [this] {
    post([] {
      const std::string folder = logFolder();
      if (folder.empty())
        return logFailure("open log folder", base::Error("LOCALAPPDATA is not available"));
      // The folder exists before the first line is written to it.
      if (auto err = platform::makeDirectories(folder, 0700))
        return logFailure("open log folder", err);
      logFailure("open log folder", platform::openFolder(folder));
    });
  };
  menu.addStreamDeckKeys = [this] {
    post([] {
      std::string plugin;
      if (auto err = platform::executablePath(plugin)) return logFailure("add Stream Deck keys", err);
      plugin = plugin.substr(0, plugin.find_last_of("/\\") + 1) + "com.telvo.companion.streamDeckPlugin";
      // The MSI puts the plugin beside the program; a copy started from elsewhere has none.
      platform::File file;
      if (platform::File::openRead(plugin, file))
        return logFailure("add Stream Deck keys", base::Error("no Stream Deck plugin beside the program: " + plugin));
      // The Stream Deck app opens the file and installs the keys.
      logFailure("add Stream Deck keys", platform::openBrowser(plugin));
    });
  };
  commandThread_ = std::jthread([this](std::stop_token stop) {
    core::runGuarded("menu commands", [&] { runCommands(stop); });
  });
  (void)platform::showTrayIcon(std::move(menu), core::statusLine(core::statusFacts(app_)));
  stateThread_ = std::jthread(
      [this](std::stop_token stop) { core::runGuarded("tooltip", [&] { followState(stop); }); });
}

Presence::~Presence() {
  stateThread_.request_stop();
  commandThread_.request_stop();
}

void Presence::post(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    commands_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void Presence::runCommands(std::stop_token stop) {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mu_);
      if (!wake_.wait(lock, stop, [this] { return !commands_.empty(); })) return;
      work = std::move(commands_.front());
      commands_.pop_front();
    }
    core::runGuarded("menu command", work);
  }
}

// The tooltip's words depend on the state alone: it is redrawn when the state's generation
// moves, and the thread sleeps otherwise.
void Presence::followState(std::stop_token stop) {
  std::string shown;
  for (;;) {
    std::uint64_t seen = 0;
    {
      core::ReadLock lock(app_.mu);
      seen = app_.mu.generation();
    }
    // Read after the generation: a change in between wakes the wait below at once.
    const std::string line = core::statusLine(core::statusFacts(app_));
    if (line != shown) {
      platform::setTrayTooltip(line);
      shown = line;
    }
    app_.mu.waitForChange(seen, stop);
    if (stop.stop_requested()) return;
  }
}

}  // namespace telvo::desktop
