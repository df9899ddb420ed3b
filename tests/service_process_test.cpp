// The built program with a fake CAD service: the poll loop runs after a handoff, and a
// termination signal ends the process at once even while a CAD request hangs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "support/app_fixture.hpp"
#include "support/fake_cad.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

namespace telvo {
namespace {

using namespace std::chrono_literals;
using testing::FakeCAD;

// Posts, retrying while the program has not started listening yet.
testing::HttpReply postWhenListening(unsigned short port, const std::string& target,
                                     const std::string& body) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    try {
      return testing::postJSON(port, target, body);
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > deadline) throw;
      std::this_thread::sleep_for(20ms);
    }
  }
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ServiceProcess, PollsAfterHandoffAndStopsAtOnceWhileACadRequestHangs) {
  testing::TempDir home;
  FakeCAD fake;
  fake.onSync(R"([{"id":"u1"}])", "[]");
  const unsigned short port = testing::freePort();
  std::filesystem::create_directories(home.path() / ".telvo-companion");
  testing::writeFile(
      home.file(".telvo-companion/config.json"),
      R"({"listen":"127.0.0.1:)" + std::to_string(port) + R"(","pollIntervalMs":500})");
  auto env = testing::currentEnvironment();
  env["HOME"] = home.path().string();
  testing::ChildProcess child(TELVO_BINARY, {"--background"}, env);

  const std::string token = "process-token-0123456789abcdef";
  auto reply = postWhenListening(
      port, "/v1/auth/handoff",
      R"({"apiBaseUrl":")" + fake.baseURL() + R"(","cadUrl":"","accessToken":")" + token + "\"}");
  ASSERT_EQ(reply.status, 200) << reply.body;

  // The handoff's synchronisation, then the poll loop's, one each interval.
  const auto unitsRequests = [&] { return fake.requestsTo("/v1/me/units").size(); };
  ASSERT_TRUE(waitFor([&] { return unitsRequests() >= 3; }, 15s)) << unitsRequests();
  auto state = testing::fetch(port, "GET", "/v1/state");
  EXPECT_NE(state.body.find(R"("selectedUnit":{"id":"u1")"), std::string::npos) << state.body;

  // From now on the CAD service takes 30 s to answer; stop while a request waits.
  fake.on("GET", "/v1/me/units", {200, "[]", 30s});
  const size_t before = unitsRequests();
  ASSERT_TRUE(waitFor([&] { return unitsRequests() > before; }, 10s));
  std::this_thread::sleep_for(100ms);  // the request is now waiting for its answer
  child.signal(SIGTERM);
  // Well within the client's 5 s limit: the process does not wait for the request.
  auto status = child.wait(3s);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(*status, 0);

  // The token stays in memory: not in the log, not in a file.
  EXPECT_EQ(child.stderrText().find(token), std::string::npos);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(testing::readFile(entry.path().string()).find(token), std::string::npos);
  }
}

}  // namespace
}  // namespace telvo
