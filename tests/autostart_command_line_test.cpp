// The real program's auto-start command line, with a fake `reg` first on PATH (a POSIX
// facility: on Windows the black-box run of scripts/test-windows covers it with the real reg).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>

#include "support/app_fixture.hpp"
#include "support/autostart_cases.hpp"
#include "support/fake_reg.hpp"
#include "support/process.hpp"
#include "support/system.hpp"

namespace telvo {
namespace {

namespace fs = std::filesystem;
using testing::FakeReg;
using testing::readFile;
using namespace testing::autostart_cases;

// The real program's command line, with its own HOME, LOCALAPPDATA and PATH.
struct AutostartCommandLine : ::testing::Test {
  // Keeps a record across every run in a test: calls() holds the argument lists in order,
  // registry() what is left stored afterwards.
  FakeReg reg;
  testing::TempDir root;

  // The fake's folder stands first in PATH, so a lookup of reg stops there. With nullopt the map
  // has no LOCALAPPDATA entry at all, which is not the same as an empty one.
  std::map<std::string, std::string> env(const std::optional<std::string>& localAppData) {
    std::map<std::string, std::string> e{{"HOME", root.file("home")},
                                         {"PATH", reg.binDir() + ":/usr/bin:/bin"}};
    if (localAppData) e["LOCALAPPDATA"] = *localAppData;
    return e;
  }
  // An empty status never equals a number, so a check against 0 or 1 also fails when the wait
  // yields no exit status.
  struct Outcome {
    std::optional<int> status;
    std::string out, err;
  };
  Outcome run(const std::string& program, const std::string& option,
              const std::optional<std::string>& localAppData) {
    testing::ChildProcess p(program, {option}, env(localAppData));
    Outcome o;
    // The output is collected after the wait, so it covers the whole run and not just its
    // beginning.
    o.status = p.wait(std::chrono::seconds(30));
    o.out = p.stdoutText();
    o.err = p.stderrText();
    return o;
  }
};

TEST_F(AutostartCommandLine, InstallCopiesTheProgramAndRemoveDeletesTheValue) {
  const std::string appData = root.file("AppData/Local");
  const std::string installed = appData + "/TELVO Companion/TELVOCompanion.exe";
  // The slash at the end must not show in the result: the file and the registered value are both
  // checked against the path with single slashes.
  auto o = run(TELVO_BINARY, "--install-autostart", appData + "/");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "TELVO Companion auto-start installed\n");
  EXPECT_TRUE(testing::sameFileContents(installed, TELVO_BINARY));
  EXPECT_EQ(testing::permissionBits(installed), 0700u);
  EXPECT_EQ(reg.registry(), registryLine(installed));

  o = run(TELVO_BINARY, "--remove-autostart", appData);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "TELVO Companion auto-start removed\n");
  EXPECT_EQ(reg.registry(), "");
  // One list covers both runs, so it proves the order and that neither run called reg a second
  // time.
  EXPECT_EQ(reg.calls(), (std::vector<Args>{addArgs(installed), kDeleteArgs}));
  EXPECT_FALSE(fs::exists(root.file("home/.telvo-companion")));  // no config written
}

TEST_F(AutostartCommandLine, TheInstalledCopyInAnyLetterCaseCopiesNothing) {
  // LOCALAPPDATA names a folder that does not exist; the program runs from the same path
  // in other letters, which this case-sensitive file system keeps apart.
  const std::string appData = root.file("AppData");
  const std::string installed = appData + "/TELVO Companion/TELVOCompanion.exe";
  // Differs from the installed path in letters only: AppData against appdata, and .exe against
  // .EXE.
  const std::string running = root.file("appdata/telvo companion/telvocompanion.EXE");
  // copy_file does not create missing folders, so the parent has to be there first.
  fs::create_directories(fs::path(running).parent_path());
  fs::copy_file(TELVO_BINARY, running);

  auto o = run(running, "--install-autostart", appData);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "TELVO Companion auto-start installed\n");
  // Had the program taken itself for a different file, it would have created this folder for the
  // copy.
  EXPECT_FALSE(fs::exists(appData));
  // The registered path is the one built from LOCALAPPDATA, not the spelling the program was
  // started with.
  EXPECT_EQ(reg.calls(), std::vector<Args>{addArgs(installed)});
}

TEST_F(AutostartCommandLine, FailuresAreLoggedAndExitWithStatusOne) {
  const std::string appData = root.file("AppData");
  auto o = run(TELVO_BINARY, "--install-autostart", std::nullopt);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  // Only the end is compared, because the log line has other text in front of the message.
  EXPECT_TRUE(o.err.ends_with(" LOCALAPPDATA is not available\n")) << o.err;

  // Both the status and the text given here must come back in the logged message.
  reg.failWith(2, "ERROR: Access is denied.\n");
  o = run(TELVO_BINARY, "--remove-autostart", appData);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.ends_with(" reg delete failed: exit status 2: ERROR: Access is denied.\n"))
      << o.err;
}

TEST_F(AutostartCommandLine, ARunningInstalledCopyCannotBeOverwritten) {
  const std::string appData = root.file("AppData");
  const std::string installed = appData + "/TELVO Companion/TELVOCompanion.exe";
  // Everything below needs the installed copy, so a failure here ends the test.
  ASSERT_EQ(run(TELVO_BINARY, "--install-autostart", appData).status, 0);

  fs::create_directories(root.file("home/.telvo-companion"));
  // Port 0 lets the system pick a free port, so the service cannot clash with one already in use.
  testing::writeFile(root.file("home/.telvo-companion/config.json"), R"({"listen":"127.0.0.1:0"})");
  testing::ChildProcess service(installed, {"--background"}, env(appData));
  // Once this line appears the copy is certainly executing, and Linux then refuses to open its
  // file for writing with "Text file busy".
  ASSERT_TRUE(service.waitForStderr("Dashboard:", std::chrono::seconds(20)))
      << service.stderrText();

  auto o = run(TELVO_BINARY, "--install-autostart", appData);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("open " + installed + ": Text file busy"), std::string::npos) << o.err;
  EXPECT_EQ(reg.calls().size(), 1u);  // the value is written only after a good copy

  // The service must end on SIGTERM with status 0, not be killed by the signal.
  service.signal(SIGTERM);
  EXPECT_EQ(service.wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace telvo
