#include "support/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "support/app_fixture.hpp"
#include "support/http_client.hpp"

namespace telvo::testing {
namespace {

using namespace std::chrono_literals;

// A home folder with an optional config file, and a fake xdg-open first on PATH that
// records each URL it is asked to open.
class Sandbox {
 public:
  Sandbox() {
    std::filesystem::create_directories(dir_.file("home/.telvo-companion"));
    std::filesystem::create_directories(dir_.file("bin"));
    writeScript(dir_.file("bin/xdg-open"), "echo \"$@\" >> '" + opened() + "'\n");
  }
  void config(const std::string& json) {
    writeFile(dir_.file("home/.telvo-companion/config.json"), json);
  }
  unsigned short listenOnFreePort() {
    unsigned short port = freePort();
    config("{\"listen\":\"127.0.0.1:" + std::to_string(port) + "\"}");
    return port;
  }
  std::map<std::string, std::string> env() const {
    auto e = currentEnvironment();
    e["HOME"] = dir_.file("home");
    e["PATH"] = dir_.file("bin") + ":" + e["PATH"];
    return e;
  }
  std::string opened() const { return dir_.file("opened.txt"); }
  std::string openedText() const { return readFile(opened()); }
  // Waits for the fake browser to record something.
  bool waitOpened(std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!openedText().empty()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  ChildProcess start(const std::vector<std::string>& args) const {
    return ChildProcess(TELVO_BINARY, args, env());
  }

 private:
  TempDir dir_;
};

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

TEST(Process, VersionIsPrintedOnlyForTheExactFirstArgument) {
  Sandbox box;
  for (auto args : std::vector<std::vector<std::string>>{{"--version"}, {"--version", "--open"}}) {
    auto p = box.start(args);
    EXPECT_EQ(p.wait(10s), 0);
    EXPECT_EQ(p.stdoutText(), "TELVO Companion 0.1.2\n");
    EXPECT_EQ(p.stderrText(), "");
  }
  // Any other first argument runs the service.
  for (auto args : std::vector<std::vector<std::string>>{{"--Version"}, {"serve", "--version"}}) {
    unsigned short port = box.listenOnFreePort();
    auto p = box.start(args);
    ASSERT_TRUE(waitForPort(port, 10s));
    EXPECT_EQ(fetch(port, "GET", "/v1/health").status, 200);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(10s), 0);
    EXPECT_EQ(p.stdoutText(), "");
  }
}

TEST(Process, StartsLogsOpensTheDashboardAndStopsOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    Sandbox box;
    unsigned short port = box.listenOnFreePort();
    auto p = box.start({});
    ASSERT_TRUE(waitForPort(port, 10s));
    ASSERT_TRUE(box.waitOpened(10s));
    // The dashboard of this port, not of the default one.
    EXPECT_EQ(box.openedText(), "http://127.0.0.1:" + std::to_string(port) + "/\n");
    EXPECT_EQ(fetch(port, "GET", "/v1/health").status, 200);
    // The browser opener has ended and has been reaped.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(zombieChildren(p.pid()), 0);
    p.signal(sig);
    EXPECT_EQ(p.wait(10s), 0);
    // Start-up's two lines, then the stop and its cause.
    const std::string cause = sig == SIGINT ? "interrupt signal" : "termination signal";
    std::regex lines(
        "^" + kStamp + "TELVO Companion v0\\.1\\.2 listening on http://127\\.0\\.0\\.1:" +
        std::to_string(port) + "\n" + kStamp + "Dashboard: http://127\\.0\\.0\\.1:" +
        std::to_string(port) + "/\n" +
        kStamp + "stopping: " + cause + "\n$");
    EXPECT_TRUE(std::regex_match(p.stderrText(), lines)) << p.stderrText();
  }
}

TEST(Process, HelpAndSlashQuestionMarkPrintTheUsage) {
  Sandbox box;
  unsigned short port = box.listenOnFreePort();
  for (auto args :
       std::vector<std::vector<std::string>>{{"--help"}, {"/?"}, {"--help", "--open"}}) {
    auto p = box.start(args);
    EXPECT_EQ(p.wait(10s), 0);
    EXPECT_EQ(p.stdoutText().rfind("Usage: telvo-companion [option]\n", 0), 0u) << p.stdoutText();
    for (const char* option : {"--background", "--open", "--version", "--install-autostart",
                               "--remove-autostart", "--help, /?"})
      EXPECT_NE(p.stdoutText().find(option), std::string::npos) << option;
    EXPECT_EQ(p.stderrText(), "");
  }
  // Nothing was served, nothing opened.
  EXPECT_FALSE(waitForPort(port, 200ms));
  EXPECT_EQ(box.openedText(), "");
}

TEST(Process, ProgramsItStartsDoNotInheritBlockedSignals) {
  Sandbox box;
  box.listenOnFreePort();
  // The fake browser records its blocked-signal mask instead of the URL. It reads the mask
  // of the process the program started (exec keeps it), never the shell's while it forks:
  // the shell blocks SIGCHLD around a fork, which showed up as a blocked signal under load.
  auto env = box.env();
  const std::string bin = env["PATH"].substr(0, env["PATH"].find(':'));
  writeScript(bin + "/xdg-open", "exec grep SigBlk /proc/self/status >> '" + box.opened() + "'\n");
  auto p = ChildProcess(TELVO_BINARY, {}, env);
  ASSERT_TRUE(box.waitOpened(10s)) << p.stderrText();
  EXPECT_EQ(box.openedText(), "SigBlk:\t0000000000000000\n");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(10s), 0);
}

