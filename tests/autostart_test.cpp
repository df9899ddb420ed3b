// Auto-start install and removal with a fake `reg`: path rules and the copy directly, and
// the endpoint over real sockets (the command line of the real program:
// autostart_command_line_test.cpp).
#include "autostart/autostart.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/platform.hpp"
#include "support/app_fixture.hpp"
#include "support/autostart_cases.hpp"
#include "support/fake_reg.hpp"
#include "support/http_client.hpp"
#include "support/system.hpp"

namespace telvo {
namespace {

namespace fs = std::filesystem;
using testing::FakeReg;
using testing::readFile;
using testing::ScopedEnv;
using namespace testing::autostart_cases;

// The permission bits, where the system has them.
void expectOwnerOnly(const std::string& path) {
  if (auto bits = testing::permissionBits(path)) {
    EXPECT_EQ(*bits, 0700u) << path;
  }
}

// A path written with '/' in the platform's own separators.
std::string native(std::string path) {
  for (char& c : path)
    if (c == '/') c = platform::pathSeparator();
  return path;
}

std::string runningProgram() {
  std::string path;
  EXPECT_FALSE(platform::executablePath(path));
  return path;
}

TEST(AutostartPaths, CleaningAndComparison) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"/a//b/./c/", "/a/b/c"}, {"/a/b/../c", "/a/c"}, {"/..", "/"}, {"a/..", "."}, {"", "."},
      {"../x/", "../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(autostart::cleanFilePath(c.in), native(c.out)) << c.in;

  EXPECT_TRUE(
      autostart::samePath("/Users/Ann/AppData/Local/TELVO Companion/TELVOCompanion.exe",
                          "/users/ann/appdata//local/telvo companion/./telvocompanion.EXE"));
  EXPECT_FALSE(autostart::samePath("/a/TELVOCompanion.exe", "/b/TELVOCompanion.exe"));

  std::string installed;
  {
    ScopedEnv env("LOCALAPPDATA", "/home/ann//AppData/Local/");
    ASSERT_FALSE(autostart::windowsInstalledPath(installed));
    EXPECT_EQ(installed, native("/home/ann/AppData/Local/TELVO Companion/TELVOCompanion.exe"));
  }
  for (std::optional<std::string> value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv env("LOCALAPPDATA", value);
    auto err = autostart::windowsInstalledPath(installed);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "LOCALAPPDATA is not available");
  }
}

TEST(AutostartCopy, CreatesOwnerOnlyFoldersAndFileAndReportsFileErrors) {
  testing::TempDir dir;
  const std::string src = dir.file("src.bin");
  testing::writeFile(src, std::string("\0binary\xff", 8));
  const std::string dst = dir.file("new/deeper/copy.exe");
  ASSERT_FALSE(autostart::copyFile(src, dst));
  EXPECT_EQ(readFile(dst), std::string("\0binary\xff", 8));
  expectOwnerOnly(dst);
  expectOwnerOnly(dir.file("new"));
  expectOwnerOnly(dir.file("new/deeper"));

  // An existing, longer destination is cut to the new content.
  testing::writeFile(dst, "a much longer earlier content");
  ASSERT_FALSE(autostart::copyFile(src, dst));
  EXPECT_EQ(readFile(dst), std::string("\0binary\xff", 8));

  auto missing = autostart::copyFile(dir.file("absent"), dir.file("never/copy.exe"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message, "open " + dir.file("absent") + ": " + testing::missingFileText());
  EXPECT_FALSE(fs::exists(dir.file("never")));  // the source is opened first

  auto blocked = autostart::copyFile(src, src + "/copy.exe");
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->message, "mkdir " + src + ": " + testing::notAFolderText());
}

// The endpoint in this process, with the fake `reg` first on PATH.
struct AutostartServer : testing::ServerFixture {
  FakeReg reg;
  testing::TempDir appData;
  ScopedEnv path{"PATH", reg.binDir() + ":" + std::getenv("PATH")};
  ScopedEnv local{"LOCALAPPDATA", appData.path().string()};
  std::string installed() const {
    return appData.file("TELVO Companion") + platform::pathSeparator() + "TELVOCompanion.exe";
  }
  testing::HttpReply post(const std::string& body) {
    return testing::postJSON(port(), "/v1/system/autostart", body);
  }
};

TEST(AutostartEndpoint, InstallsThenRemovesThenRemovesAgain) {
  AutostartServer s;
  auto r = s.post(R"({"enabled":true})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"enabled\":true,\"ok\":true}\n");
  EXPECT_EQ(s.reg.calls(), std::vector<Args>{addArgs(s.installed())});
  EXPECT_EQ(s.reg.registry(), registryLine(s.installed()));
  EXPECT_TRUE(testing::sameFileContents(s.installed(), runningProgram()));
  expectOwnerOnly(s.appData.file("TELVO Companion"));

  // No "enabled" means removal; removing what is not there still succeeds.
  for (int i = 0; i < 2; ++i) {
    r = s.post("{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"enabled\":false,\"ok\":true}\n");
    EXPECT_EQ(s.reg.registry(), "");
  }
  EXPECT_EQ(s.reg.calls(), (std::vector<Args>{addArgs(s.installed()), kDeleteArgs, kDeleteArgs}));
  EXPECT_TRUE(fs::exists(s.installed()));  // the copy stays
}

TEST(AutostartEndpoint, FailuresAnswer422WithTheMessage) {
  AutostartServer s;
  s.reg.failWith(5, "\n  ERROR: Access is denied.  \n\n");
  auto r = s.post(R"({"enabled":true})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(
      r.body,
      "{\"error\":\"reg add failed: exit status 5: ERROR: Access is denied.\",\"ok\":false}\n");
  EXPECT_TRUE(fs::exists(s.installed()));  // nothing is rolled back

  r = s.post(R"({"enabled":false})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body,
            "{\"error\":\"reg delete failed: exit status 5: ERROR: Access is denied.\","
            "\"ok\":false}\n");

  // Only the tool's own words for a missing value count as removed.
  s.reg.failWith(1, "ERROR: Value NOT FOUND\n");
  EXPECT_EQ(s.post("{}").status, 200);
  s.reg.failWith(1, "ERROR: Invalid key name.\n");
  EXPECT_EQ(s.post("{}").status, 422);
}

TEST(AutostartEndpoint, WithoutLocalAppDataNothingRuns) {
  AutostartServer s;
  ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  auto r = s.post(R"({"enabled":true})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "{\"error\":\"LOCALAPPDATA is not available\",\"ok\":false}\n");
  EXPECT_TRUE(s.reg.calls().empty());
}

TEST(AutostartEndpoint, RefusesOtherMethodsAndBodies) {
  AutostartServer s;
  auto r = testing::fetch(s.port(), "GET", "/v1/system/autostart");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "method not allowed\n");
  r = s.post(R"({"enabled":true,"path":"/tmp/x"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"json: unknown field \\\"path\\\"\"}\n");
  r = testing::fetch(s.port(), "POST", "/v1/system/autostart", {{"Content-Type", "text/plain"}},
                     R"({"enabled":true})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"content-type must be application/json\"}\n");
  EXPECT_TRUE(s.reg.calls().empty());
}

}  // namespace
}  // namespace telvo
