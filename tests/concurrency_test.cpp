// Work that overlaps on one App: synchronisations beside readers, field actions side by
// side, and event streams that come and go while commands are broadcast. Besides their
// checks, these give ThreadSanitizer the overlaps to look at.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "browserlink/broadcast.hpp"
#include "cad/sync.hpp"
#include "support/app_fixture.hpp"
#include "support/cad_fixture.hpp"
#include "support/event_stream_client.hpp"
#include "support/fake_cad.hpp"
#include "support/http_client.hpp"

namespace telvo {
namespace {

using namespace std::chrono_literals;
using testing::EventStreamClient;
using testing::ServerFixture;

// The service lists one unit and one assignment, so a synchronisation can end with only u1
// selected and a1 current. The tests rely on those ids.
const char* kUnits = R"([{"id":"u1","callsign":"A1"}])";
const char* kAssignments = R"([{"id":"a1","callId":"c1","priority":1}])";

// Starts `count` threads, each with its own copy of `body` and its index from 0, and returns only
// when all have ended. Callers may therefore read what the bodies wrote without a lock, and the
// bodies may capture the caller's locals by reference.
void runAll(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
  for (auto& t : threads) t.join();
}

// Four threads synchronise one App five times each while a reader keeps taking snapshots. The
// reader only counts bad snapshots, and the checks wait until it is joined: an ASSERT returning
// earlier would destroy a joinable std::thread, which ends the process.
TEST(Concurrency, OverlappingSynchronisationsLeaveAWholeState) {
  testing::CADFixture f;
  f.fake.onSync(kUnits, kAssignments, R"([{"code":"BUSY"}])", R"({"code":"busy"})");
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto s = f.app.publicState();
      // A snapshot never shows a selected unit that its own list lacks.
      if (s.SelectedUnit && (!s.Units || s.Units->empty())) ++torn;
    }
  });
  runAll(4, [&](int) {
    for (int i = 0; i < 5; ++i) cad::syncState(f.app);
  });
  // Must come before the join, since the reader loops until it sees this flag.
  done = true;
  reader.join();

  EXPECT_EQ(torn, 0);
  auto s = f.app.publicState();
  EXPECT_EQ(s.LastError, "");
  ASSERT_TRUE(s.SelectedUnit);
  EXPECT_EQ(s.SelectedUnit->ID, "u1");
  ASSERT_TRUE(s.CurrentAssignment);
  EXPECT_EQ(s.CurrentAssignment->ID, "a1");
  ASSERT_TRUE(s.CurrentActivity);
  EXPECT_EQ(s.CurrentActivity->Code, "busy");
  // 4 threads × 5 runs = 20 requests: overlapping synchronisations are neither merged nor dropped.
  EXPECT_EQ(f.fake.requestsTo("/v1/me/units").size(), 20u);
}

TEST(Concurrency, SideBySideActionsAreEachAnsweredAndLogged) {
  testing::FakeCAD fake;
  fake.onSync(kUnits, "[]");
  fake.on("POST", "/v1/units/u1/emergency", {204, ""});
  ServerFixture server;
  testing::signIn(server.app(), fake);
  testing::selectUnit(server.app(), "u1");
  constexpr int kActions = 8;
  // Sized before the threads start, so nothing reallocates while they run. Each thread writes only
  // the element of its own index, which needs no lock.
  std::vector<int> statuses(kActions);
  runAll(kActions, [&](int i) {
    statuses[i] =
        testing::postJSON(server.port(), "/v1/actions",
                          R"({"action":"emergency.clear","source":"t)" + std::to_string(i) + "\"}")
            .status;
  });
  for (int st : statuses) EXPECT_EQ(st, 200);

  // The log is guarded by `mu`, so the lock is held while the entries are walked.
  core::ReadLock lock(server.app().mu);
  ASSERT_EQ(server.app().actionLog.size(), size_t{kActions});
  std::set<std::string> sources;
  for (const auto& entry : server.app().actionLog) {
    EXPECT_TRUE(entry.Success) << entry.Error;
    sources.insert(entry.Source);
  }
  // The sources are t0 to t7. Eight entries with eight distinct sources mean that no action was
  // lost or logged twice under another's name.
  EXPECT_EQ(sources.size(), size_t{kActions});
  EXPECT_EQ(fake.requestsTo("/v1/units/u1/emergency").size(), size_t{kActions});
}

// Twenty streams (4 threads × 5) open and close while one thread broadcasts without pause, so
// commands meet streams at any stage of their life.
TEST(Concurrency, StreamsComeAndGoWhileCommandsAreBroadcast) {
  ServerFixture f;
  std::atomic<bool> done{false};
  std::thread broadcaster([&] {
    while (!done) {
      browserlink::broadcast(f.app(), "mdt", {"navigate", "units", "", "2025-01-02T03:04:05Z"});
      std::this_thread::yield();
    }
  });
  std::atomic<int> unready{0};
  runAll(4, [&](int) {
    for (int i = 0; i < 5; ++i) {
      EventStreamClient s(f.port(), "/v1/browser/events?surface=mdt");
      if (!s.waitFor("event: ready", 5s)) ++unready;
      s.close();
    }
  });
  done = true;
  broadcaster.join();
  EXPECT_EQ(unready, 0);

  // Every closed stream is gone from the table, and a new one still gets commands.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The server notices a closed stream some time after the client closes it, hence the polling. A
  // stream still in the table would also upset the count of 1 expected from the last broadcast.
  while (f.app().publicState().Browser.MDT != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.app().publicState().Browser.MDT, 0);
  EventStreamClient last(f.port(), "/v1/browser/events?surface=mdt");
  // Waiting for the ready event first makes sure the stream is registered before the broadcast
  // that must reach it.
  ASSERT_TRUE(last.waitFor("event: ready", 5s));
  EXPECT_EQ(browserlink::broadcast(f.app(), "mdt", {"navigate", "calls", "", "t"}), 1);
  EXPECT_TRUE(last.waitFor("\"target\":\"calls\"", 5s));
}

}  // namespace
}  // namespace telvo
