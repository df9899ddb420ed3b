#pragma once
// The running service as the Windows user sees it: the notification-area icon, its tooltip
// following the state, and its menu. The icon's thread only draws and posts; the menu's
// commands run here, on a thread of their own, through the same functions as the command
// line and the endpoints.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/app.hpp"

namespace telvo::desktop {

class Presence {
 public:
  // Shows the icon (where there is a notification area) and starts following the state.
  explicit Presence(core::App& app);
  ~Presence();
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

 private:
  void post(std::function<void()> work);
  void runCommands(std::stop_token stop);
  void followState(std::stop_token stop);

  core::App& app_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> commands_;
  std::jthread commandThread_;
  std::jthread stateThread_;
};

// The folder of the log file (%LOCALAPPDATA%\TELVO Companion); empty when unknown.
std::string logFolder();

}  // namespace telvo::desktop
