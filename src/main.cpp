// Entry point: command line, start-up and shutdown.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "autostart/autostart.hpp"
#include "cad/api_request.hpp"
#include "cad/http_client.hpp"
#include "cad/poll_loop.hpp"
#include "core/app.hpp"
#include "core/guarded.hpp"
#include "core/log.hpp"
#include "core/version.hpp"
#include "localapi/routes.hpp"
#include "localapi/server.hpp"
#include "platform/platform.hpp"

namespace {

using namespace telvo;

[[noreturn]] void exitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // The server has answered what was in flight, or its deadline has passed; the poll loop
  // and synchronisations still running end with the process.
  std::_Exit(status);
}

int runService(core::App& app, bool openDashboard) {
  std::stop_source shutdown;
  // The stop callbacks (the server's shutdown) run on the signal watcher's thread.
  platform::watchTerminationSignals([&shutdown] {
    core::runGuarded("signal watcher", [&] { shutdown.request_stop(); });
  });
  // The poll loop ends when the shutdown token fires; the process does not wait for it.
  std::thread([&app, stop = shutdown.get_token()] {
    core::runGuarded("poll loop", [&] { cad::runPollLoop(app, stop); });
  }).detach();

  std::string listen;
  {
    std::shared_lock lock(app.mu);
    listen = app.config.Listen;
  }
  localapi::Server server(localapi::routes(app));
  std::stop_callback onStop(shutdown.get_token(),
                            [&server] { server.shutdown(std::chrono::seconds(3)); });

  core::logLine(fmt::format("TELVO Companion v{} listening on http://{}", core::kVersion, listen));
  core::logLine(fmt::format("Dashboard: {}", core::kDashboardURL));
  if (auto why = platform::peerOwnerCheckUnavailable())
    core::logLine("http: peer owner check unavailable, connections are served unchecked: " + *why);
  if (openDashboard) {
    std::thread([] {
      core::runGuarded("dashboard opening", [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        (void)platform::openBrowser(std::string(core::kDashboardURL));
      });
    }).detach();
  }

  if (auto err = server.listen(listen)) {
    core::logLine(err->message);
    exitNow(1);
  }
  server.serve();
  exitNow(0);
}

}  // namespace

int main(int argc, char** argv) {
  platform::openStandardDescriptors();
  platform::tuneAllocator();
  // The configuration is loaded, and a malformed file logged, whatever the option.
  const std::string configPath = core::configFilePath();
  auto app = core::newApp(core::loadConfig(configPath), configPath,
                          cad::makeHttpClient(cad::kCADTimeLimit));
  const auto args = platform::commandLineArguments(argc, argv);
  const std::string first = args.empty() ? "" : args.front();
  if (first == "--open") {
    (void)platform::openBrowser(std::string(core::kDashboardURL));
    return 0;
  }
  if (first == "--version") {
    // Plain stdio: the program's only stream use would otherwise set up iostreams at start,
    // and a Windows program started without a console must not fail on a lost line.
    std::fputs(fmt::format("TELVO Companion {}\n", core::kVersion).c_str(), stdout);
    return 0;
  }
  if (first == "--install-autostart" || first == "--remove-autostart") {
    const bool install = first == "--install-autostart";
    auto err = install ? autostart::installWindowsAutostart() : autostart::removeWindowsAutostart();
    if (err) {
      core::logLine(err->message);
      return 1;
    }
    std::fputs(fmt::format("TELVO Companion auto-start {}\n", install ? "installed" : "removed")
                   .c_str(),
               stdout);
    return 0;
  }
  return runService(*app, first != "--background");
}
