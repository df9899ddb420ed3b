#include "desktop/presence.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "autostart/autostart.hpp"
#include "core/guarded.hpp"
#include "core/log.hpp"
#include "core/log_file.hpp"
#include "core/log_text.hpp"
#include "core/status_line.hpp"
#include "core/version.hpp"
#include "localapi/own_origins.hpp"
#include "platform/desktop.hpp"
#include "platform/platform.hpp"

namespace telvo::desktop {

namespace {

void logFailure(std::string_view command, const base::MaybeError& err) {
  if (err) core::logLine(core::logtext::trayCommandFailed(command, err->message));
}

platform::TrayLook trayLook(const core::StatusFacts& facts) {
  switch (core::statusLook(facts)) {
    case core::StatusLook::Emergency:
      return platform::TrayLook::Emergency;
    case core::StatusLook::Trouble:
      return platform::TrayLook::Trouble;
    case core::StatusLook::Waiting:
      return platform::TrayLook::Waiting;
    case core::StatusLook::Connected:
      break;
  }
  return platform::TrayLook::Connected;
}

// Up until the user closes it; Windows shows it for a few seconds at most anyway.
constexpr std::chrono::seconds kSessionEndedNotification{10};

// On a thread of its own: it waits for the notification to close, and the menu's commands
// must not wait behind it.
void notifySessionEnded() {
  const std::string text(core::logtext::kSessionEndedNotice);
  core::logLine(core::logtext::notified(text));
  std::thread([text] {
    core::runGuarded("notification", [&] {
      platform::trayNotify("TELVO Companion", text, kSessionEndedNotification);
    });
  }).detach();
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
    post([this] {
      std::string listen;
      {
        core::ReadLock lock(app_.mu);
        listen = app_.config.Listen;
      }
      logFailure("open dashboard", platform::openBrowser(localapi::dashboardURL(listen)));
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
  const core::StatusFacts facts = core::statusFacts(app_);
  platform::setTrayLook(trayLook(facts));
  (void)platform::showTrayIcon(std::move(menu), core::statusLine(facts));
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

// The tooltip's words, the icon's drawing and the notice of an ended session depend on the
// state alone: they follow when the state's generation moves, and the thread sleeps otherwise.
void Presence::followState(std::stop_token stop) {
  std::string shown;
  std::optional<platform::TrayLook> drawn;
  core::SessionEndNotice sessionEnd;
  for (;;) {
    std::uint64_t seen = 0;
    {
      core::ReadLock lock(app_.mu);
      seen = app_.mu.generation();
    }
    // Read after the generation: a change in between wakes the wait below at once.
    const core::StatusFacts facts = core::statusFacts(app_);
    const std::string line = core::statusLine(facts);
    if (line != shown) {
      platform::setTrayTooltip(line);
      shown = line;
    }
    const platform::TrayLook look = trayLook(facts);
    if (look != drawn) {
      platform::setTrayLook(look);
      drawn = look;
    }
    if (sessionEnd.due(facts)) notifySessionEnded();
    app_.mu.waitForChange(seen, stop);
    if (stop.stop_requested()) return;
  }
}

}  // namespace telvo::desktop
