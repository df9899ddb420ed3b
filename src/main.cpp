// Entry point: command line, start-up and shutdown.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <thread>

#include "autostart/autostart.hpp"
#include "cad/api_request.hpp"
#include "cad/http_backend.hpp"
#include "cad/poll_loop.hpp"
#include "core/app.hpp"
#include "core/guarded.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/version.hpp"
#include "desktop/one_copy.hpp"
#include "desktop/presence.hpp"
#include "edge/server.hpp"
#include "localapi/own_origins.hpp"
#include "localapi/routes.hpp"
#include "platform/desktop.hpp"
#include "platform/platform.hpp"

namespace {

using namespace telvo;

constexpr std::string_view kUsage =
    "Usage: telvo-companion [option]\n"
    "\n"
    "Without an option the service runs and opens its dashboard in the browser.\n"
    "\n"
    "  --background          run the service without opening the dashboard\n"
    "  --open                open the dashboard of the running service\n"
    "  --version             print the version\n"
    "  --install-autostart   start this program when you sign in to Windows\n"
    "  --remove-autostart    no longer start it at sign-in\n"
    "  --help, /?            print this text\n";

// Plain stdio: the program's only stream use would otherwise set up iostreams at start, and
// a Windows program started without a console must not fail on a lost line.
void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

[[noreturn]] void exitNow(int status) {
  platform::removeTrayIcon();
  std::fflush(stdout);
  std::fflush(stderr);
  // The server has answered what was in flight, or its deadline has passed; the poll loop
  // and synchronisations still running end with the process.
  std::_Exit(status);
}

int runService(core::App& app, bool openDashboard) {
  std::stop_source shutdown;
  // The stop callbacks (the server's shutdown) run on the signal watcher's thread.
  platform::watchTerminationSignals([&shutdown](platform::StopCause cause) {
    core::runGuarded("signal watcher", [&] {
      core::logLine(core::logtext::stopping(cause));
      shutdown.request_stop();
    });
  });
  // The icon shows before listening: a start that cannot listen says why from there.
  desktop::Presence presence(app);
  // The poll loop ends when the shutdown token fires; the process does not wait for it.
  std::thread([&app, stop = shutdown.get_token()] {
    core::runGuarded("poll loop", [&] { cad::runPollLoop(app, stop); });
  }).detach();

  std::string listen;
  {
    core::ReadLock lock(app.mu);
    listen = app.config.Listen;
  }
  edge::Server server(localapi::routes(app));
  std::stop_callback onStop(shutdown.get_token(),
                            [&server] { server.shutdown(std::chrono::seconds(3)); });

  core::logLine(core::logtext::listening(core::programVersion(), listen));
  const std::string dashboard = localapi::dashboardURL(listen);
  core::logLine(core::logtext::dashboard(dashboard));
  if (auto why = platform::peerOwnerCheckUnavailable())
    core::logLine("http: peer owner check unavailable, connections are served unchecked: " + *why);
  // A copy that cannot listen opens no dashboard of its own (at most the running copy's).
  if (desktop::listenAsTheOneCopy(server, listen, openDashboard)) exitNow(1);
  if (openDashboard) {
    std::thread([dashboard] {
      core::runGuarded("dashboard opening", [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        (void)platform::openBrowser(dashboard);
      });
    }).detach();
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
    std::string listen;
    {
      core::ReadLock lock(app->mu);
      listen = app->config.Listen;
    }
    (void)platform::openBrowser(localapi::dashboardURL(listen));
    return 0;
  }
  if (first == "--version") {
    print(fmt::format("TELVO Companion {}\n", core::programVersion()));
    return 0;
  }
  if (first == "--help" || first == "/?") {
    print(kUsage);
    return 0;
  }
  if (first == "--install-autostart" || first == "--remove-autostart") {
    const bool install = first == "--install-autostart";
    auto err = install ? autostart::installWindowsAutostart() : autostart::removeWindowsAutostart();
    if (err) {
      core::logLine(err->message);
      return 1;
    }
    print(fmt::format("TELVO Companion auto-start {}\n", install ? "installed" : "removed"));
    return 0;
  }
  return runService(*app, first != "--background");
}
