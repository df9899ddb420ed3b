// The built program with a fake CAD service: the poll loop runs after a handoff; a
// termination signal ends the process at once even while a CAD request hangs, answers the
// requests in flight first (within its deadline), and closes event streams; a program started
// with its standard streams closed logs to its log file.
#include "support/service_process.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "support/app_fixture.hpp"
#include "support/fake_cad.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/wait_for.hpp"

namespace telvo {
namespace {

using namespace std::chrono_literals;
using testing::FakeCAD;
using testing::waitFor;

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

TEST(ServiceProcess, PollsAfterHandoffAndStopsAtOnceWhileACadRequestHangs) {
  testing::TempDir home;
  FakeCAD fake;
  fake.onSync(R"([{"id":"u1"}])", "[]");
  const unsigned short port = testing::freePort();
  const auto env = testing::environmentWithHome(
      home.path().string(),
      R"({"listen":"127.0.0.1:)" + std::to_string(port) + R"(","pollIntervalMs":500})");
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

// The service with a session on a fake CAD service whose unit u1 it has synchronised, and an
// emergency on its way: the CAD service has received it and answers after `delay`.
struct ActionInFlight {
  explicit ActionInFlight(std::chrono::milliseconds delay) {
    fake.onSync(R"([{"id":"u1"}])", "[]");
    fake.on("POST", "/v1/units/u1/emergency", {204, "", delay});
  }
  // Each under ASSERT_NO_FATAL_FAILURE.
  void signIn() {
    std::string why;
    ASSERT_TRUE(service.signIn(fake.baseURL(), 10s, why)) << why;
  }
  void sendAction() {
    action = std::make_unique<testing::Connection>(service.port());
    action->send(testing::request("POST", "/v1/actions", {{"Content-Type", "application/json"}},
                                  R"({"action":"emergency.activate","source":"plugin"})"));
    ASSERT_TRUE(waitFor([&] { return fake.requestsTo(kPath).size() == 1; }, 10s));
  }

  static constexpr const char* kPath = "/v1/units/u1/emergency";
  FakeCAD fake;
  testing::ServiceProcess service;
  std::unique_ptr<testing::Connection> action;
};

TEST(ServiceProcess, AStopAnswersTheActionInFlightAndClosesEventStreams) {
  // The CAD service carries the action out, slowly.
  ActionInFlight s(1500ms);
  ASSERT_NO_FATAL_FAILURE(s.signIn());
  const unsigned short port = s.service.port();
  testing::Connection stream(port);
  stream.send(testing::request("GET", "/v1/browser/events?surface=cad"));
  testing::Connection idle(port);
  idle.send(testing::request("GET", "/v1/health"));
  ASSERT_EQ(idle.read().status, 200);
  ASSERT_NE(stream.readUntil("event: ready\n", 5s).find("event: ready\n"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(s.sendAction());
  s.service.process().signal(SIGTERM);

  // The stream and the idle connection end at once, and nothing new is accepted...
  EXPECT_TRUE(stream.closedByPeer(5s));
  EXPECT_TRUE(idle.closedByPeer(5s));
  EXPECT_THROW(testing::Connection{port}, std::exception);
  // ...while the action is answered as the CAD service carried it out, and its connection
  // then closed.
  auto reply = s.action->read();
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find(R"("ok":true)"), std::string::npos) << reply.body;
  EXPECT_FALSE(reply.keepAlive);
  EXPECT_TRUE(s.action->closedByPeer(5s));
  EXPECT_EQ(s.service.process().wait(10s), 0);
  EXPECT_EQ(s.fake.requestsTo(ActionInFlight::kPath).size(), 1u);
}

TEST(ServiceProcess, AStopWaitsForARequestInFlightNoLongerThanItsDeadline) {
  // Longer than the 3 s a stop gives: the CAD client's own 5 s limit would answer the action
  // with a failure, had the stop waited for it.
  ActionInFlight s(30s);
  ASSERT_NO_FATAL_FAILURE(s.signIn());
  ASSERT_NO_FATAL_FAILURE(s.sendAction());
  s.service.process().signal(SIGTERM);
  EXPECT_EQ(s.service.process().wait(10s), 0);
  EXPECT_EQ(s.action->readSome(5s), "") << "answered after all";
}

TEST(ServiceProcess, StartedWithItsStandardStreamsClosedItLogsToItsLogFile) {
  testing::TempDir state;
  testing::ServiceProcess service(
      {.suffix = "<&- >&- 2>&-", .env = {{"XDG_STATE_HOME", state.path().string()}}});
  ASSERT_TRUE(service.waitReady(10s));
  // The three numbers lead to the null device; nothing else took them.
  const std::string fds = "/proc/" + std::to_string(service.process().pid()) + "/fd/";
  for (const char* fd : {"0", "1", "2"})
    EXPECT_EQ(std::filesystem::read_symlink(fds + fd), "/dev/null") << fd;
  const std::string log = state.file("telvo-companion/companion.log");
  ASSERT_TRUE(waitFor(
      [&] { return testing::readFile(log).find("listening on") != std::string::npos; }, 5s));
  EXPECT_NE(testing::readFile(log).find("Dashboard: http://127.0.0.1:" +
                                        std::to_string(service.port()) + "/"),
            std::string::npos);
  service.process().signal(SIGTERM);
  EXPECT_EQ(service.process().wait(10s), 0);
}

}  // namespace
}  // namespace telvo
