// The settings, Stream Deck heartbeat and diagnostics endpoints over real sockets.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "core/app.hpp"
#include "core/config.hpp"
#include "core/config_saver.hpp"
#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "support/app_fixture.hpp"
#include "support/http_client.hpp"
#include "support/system.hpp"

namespace telvo {
namespace {

using testing::fetch;
using testing::postJSON;
using testing::readFile;

// Posts settings to a running server and compares up to three views of the result: the reply, the
// App's configuration in memory and the file on disk. They may differ, since a refused URL or a
// failed save leaves memory ahead of the file. SettingsServer gives the endpoint tests two units
// to select from and reads the App under its lock, because server threads may be using it. The
// ConfigSaver test needs no server and fixes the order of writes directly.
core::CADUnit unit(std::string id) {
  core::CADUnit u;
  u.ID = std::move(id);
  return u;
}

// A server whose App holds two synchronised units, u1 selected.
struct SettingsServer : testing::ServerFixture {
  // The base class has already started the server, so the units are set under the write lock.
  SettingsServer() {
    core::WriteLock lock(app().mu);
    app().units = {unit("u1"), unit("u2")};
    app().selectedUnit = app().units[0];
  }
  std::string configFile() const { return dir().file("config.json"); }
  // Returns a copy made under the lock, so a test can compare it after the lock is gone.
  core::Config running() {
    core::ReadLock lock(app().mu);
    return app().config;
  }
  std::string selectedUnit() {
    core::ReadLock lock(app().mu);
    return app().selectedUnit ? app().selectedUnit->ID : "";
  }
};

// Unknown keys are refused, so a stray key in a saved file or a reply fails the test that reads
// it.
core::Config parseConfig(const std::string& text) {
  core::json::Doc doc;
  core::Config c;
  auto err = core::json::parseWhole(text, doc);
  if (!err) err = core::json::decode(doc, c, core::json::UnknownKeys::Refuse);
  EXPECT_FALSE(err) << (err ? err->message : "") << " in " << text;
  return c;
}

// The compact form with a final newline, as replies carry it; the file holds the indented form
// instead.
std::string body(const core::Config& c) {
  return core::json::encode(c) + "\n";
}

TEST(ConfigEndpoint, GetShowsTheRunningConfiguration) {
  SettingsServer s;
  auto r = fetch(s.port(), "GET", "/v1/config");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  // The whole text is compared, which fixes the order of the keys and shows that an empty selected
  // unit is left out.
  EXPECT_EQ(r.body,
            "{\"listen\":\"127.0.0.1:17891\",\"cadBaseUrl\":\"https://cad.telvo.example\","
            "\"allowedOrigins\":[\"https://cad.telvo.example\"],\"pollIntervalMs\":1500}\n");
  EXPECT_FALSE(std::filesystem::exists(s.configFile()));
}

TEST(ConfigEndpoint, UnitChangeSelectsAtOnceAndIsSaved) {
  SettingsServer s;
  auto r = postJSON(s.port(), "/v1/config", R"({"selectedUnitId":"u2"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Built from the defaults with one field changed, so the comparisons also show that nothing else
  // moved.
  core::Config want;
  want.SelectedUnitID = "u2";
  EXPECT_EQ(r.body, body(want));
  EXPECT_EQ(s.selectedUnit(), "u2");
  EXPECT_EQ(readFile(s.configFile()), core::json::encodeIndented(want));

  // A unit that is not synchronised yet: stored as received, the first unit selected.
  r = postJSON(s.port(), "/v1/config", R"({"selectedUnitId":" u9"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(s.running().SelectedUnitID, " u9");
  // The selection falls back to the first unit; it does not stay on u2 from the post before.
  EXPECT_EQ(s.selectedUnit(), "u1");
  EXPECT_EQ(parseConfig(readFile(s.configFile())).SelectedUnitID, " u9");

  // Empty values change nothing; the unchanged configuration is saved again.
  std::filesystem::remove(s.configFile());
  // The file was removed first, so its return proves that a post without changes still saves.
  r = postJSON(s.port(), "/v1/config", R"({"selectedUnitId":"","cadBaseUrl":""})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(parseConfig(readFile(s.configFile())).SelectedUnitID, " u9");
  EXPECT_FALSE(std::filesystem::exists(s.configFile() + ".tmp"));
}

TEST(ConfigEndpoint, CadBaseUrlLosesOnlyItsTrailingSlashes) {
  struct Case {
    std::string posted, stored;
  };
  // Three slashes go at once, upper case is kept in scheme, host and path, and a scheme other than
  // http or https is accepted.
  const Case cases[] = {
      {"https://cad.example.com///", "https://cad.example.com"},
      {"HTTPS://Cad.Example.com/Path/", "HTTPS://Cad.Example.com/Path"},
      // Spaces pass the check and stay; the slash before them is not trailing.
      {"  https://cad.example.com/  ", "  https://cad.example.com/  "},
      {"ftp://files.example", "ftp://files.example"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so every post starts from the default configuration.
    SettingsServer s;
    auto r =
        postJSON(s.port(), "/v1/config", "{\"cadBaseUrl\":" + core::json::encode(c.posted) + "}");
    ASSERT_EQ(r.status, 200) << c.posted << ": " << r.body;
    EXPECT_EQ(s.running().CadBaseURL, c.stored) << c.posted;
    EXPECT_EQ(parseConfig(readFile(s.configFile())).CadBaseURL, c.stored);
    // Pointing at another CAD address does not add it to the allowed origins.
    EXPECT_EQ(s.running().AllowedOrigins, core::Config{}.AllowedOrigins);
  }
}

TEST(ConfigEndpoint, RefusedUrlKeepsTheUnitInMemoryButNotOnDisk) {
  SettingsServer s;
  ASSERT_EQ(postJSON(s.port(), "/v1/config", R"({"selectedUnitId":"u1"})").status, 200);
  const std::string saved = readFile(s.configFile());

  for (std::string bad : {"cad.example.com", "/relative/path", "https://", "::"}) {
    auto r = postJSON(s.port(), "/v1/config",
                      "{\"selectedUnitId\":\"u2\",\"cadBaseUrl\":" + core::json::encode(bad) + "}");
    EXPECT_EQ(r.status, 422) << bad;
    EXPECT_EQ(r.body, "{\"error\":\"invalid cadBaseUrl\"}\n");
  }
  auto got = fetch(s.port(), "GET", "/v1/config");
  // Cuts off the newline that ends the reply. The unit came in the same body as the refused URL
  // and is kept all the same.
  EXPECT_EQ(parseConfig(got.body.substr(0, got.body.size() - 1)).SelectedUnitID, "u2");
  EXPECT_EQ(s.running().CadBaseURL, core::Config{}.CadBaseURL);
  EXPECT_EQ(readFile(s.configFile()), saved);
  // The selection was not recomputed.
  EXPECT_EQ(s.selectedUnit(), "u1");
}

TEST(ConfigEndpoint, RefusedBodiesAndMethodsChangeNothing) {
  SettingsServer s;
  struct Case {
    std::string contentType, body, error;
  };
  // An empty error text means that only the status is checked. The first row shows that the listen
  // address cannot be changed through this endpoint.
  const Case cases[] = {
      {"application/json", R"({"listen":"0.0.0.0:80"})", "json: unknown field \"listen\""},
      {"text/plain", R"({"selectedUnitId":"u2"})", "content-type must be application/json"},
      {"application/json", "", "EOF"},
      {"application/json", R"({"selectedUnitId":5})", ""},
  };
  for (const auto& c : cases) {
    auto r = fetch(s.port(), "POST", "/v1/config", {{"Content-Type", c.contentType}}, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    if (!c.error.empty()) {
      EXPECT_EQ(r.body, "{\"error\":" + core::json::encode(c.error) + "}\n");
    }
  }
  // Method names are case-sensitive in HTTP, so "get" is not GET. A reply to HEAD has no body to
  // compare.
  for (std::string method : {"PUT", "DELETE", "HEAD", "get"}) {
    auto r = fetch(s.port(), method, "/v1/config");
    EXPECT_EQ(r.status, 405) << method;
    if (method != "HEAD") {
      EXPECT_EQ(r.body, "method not allowed\n");
    }
  }
  EXPECT_EQ(s.running().Listen, "127.0.0.1:17891");
  EXPECT_EQ(s.running().SelectedUnitID, "");
  EXPECT_FALSE(std::filesystem::exists(s.configFile()));
}

TEST(ConfigEndpoint, FailedSaveAnswers500AndKeepsTheChange) {
  SettingsServer s;
  // The configuration folder's place is taken by a regular file.
  const std::string blocker = s.dir().file("blocker");
  testing::writeFile(blocker, "x");
  // The path now runs through a regular file, so creating the folder fails before anything can be
  // written.
  s.app().configPath = blocker + "/config.json";

  auto r = postJSON(s.port(), "/v1/config",
                    R"({"selectedUnitId":"u2","cadBaseUrl":"https://other.example/"})");
  EXPECT_EQ(r.status, 500);
  std::string expected = "{\"error\":";
  // Escaped like the reply itself, since a path may hold characters JSON does not take as they
  // are, such as backslashes.
  core::json::writeEscaped(expected, "mkdir " + blocker + ": " + testing::notAFolderText());
  EXPECT_EQ(r.body, expected + "}\n");
  EXPECT_EQ(s.running().SelectedUnitID, "u2");
  EXPECT_EQ(s.running().CadBaseURL, "https://other.example");
  EXPECT_EQ(s.selectedUnit(), "u2");
  EXPECT_EQ(readFile(blocker), "x");
}

TEST(ConfigEndpoint, ConcurrentChangesLeaveTheLastOneWhole) {
  SettingsServer s;
  constexpr int kPosts = 20;
  std::vector<std::thread> threads;
  // Sized beforehand: each thread writes only its own element, so no lock is needed and nothing is
  // reallocated.
  std::vector<int> statuses(kPosts);
  for (int i = 0; i < kPosts; ++i) {
    threads.emplace_back([&, i] {
      statuses[i] =
          postJSON(s.port(), "/v1/config",
                   "{\"selectedUnitId\":\"unit-" + std::to_string(i) +
                       "\",\"cadBaseUrl\":\"https://cad" + std::to_string(i) + ".example\"}")
              .status;
    });
  }
  for (auto& t : threads) t.join();
  for (int st : statuses) EXPECT_EQ(st, 200);

  // The newest change is the running one, and the file holds exactly it.
  const core::Config last = s.running();
  const std::string file = readFile(s.configFile());
  EXPECT_EQ(file, core::json::encodeIndented(last));
  const std::string n = last.SelectedUnitID.substr(5);
  EXPECT_EQ(last.CadBaseURL, "https://cad" + n + ".example");

  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(s.dir().path()))
    names.insert(e.path().filename().string());
  // No temporary file may be left beside the configuration.
  EXPECT_EQ(names, std::set<std::string>{"config.json"});
}

TEST(ConfigSaver, AnOlderCopyNeverOverwritesANewerOne) {
  testing::TempDir dir;
  // The folder "sub" does not exist yet; the save has to create it.
  const std::string path = dir.file("sub/config.json");
  core::ConfigSaver saver;
  core::Config older, newer;
  older.SelectedUnitID = "older";
  newer.SelectedUnitID = "newer";
  // Tickets are taken under the App's lock; a lock of the same type stands in for it.
  core::StateMutex appMu;
  core::WriteLock lock(appMu);
  // Tickets rise in the order they are taken, and that order, not the order of the saves, decides
  // which copy is newer.
  const uint64_t first = saver.ticketLocked(appMu);
  const uint64_t second = saver.ticketLocked(appMu);

  // The later copy reaches the file first; the earlier one must not replace it.
  EXPECT_FALSE(saver.save(path, newer, second));
  // Skipping an outdated copy is not an error: the result is empty as after a real write, and only
  // the file's content shows the difference.
  EXPECT_FALSE(saver.save(path, older, first));
  EXPECT_EQ(readFile(path), core::json::encodeIndented(newer));

  // A failed save does not count as written: an older copy may still land.
  core::ConfigSaver other;
  testing::writeFile(dir.file("blocker"), "");
  const uint64_t a = other.ticketLocked(appMu);
  const uint64_t b = other.ticketLocked(appMu);
  // A true result is an error here. Had the failed ticket b been counted as written, the save with
  // a would be skipped and the file would be missing.
  EXPECT_TRUE(other.save(dir.file("blocker/config.json"), newer, b));
  EXPECT_FALSE(other.save(dir.file("config.json"), older, a));
  EXPECT_EQ(readFile(dir.file("config.json")), core::json::encodeIndented(older));
}

TEST(Heartbeat, AnyBodyMarksTheStreamDeckConnected) {
  SettingsServer s;
  EXPECT_FALSE(s.app().publicState().StreamDeckLastSeenAt);
  // None of these is a valid JSON body; an empty type means the header is not sent at all.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"", ""}, {"text/plain", "not json"}, {"application/json", "{"}};
  for (const auto& [type, text] : bodies) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!type.empty()) headers.emplace_back("Content-Type", type);
    auto r = fetch(s.port(), "POST", "/v1/streamdeck/heartbeat", headers, text);
    EXPECT_EQ(r.status, 200) << text;
    EXPECT_EQ(r.body, "{\"ok\":true,\"version\":\"0.1.2\"}\n");
  }
  auto state = s.app().publicState();
  EXPECT_TRUE(state.StreamDeckConnected);
  EXPECT_TRUE(state.StreamDeckLastSeenAt);

  auto r = fetch(s.port(), "GET", "/v1/streamdeck/heartbeat");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "method not allowed\n");
  // The CORS headers are set before the method is checked, so even a 405 carries them.
  EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
}

TEST(Diagnostics, GetServesTheSnapshotAndNothingElseDoes) {
  SettingsServer s;
  auto diag = fetch(s.port(), "GET", "/v1/diagnostics");
  EXPECT_EQ(diag.status, 200);
  // The bodies can be compared whole because nothing changes the state between the two requests.
  EXPECT_EQ(diag.body, fetch(s.port(), "GET", "/v1/state").body);
  EXPECT_NE(diag.body.find("\"selectedUnit\":{\"id\":\"u1\""), std::string::npos);
  for (std::string method : {"HEAD", "POST"}) {
    auto r = fetch(s.port(), method, "/v1/diagnostics");
    EXPECT_EQ(r.status, 405) << method;
  }
  // The guards come first: a refused origin never reaches the method test.
  auto r = fetch(s.port(), "POST", "/v1/diagnostics", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "origin not allowed\n");
}

}  // namespace
}  // namespace telvo