TEST(Process, BackgroundDoesNotOpenTheBrowserAndOpenDoesOnlyThat) {
  Sandbox box;
  unsigned short port = box.listenOnFreePort();
  {
    auto p = box.start({"--background"});
    ASSERT_TRUE(waitForPort(port, 10s));
    EXPECT_EQ(fetch(port, "GET", "/v1/health").status, 200);
    // Well past the 400 ms after which the dashboard would have been opened.
    EXPECT_FALSE(box.waitOpened(1500ms));
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(10s), 0);
  }
  auto open = box.start({"--open"});
  EXPECT_EQ(open.wait(10s), 0);
  EXPECT_TRUE(box.waitOpened(10s));
  EXPECT_EQ(box.openedText(), "http://127.0.0.1:" + std::to_string(port) + "/\n");
  EXPECT_EQ(open.stderrText(), "");
}

// The log and --open name the address the service listens on; an IPv6-only one is reached at
// [::1], any other at 127.0.0.1.
TEST(Process, TheDashboardAddressFollowsTheListenSetting) {
  const std::string port = std::to_string(freePort());
  struct Case {
    std::string listen, dashboard;
  };
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1:" + port, "http://127.0.0.1:" + port + "/"},
           {"localhost:" + port, "http://127.0.0.1:" + port + "/"},
           {"[::1]:" + port, "http://[::1]:" + port + "/"},
       }) {
    Sandbox box;
    box.config("{\"listen\":\"" + c.listen + "\"}");
    auto open = box.start({"--open"});
    EXPECT_EQ(open.wait(10s), 0);
    EXPECT_TRUE(box.waitOpened(10s));
    EXPECT_EQ(box.openedText(), c.dashboard + "\n") << c.listen;
    // Whether or not this machine can listen there, the log names the address first.
    auto p = box.start({"--background"});
    const std::string line = "Dashboard: " + c.dashboard + "\n";
    EXPECT_TRUE(p.waitForStderr(line, 10s)) << c.listen << ": " << p.stderrText();
    p.signal(SIGTERM);
    p.wait(10s);
  }
}

TEST(Process, SecondCopyOnTheSamePortLogsTheErrorAndFails) {
  Sandbox box;
  unsigned short port = box.listenOnFreePort();
  auto first = box.start({"--background"});
  ASSERT_TRUE(waitForPort(port, 10s));
  auto second = box.start({"--background"});
  EXPECT_EQ(second.wait(10s), 1);
  std::regex lines("^" + kStamp +
                   "TELVO Companion v0\\.1\\.2 listening on http://127\\.0\\.0\\.1:\\d+\n" +
                   kStamp + "Dashboard: http://127\\.0\\.0\\.1:" + std::to_string(port) +
                   "/\n" + kStamp +
                   "listen tcp 127\\.0\\.0\\.1:" + std::to_string(port) +
                   ": bind: [Aa]ddress already in use\n$");
  EXPECT_TRUE(std::regex_match(second.stderrText(), lines)) << second.stderrText();
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(10s), 0);
}

TEST(Process, MalformedConfigIsLoggedBeforeTheOptionRuns) {
  Sandbox box;
  box.config("{\"pollIntervalMs\":\"fast\"}");
  auto p = box.start({"--version"});
  EXPECT_EQ(p.wait(10s), 0);
  std::regex line("^" + kStamp +
                  "config parse failed, using defaults: json: cannot unmarshal string into field "
                  "Config\\.pollIntervalMs of type int64\n$");
  EXPECT_TRUE(std::regex_match(p.stderrText(), line)) << p.stderrText();
}

TEST(Process, ShutdownDoesNotWaitForARequestStillBeingRead) {
  Sandbox box;
  unsigned short port = box.listenOnFreePort();
  auto p = box.start({"--background"});
  ASSERT_TRUE(waitForPort(port, 10s));
  // A request whose body never completes (nothing has been done for it), and an idle
  // keep-alive connection: neither holds the stop up.
  Connection stuck(port);
  stuck.send("POST /v1/state HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n{");
  Connection idle(port);
  idle.send(request("GET", "/v1/health"));
  EXPECT_EQ(idle.read().status, 200);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(2s), 0);
}

TEST(Process, MalformedListenAddressFailsWithStatusOne) {
  Sandbox box;
  box.config("{\"listen\":\"127.0.0.1\"}");
  auto p = box.start({"--background"});
  EXPECT_EQ(p.wait(10s), 1);
  EXPECT_NE(p.stderrText().find("listen tcp: address 127.0.0.1: missing port in address\n"),
            std::string::npos)
      << p.stderrText();
}

}  // namespace
}  // namespace telvo::testing
