// The log of the running program as a supporter reads it: a line when a CAD session begins,
// when synchronisation starts failing (once per run of failures) and when it recovers, when
// the CAD service ends the session, and when the program stops and why; nothing repeated
// while nothing changes, and never the token.
#include <gtest/gtest.h>
#include <signal.h>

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

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class LogLines : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.onSync(R"([{"id":"u1","callsign":"E12"}])", "[]");
    const auto env = testing::environmentWithHome(
        home.path().string(),
        R"({"listen":"127.0.0.1:)" + std::to_string(port) + R"(","pollIntervalMs":500})");
    child = std::make_unique<testing::ChildProcess>(TELVO_BINARY,
                                                    std::vector<std::string>{"--background"}, env);
    ASSERT_TRUE(testing::waitForPort(port, 10s));
  }
  void handOff() {
    auto reply = testing::postJSON(
        port, "/v1/auth/handoff",
        R"({"apiBaseUrl":")" + fake.baseURL() + R"(","cadUrl":"","accessToken":")" + token + "\"}");
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
  // Waits for `line` in the log, then for two more polls, which must not repeat it.
  void expectOnce(const std::string& line) {
    ASSERT_TRUE(child->waitForStderr(line, 10s)) << child->stderrText();
    const size_t polls = fake.requestsTo("/v1/me/units").size();
    ASSERT_TRUE(fake.waitForRequests(fake.requests().size() + 2, 10s));
    EXPECT_GE(fake.requestsTo("/v1/me/units").size(), polls + 1);
    EXPECT_EQ(count(child->stderrText(), line), 1u) << child->stderrText();
  }

  bool waitForCount(const std::string& line, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (count(child->stderrText(), line) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  testing::TempDir home;
  FakeCAD fake;
  const unsigned short port = testing::freePort();
  const std::string token = "log-lines-token-0123456789abcdef";
  std::unique_ptr<testing::ChildProcess> child;
};

TEST_F(LogLines, SessionFailuresRecoveryEndAndStop) {
  handOff();
  const std::string host = "127.0.0.1:" + std::to_string(fake.port());
  expectOnce("CAD session handed over for " + host + "\n");
  // The page refreshes its token while the session runs: no new line.
  handOff();

  fake.on("GET", "/v1/me/units", {503, R"({"error":"maintenance","message":"Back soon"})"});
  expectOnce("CAD synchronisation failed: TELVO API 503: ");
  fake.onSync(R"([{"id":"u1","callsign":"E12"}])", "[]");
  expectOnce("CAD synchronisation recovered\n");

  fake.on("GET", "/v1/me/units", {401, R"({"error":"unauthorized","message":"expired"})"});
  expectOnce("CAD session ended (401): waiting for the CAD page to hand over a new one\n");
  // After the end, a handoff begins a session again: one line, however many handoffs come
  // while the CAD service still refuses (a page retries).
  for (int i = 0; i < 3; ++i) handOff();
  fake.onSync(R"([{"id":"u1","callsign":"E12"}])", "[]");
  EXPECT_TRUE(waitForCount("CAD session handed over for " + host + "\n", 2));
  EXPECT_TRUE(waitForCount("CAD synchronisation recovered\n", 2));

  child->signal(SIGINT);
  EXPECT_EQ(child->wait(10s), 0);
  const std::string log = child->stderrText();
  EXPECT_EQ(count(log, "stopping: interrupt signal\n"), 1u) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
  // Start-up wrote its two lines; the others: two sessions begun, one failure, two
  // recoveries, one end and the stop.
  EXPECT_EQ(count(log, "\n"), 2u + 2 + 1 + 2 + 1 + 1) << log;
}

}  // namespace
}  // namespace telvo
