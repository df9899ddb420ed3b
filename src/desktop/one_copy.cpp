#include "desktop/one_copy.hpp"

#include <chrono>
#include <thread>

#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/version.hpp"
#include "edge/running_copy.hpp"
#include "localapi/own_origins.hpp"
#include "platform/desktop.hpp"
#include "platform/platform.hpp"

namespace telvo::desktop {

namespace {

using namespace std::chrono_literals;
using Holder = edge::RunningCopy::Holder;

constexpr auto kProbeLimit = 2s;
// An older copy gets this long to quit and free the address.
constexpr auto kTakeOverWait = 5s;
// The notification stays up until the user closes it or this long.
constexpr auto kNotificationLimit = 10s;

base::MaybeError takeOver(edge::Server& server, const std::string& listen, const std::string& older,
                          base::Error err) {
  core::logLine(core::logtext::replacingOlder(older));
  const auto deadline = std::chrono::steady_clock::now() + kTakeOverWait;
  platform::askRunningCopiesToQuit(std::nullopt, kTakeOverWait);
  for (;;) {
    auto again = server.listen(listen);
    if (!again) {
      core::logLine(core::logtext::replacedOlder(older));
      return std::nullopt;
    }
    err = *again;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  core::logLine(err.message);
  return err;
}

}  // namespace

base::MaybeError listenAsTheOneCopy(edge::Server& server, const std::string& listen,
                                    bool openDashboard) {
  auto err = server.listen(listen);
  if (!err) return std::nullopt;
  core::logLine(err->message);
  // A plain service elsewhere: the error and status 1 say it all.
  if (!platform::desktopProgram()) return err;

  const auto copy = edge::probeRunningCopy(listen, kProbeLimit);
  switch (copy.holder) {
    case Holder::Nobody:
      break;
    case Holder::Ours:
      if (edge::olderVersion(copy.version, std::string(core::programVersion())))
        return takeOver(server, listen, copy.version, *err);
      core::logLine(core::logtext::alreadyRunning(copy.version));
      if (openDashboard) (void)platform::openBrowser(localapi::dashboardURL(listen));
      break;
    case Holder::OtherUser:
      core::logLine(core::logtext::addressHeldByOtherUser(listen));
      platform::trayNotify(std::string(core::logtext::kCannotStartTitle),
                           core::logtext::otherUserAdvice(listen), kNotificationLimit);
      break;
    case Holder::Other:
      core::logLine(core::logtext::addressHeldByOther(listen));
      platform::trayNotify(std::string(core::logtext::kCannotStartTitle),
                           core::logtext::otherProgramAdvice(listen), kNotificationLimit);
      break;
  }
  return err;
}

}  // namespace telvo::desktop
