// Load check of the action endpoint: N concurrent field actions against the fake CAD
// service, each followed by its synchronisation. Prints how many were answered 200, how
// many replies held their own log entry, what reached the CAD service, and the time.
//
//   cmake --build build --target bench_actions_load && build/bench_actions_load [requests]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "support/app_fixture.hpp"
#include "support/cad_fixture.hpp"
#include "support/fake_cad.hpp"
#include "support/http_client.hpp"

using namespace telvo;

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
  testing::FakeCAD fake;
  fake.onSync(R"([{"id":"u1","callsign":"1A"}])", "[]");
  fake.on("POST", "/v1/me/units/u1/activity", {204, ""});
  // Definitions never load, so every activity code goes to the CAD service unchecked.
  fake.on("GET", "/v1/dispatch/activity-definitions", {404, ""});
  testing::ServerFixture server;
  {
    core::WriteLock lock(server.app().mu);
    server.app().session.APIBaseURL = fake.baseURL();
    server.app().session.AccessToken = testing::kTestToken;
    core::CADUnit u;
    u.ID = "u1";
    server.app().units = {u};
    server.app().selectedUnit = u;
  }

  std::atomic<int> ok{0}, ownEntry{0}, failed{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < requests; ++i) {
    threads.emplace_back([&, i] {
      const std::string code = "code" + std::to_string(i);
      try {
        auto r = testing::postJSON(server.port(), "/v1/actions",
                                   R"({"action":"unit.activity","source":"bench","value":")" +
                                       code + "\"}");
        if (r.status != 200) {
          if (failed++ == 0) std::fprintf(stderr, "first failure: %d %s", r.status, r.body.substr(0, 300).c_str());
          return;
        }
        ++ok;
        auto j = nlohmann::json::parse(r.body);
        for (const auto& e : j["state"]["recentActions"])
          if (e["value"] == code) {
            ++ownEntry;
            break;
          }
      } catch (const std::exception& e) {
        if (failed++ == 0) std::fprintf(stderr, "first failure: %s\n", e.what());
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::set<std::string> codes;
  for (const auto& r : fake.requestsTo("/v1/me/units/u1/activity"))
    if (r.method == "POST") codes.insert(nlohmann::json::parse(r.body)["code"].get<std::string>());
  const auto state = server.app().publicState();
  std::printf(
      "requests=%d answered200=%d failed=%d repliesWithOwnEntry=%d distinctCodesAtCAD=%zu "
      "syncs=%zu logEntries=%zu time=%.3fs (%.0f actions/s)\n",
      requests, ok.load(), failed.load(), ownEntry.load(), codes.size(),
      fake.requestsTo("/v1/me/units").size(), state.RecentActions.size(), seconds,
      requests / seconds);
  // A reply's snapshot is taken after its follow-up synchronisation, so under this load more
  // than 50 later entries may have pushed its own entry out of the window: that is counted,
  // not failed.
  return ok == requests && codes.size() == static_cast<size_t>(requests) ? 0 : 1;
}
