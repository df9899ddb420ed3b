// Auto-start install and removal, with a fake `reg` first on PATH: path rules and the
// copy directly, the endpoint over real sockets, and the command line of the real program.
#include "autostart/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "support/app_fixture.hpp"
#include "support/fake_reg.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

namespace telvo {
namespace {

namespace fs = std::filesystem;
using testing::FakeReg;
using testing::readFile;
using Args = std::vector<std::string>;

// Windows starts the values under this key when the current user logs on.
const std::string kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kNotThere =
    "ERROR: The system was unable to find the specified registry key or value.\n";

// The quotes around the path are part of the stored data. For /x/My App/a.exe the data is "/x/My
// App/a.exe" --background, so the space does not split the path when the command is started. /f
// makes reg overwrite an existing value without asking.
Args addArgs(const std::string& installed) {
  return {"add", kRunKey,  "/v", "TELVOCompanion",
          "/t",  "REG_SZ", "/d", "\"" + installed + "\" --background",
          "/f"};
}
// /v limits the deletion to this one value; other programs' entries under the key stay.
const Args kDeleteArgs = {"delete", kRunKey, "/v", "TELVOCompanion", "/f"};

// The fake stores key and value name, type and data separated by tabs, one value to a line. The
// data must match what addArgs passes after /d.
std::string registryLine(const std::string& installed) {
  return kRunKey + "\\TELVOCompanion\tREG_SZ\t\"" + installed + "\" --background\n";
}

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a plain 0700
// also proves that none of the special bits are set. A failed stat marks the test as failed but
// lets it go on.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets (or unsets, with nullopt) an environment variable of this process for one test.
class ScopedEnv {
 public:
  // The old value is copied into a string before the change, because setenv may invalidate the
  // pointer that getenv returned.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // A variable that was not set before is removed again, not left empty. Nested objects for the
  // same name unwind in reverse order, so each puts back what it found.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty means the variable did not exist, which differs from holding an empty string.
  std::optional<std::string> old_;
};

TEST(AutostartPaths, CleaningAndComparison) {
  struct Case {
    std::string in, out;
  };
  // A ".." takes away the name before it, so /a/b/../c gives /a/c. At the root it has nothing to
  // take and disappears, while at the start of a relative path it is kept. A path that cancels out
  // completely, or is empty, becomes ".".
  const Case cases[] = {
      {"/a//b/./c/", "/a/b/c"}, {"/a/b/../c", "/a/c"}, {"/..", "/"}, {"a/..", "."}, {"", "."},
      {"../x/", "../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(autostart::cleanFilePath(c.in), c.out) << c.in;

  // The paths differ in letter case, a doubled slash and a "./" step, so the comparison has to
  // clean both and ignore case.
  EXPECT_TRUE(
      autostart::samePath("/Users/Ann/AppData/Local/TELVO Companion/TELVOCompanion.exe",
                          "/users/ann/appdata//local/telvo companion/./telvocompanion.EXE"));
  EXPECT_FALSE(autostart::samePath("/a/TELVOCompanion.exe", "/b/TELVOCompanion.exe"));

  std::string installed;
  {
    ScopedEnv env("LOCALAPPDATA", "/home/ann//AppData/Local/");
    // An empty result means success; the path itself comes back through the argument.
    ASSERT_FALSE(autostart::windowsInstalledPath(installed));
    EXPECT_EQ(installed, "/home/ann/AppData/Local/TELVO Companion/TELVOCompanion.exe");
  }
  // An empty variable and a missing one must give the same error.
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
  // The length is given because the content starts with a zero byte, where a plain C string would
  // end. The eight bytes are the zero, the six letters and 0xff, so a copy that treats the content
  // as text would fail.
  testing::writeFile(src, std::string("\0binary\xff", 8));
  // Neither new nor deeper exists yet, so the copy has to create two levels, and both are checked
  // for owner-only access.
  const std::string dst = dir.file("new/deeper/copy.exe");
  ASSERT_FALSE(autostart::copyFile(src, dst));
  EXPECT_EQ(readFile(dst), std::string("\0binary\xff", 8));
  EXPECT_EQ(modeOf(dst), 0700u);
  EXPECT_EQ(modeOf(dir.file("new")), 0700u);
  EXPECT_EQ(modeOf(dir.file("new/deeper")), 0700u);

  // An existing, longer destination is cut to the new content.
  testing::writeFile(dst, "a much longer earlier content");
  // The old text has 29 bytes and the source 8, so writing without cutting would leave 21 old
  // bytes at the end.
  ASSERT_FALSE(autostart::copyFile(src, dst));
  EXPECT_EQ(readFile(dst), std::string("\0binary\xff", 8));

  auto missing = autostart::copyFile(dir.file("absent"), dir.file("never/copy.exe"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message, "open " + dir.file("absent") + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir.file("never")));  // the source is opened first

  // The source is a regular file and cannot serve as a folder, so the failure comes from creating
  // the parent and the message names that parent.
  auto blocked = autostart::copyFile(src, src + "/copy.exe");
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->message, "mkdir " + src + ": Not a directory");
}

// The endpoint in this process, with the fake `reg` first on PATH.
struct AutostartServer : testing::ServerFixture {
  // The base class is constructed before these members, and the members in the order written. The
  // fake and the folder must therefore stay above the two environment entries that use their
  // paths.
  FakeReg reg;
  testing::TempDir appData;
  // The rest of PATH is kept behind the fake's folder, so other programs are still found.
  ScopedEnv path{"PATH", reg.binDir() + ":" + std::getenv("PATH")};
  ScopedEnv local{"LOCALAPPDATA", appData.path().string()};
  std::string installed() const { return appData.file("TELVO Companion") + "/TELVOCompanion.exe"; }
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
  // The endpoint runs inside the test program here, so the program that gets installed is the test
  // binary itself.
  EXPECT_TRUE(testing::sameFileContents(s.installed(), "/proc/self/exe"));
  EXPECT_EQ(modeOf(s.appData.file("TELVO Companion")), 0700u);

  // No "enabled" means removal; removing what is not there still succeeds.
  for (int i = 0; i < 2; ++i) {
    r = s.post("{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"enabled\":false,\"ok\":true}\n");
    EXPECT_EQ(s.reg.registry(), "");
  }
  // The second removal still calls reg; its complaint about the missing value is what gets turned
  // into success.
  EXPECT_EQ(s.reg.calls(), (std::vector<Args>{addArgs(s.installed()), kDeleteArgs, kDeleteArgs}));
  EXPECT_TRUE(fs::exists(s.installed()));  // the copy stays
}

TEST(AutostartEndpoint, FailuresAnswer422WithTheMessage) {
  AutostartServer s;
  // The blank lines and spaces around the text must be trimmed: the reply holds only "ERROR:
  // Access is denied." after the exit status.
  s.reg.failWith(5, "\n  ERROR: Access is denied.  \n\n");
  auto r = s.post(R"({"enabled":true})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(
      r.body,
      "{\"error\":\"reg add failed: exit status 5: ERROR: Access is denied.\",\"ok\":false}\n");
  // The copy is made before the registry is written, so it is already in place when reg fails.
  EXPECT_TRUE(fs::exists(s.installed()));  // nothing is rolled back

  r = s.post(R"({"enabled":false})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body,
            "{\"error\":\"reg delete failed: exit status 5: ERROR: Access is denied.\","
            "\"ok\":false}\n");

  // Only the tool's own words for a missing value count as removed.
  s.reg.failWith(1, "ERROR: Value NOT FOUND\n");
  // This failure and the next both exit with status 1, so it is the wording that decides between
  // 200 and 422.
  EXPECT_EQ(s.post("{}").status, 200);
  s.reg.failWith(1, "ERROR: Invalid key name.\n");
  EXPECT_EQ(s.post("{}").status, 422);
}

TEST(AutostartEndpoint, WithoutLocalAppDataNothingRuns) {
  AutostartServer s;
  // Declared after the server, so it is undone first: the temporary folder's value returns, and
  // then the fixture restores the original one.
  ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  auto r = s.post(R"({"enabled":true})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "{\"error\":\"LOCALAPPDATA is not available\",\"ok\":false}\n");
  // The install path is worked out before reg is started, so this error leaves no call behind.
  EXPECT_TRUE(s.reg.calls().empty());
}

TEST(AutostartEndpoint, RefusesOtherMethodsAndBodies) {
  AutostartServer s;
  auto r = testing::fetch(s.port(), "GET", "/v1/system/autostart");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.body, "method not allowed\n");
  // An unknown field refuses the whole request, even though "enabled" is valid by itself.
  r = s.post(R"({"enabled":true,"path":"/tmp/x"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"json: unknown field \\\"path\\\"\"}\n");
  // The body is a valid install request, so the content type alone causes the refusal.
  r = testing::fetch(s.port(), "POST", "/v1/system/autostart", {{"Content-Type", "text/plain"}},
                     R"({"enabled":true})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "{\"error\":\"content-type must be application/json\"}\n");
  // Covers all three refusals above, two of which asked for an install.
  EXPECT_TRUE(s.reg.calls().empty());
}

// The real program's command line, with its own HOME, LOCALAPPDATA and PATH.
struct AutostartCommandLine : ::testing::Test {
  FakeReg reg;
  testing::TempDir root;

  // Passing nullopt leaves LOCALAPPDATA out of the map, which is how the failure test gets its
  // missing variable.
  std::map<std::string, std::string> env(const std::optional<std::string>& localAppData) {
    std::map<std::string, std::string> e{{"HOME", root.file("home")},
                                         {"PATH", reg.binDir() + ":/usr/bin:/bin"}};
    if (localAppData) e["LOCALAPPDATA"] = *localAppData;
    return e;
  }
  struct Outcome {
    std::optional<int> status;
    std::string out, err;
  };
  // Runs the program once with a single option and waits up to 30 seconds; the output is taken
  // only after that wait.
  Outcome run(const std::string& program, const std::string& option,
              const std::optional<std::string>& localAppData) {
    testing::ChildProcess p(program, {option}, env(localAppData));
    Outcome o;
    o.status = p.wait(std::chrono::seconds(30));
    o.out = p.stdoutText();
    o.err = p.stderrText();
    return o;
  }
};

TEST_F(AutostartCommandLine, InstallCopiesTheProgramAndRemoveDeletesTheValue) {
  const std::string appData = root.file("AppData/Local");
  const std::string installed = appData + "/TELVO Companion/TELVOCompanion.exe";
  // Install gets the folder with a slash at the end and removal gets it without; the path expected
  // in the registry is the same clean one.
  auto o = run(TELVO_BINARY, "--install-autostart", appData + "/");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "TELVO Companion auto-start installed\n");
  EXPECT_TRUE(testing::sameFileContents(installed, TELVO_BINARY));
  EXPECT_EQ(modeOf(installed), 0700u);
  EXPECT_EQ(reg.registry(), registryLine(installed));

  o = run(TELVO_BINARY, "--remove-autostart", appData);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "TELVO Companion auto-start removed\n");
  EXPECT_EQ(reg.registry(), "");
  // The fake outlives both child processes, so its record shows the add followed by the delete and
  // nothing else.
  EXPECT_EQ(reg.calls(), (std::vector<Args>{addArgs(installed), kDeleteArgs}));
  EXPECT_FALSE(fs::exists(root.file("home/.telvo-companion")));  // no config written
}

TEST_F(AutostartCommandLine, TheInstalledCopyInAnyLetterCaseCopiesNothing) {
  // LOCALAPPDATA names a folder that does not exist; the program runs from the same path
  // in other letters, which this case-sensitive file system keeps apart.
  const std::string appData = root.file("AppData");
  const std::string installed = appData + "/TELVO Companion/TELVOCompanion.exe";
  // Same names as the installed path in other letters, yet a separate file on this file system, so
  // only a comparison that ignores case can match them.
  const std::string running = root.file("appdata/telvo companion/telvocompanion.EXE");
  fs::create_directories(fs::path(running).parent_path());
  fs::copy_file(TELVO_BINARY, running);

  auto o = run(running, "--install-autostart", appData);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "TELVO Companion auto-start installed\n");
  // The folder's absence shows that neither a folder nor a copy was made.
  EXPECT_FALSE(fs::exists(appData));
  // The registry value is still written, with the path as LOCALAPPDATA spells it.
  EXPECT_EQ(reg.calls(), std::vector<Args>{addArgs(installed)});
}

TEST_F(AutostartCommandLine, FailuresAreLoggedAndExitWithStatusOne) {
  const std::string appData = root.file("AppData");
  auto o = run(TELVO_BINARY, "--install-autostart", std::nullopt);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  // The beginning of the log line is not compared, only the message and its line end.
  EXPECT_TRUE(o.err.ends_with(" LOCALAPPDATA is not available\n")) << o.err;

  reg.failWith(2, "ERROR: Access is denied.\n");
  // LOCALAPPDATA is set this time, so the failure can only come from the fake reg.
  o = run(TELVO_BINARY, "--remove-autostart", appData);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.ends_with(" reg delete failed: exit status 2: ERROR: Access is denied.\n"))
      << o.err;
}

TEST_F(AutostartCommandLine, ARunningInstalledCopyCannotBeOverwritten) {
  const std::string appData = root.file("AppData");
  const std::string installed = appData + "/TELVO Companion/TELVOCompanion.exe";
  ASSERT_EQ(run(TELVO_BINARY, "--install-autostart", appData).status, 0);

  fs::create_directories(root.file("home/.telvo-companion"));
  // With port 0 the system chooses a free port, so a busy port cannot stop the service from
  // starting.
  testing::writeFile(root.file("home/.telvo-companion/config.json"), R"({"listen":"127.0.0.1:0"})");
  testing::ChildProcess service(installed, {"--background"}, env(appData));
  // The copy must be running before the second install, since only an executing file gives "Text
  // file busy" on Linux.
  ASSERT_TRUE(service.waitForStderr("Dashboard:", std::chrono::seconds(20)))
      << service.stderrText();

  auto o = run(TELVO_BINARY, "--install-autostart", appData);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("open " + installed + ": Text file busy"), std::string::npos) << o.err;
  // The single call belongs to the first install.
  EXPECT_EQ(reg.calls().size(), 1u);  // the value is written only after a good copy

  // Ends the service in an orderly way; an exit status of 0 shows that it handled the signal.
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace telvo
