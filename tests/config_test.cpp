/*
 * Exercises loading, saving and locating the configuration against real files in temporary
 * directories. Load cases mostly go through loadText, which writes raw JSON and hands the path to
 * loadConfig. Save cases call saveConfig and then judge what is on disk: the bytes, the permission
 * bits and what loadConfig reads back. A save goes by way of a temporary named after the target
 * plus ".tmp", and the tests rely on that name both to see that it is gone and to plant leftovers
 * there. Checks of modes and links drop out where the system has neither, so a run there proves
 * less.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/config.hpp"
#include "platform/platform.hpp"
#include "support/app_fixture.hpp"
#include "support/system.hpp"

namespace telvo::core {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Owner-only permission bits where files have them; on Windows the profile folder's access
// rules apply instead.
void expectMode(const std::string& path, unsigned mode) {
  // Without permission bits there is nothing to compare, so the check passes silently.
  if (!testing::systemHasPermissionBits()) return;
  EXPECT_EQ(testing::permissionBits(path), mode) << path;
}

// Plants a link; false where the system makes none: Windows needs a privilege for links and
// Wine makes none at all, so the link cases are left out there.
bool plantLink(const std::string& target, const std::string& link) {
  std::error_code ec;
  // The error_code overload does not throw, so a refusal reaches the caller as false and the case
  // can be skipped.
  std::filesystem::create_symlink(target, link, ec);
#ifndef _WIN32
  // Elsewhere links are expected to work, so a failure here is recorded as a test failure instead
  // of quietly skipping the link cases.
  EXPECT_FALSE(ec) << link << ": " << ec.message();
#endif
  return !ec;
}

// Each call overwrites the same config.json, so one directory serves a whole series of texts.
Config loadText(const TempDir& dir, const std::string& text) {
  writeFile(dir.file("config.json"), text);
  return loadConfig(dir.file("config.json"));
}

TEST(LoadConfig, MissingFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  // The parent directory is missing too, so a load that prepared the folder for a later save would
  // be caught below.
  Config cfg = loadConfig(dir.file("absent/config.json"));
  EXPECT_EQ(cfg.Listen, "127.0.0.1:17891");
  EXPECT_EQ(cfg.PollIntervalMS, 1500);
  EXPECT_EQ(cfg.AllowedOrigins, std::vector<std::string>{"https://cad.telvo.example"});
  EXPECT_FALSE(std::filesystem::exists(dir.file("absent")));
  // A directory in place of the file reads as absent.
  EXPECT_EQ(loadConfig(dir.path().string()).Listen, "127.0.0.1:17891");
}

TEST(LoadConfig, Corrections) {
  TempDir dir;
  // An interval under 500 falls back to the default and is not raised to the minimum: 499 becomes
  // 1500, while 500 is kept.
  struct Case {
    std::string text;
    int64_t poll;
  } polls[] = {{"{\"pollIntervalMs\":499}", 1500}, {"{\"pollIntervalMs\":500}", 500},
               {"{\"pollIntervalMs\":0}", 1500},   {"{\"pollIntervalMs\":-7}", 1500},
               {"{}", 1500}};
  for (const auto& c : polls) EXPECT_EQ(loadText(dir, c.text).PollIntervalMS, c.poll) << c.text;

  // Empty strings and an empty list count as unset, so each gets its default back; for the list
  // that is one origin.
  Config cfg = loadText(dir, "{\"listen\":\"\",\"cadBaseUrl\":\"\",\"allowedOrigins\":[]}");
  EXPECT_EQ(cfg.Listen, "127.0.0.1:17891");
  EXPECT_EQ(cfg.CadBaseURL, "https://cad.telvo.example");
  EXPECT_EQ(cfg.AllowedOrigins.size(), 1u);

  // Loading validates nothing else.
  cfg = loadText(dir, "{\"Listen\":\"127.0.0.1:1\",\"cadBaseUrl\":\"not a url\",\"allowedOrigins\":[\"*\"]}");
  // The key is spelt "Listen" here and "listen" above, yet both set the field: the capital does
  // not matter.
  EXPECT_EQ(cfg.Listen, "127.0.0.1:1");
  EXPECT_EQ(cfg.CadBaseURL, "not a url");
  EXPECT_EQ(cfg.AllowedOrigins, std::vector<std::string>{"*"});
}

TEST(LoadConfig, MalformedFileGivesFreshDefaultsAndIsKept) {
  TempDir dir;
  // In turn: a string where a number belongs, a missing closing brace, and a byte order mark
  // before valid JSON. The first two hold a usable listen value, so the default port below shows
  // that nothing read before the error is kept.
  for (std::string text : {"{\"listen\":\"127.0.0.1:9\",\"pollIntervalMs\":\"900\"}",
                           "{\"listen\":\"127.0.0.1:9\"", "\xEF\xBB\xBF{}"}) {
    Config cfg = loadText(dir, text);
    EXPECT_EQ(cfg.Listen, "127.0.0.1:17891") << text;
    // The user's text must survive byte for byte, so that a typing mistake can still be mended by
    // hand.
    EXPECT_EQ(readFile(dir.file("config.json")), text);
  }
}

TEST(SaveConfig, WritesIndentedFileWithOwnerOnlyModesAndNoTemporary) {
  TempDir dir;
  // Neither directory in this path exists yet, so the save has to create both.
  const std::string path = dir.file("home/.telvo-companion/config.json");
  Config cfg;
  cfg.SelectedUnitID = "u<1>";
  // The result holds an error or nothing, so false means success.
  ASSERT_FALSE(saveConfig(path, cfg));
  std::string text = readFile(path);
  // These 32 characters are the brace, a newline, two spaces of indent and the whole first member
  // with its comma, which pins both the layout and the place of listen.
  EXPECT_EQ(text.substr(0, 32), "{\n  \"listen\": \"127.0.0.1:17891\",");
  EXPECT_NE(text.find("\"selectedUnitId\": \"u\\u003c1\\u003e\""), std::string::npos);
  // The file ends at the brace, without a final newline.
  EXPECT_EQ(text.back(), '}');
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  expectMode(path, 0600);
  expectMode(dir.file("home/.telvo-companion"), 0700);

  Config back = loadConfig(path);
  EXPECT_EQ(back.SelectedUnitID, "u<1>");
  // An empty id is left out of the file altogether, not written as "". This second save also
  // replaces an existing file, which the first did not.
  cfg.SelectedUnitID.clear();
  ASSERT_FALSE(saveConfig(path, cfg));
  EXPECT_EQ(readFile(path).find("selectedUnitId"), std::string::npos);
}

TEST(SaveConfig, AHomeWithAnAccentedNameReadsBackWhatWasSaved) {
  // Paths are UTF-8 throughout; on Windows the file calls take them as UTF-16.
  TempDir dir;
  // The escapes are the UTF-8 bytes of a two-byte and a three-byte character, so the path does not
  // depend on how the source file is encoded. The space is part of the test as well.
  const std::string path = dir.file("J\xc3\xbcrgen \xe5\xbc\xa0/.telvo-companion/config.json");
  Config cfg;
  cfg.SelectedUnitID = "u-7";
  ASSERT_FALSE(saveConfig(path, cfg));
  EXPECT_EQ(loadConfig(path).SelectedUnitID, "u-7");
}

TEST(SaveConfig, FailureIsReportedAndLeavesTheOldFile) {
  TempDir dir;
  // A regular file stands where the save needs a directory, so the parent cannot be created, and
  // the error has to name the path involved.
  writeFile(dir.file("blocker"), "x");
  auto err = saveConfig(dir.file("blocker/config.json"), Config{});
  ASSERT_TRUE(err);
  EXPECT_NE(err->message.find("blocker"), std::string::npos);

  // A failed rename keeps the old file.
  const std::string path = dir.file("config.json");
  std::filesystem::create_directory(path);  // a directory cannot be replaced by a file
  EXPECT_TRUE(saveConfig(path, Config{}));
  // The directory plays the part of the old file: a save that deleted the target before renaming
  // would have lost it.
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// Whatever a previous run or another account left under the temporary name, the save
// writes a new owner-only file and never writes through a link.
TEST(SaveConfig, LeftoverTemporaryIsNeverReused) {
  struct Case {
    const char* name;
    // A plain function pointer: the lambdas capture nothing and get all they need as arguments.
    // False means the leftover could not be made and the case is skipped.
    bool (*plant)(const TempDir& dir, const std::string& tmp);
    bool victimExists;  // afterwards, holding only what was planted
  } cases[] = {
      {"link to another file",
       [](const TempDir& dir, const std::string& tmp) {
         writeFile(dir.file("victim"), "precious");
         return plantLink(dir.file("victim"), tmp);
       },
       true},
      {"link to a missing file",
       [](const TempDir& dir, const std::string& tmp) {
         // The victim is not created, so the link dangles. A save that opened the temporary
         // through it would bring the victim into being.
         return plantLink(dir.file("victim"), tmp);
       },
       false},
      {"file of mode 666",
       [](const TempDir&, const std::string& tmp) {
         writeFile(tmp, "stale");
         // The mode is set explicitly because the umask usually strips write bits from a new file.
         // Had the save reused this file, the loose mode would travel with the rename and fail the
         // 0600 check.
         std::filesystem::permissions(tmp, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::group_write |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_write);
         return true;
       },
       false},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps the victim of the first from being mistaken for one
    // created in the second.
    TempDir dir;
    const std::string path = dir.file("config.json");
    const std::string tmp = path + ".tmp";
    writeFile(path, "{}");
    if (!c.plant(dir, tmp)) continue;
    Config cfg;
    cfg.SelectedUnitID = "u7";
    ASSERT_FALSE(saveConfig(path, cfg)) << c.name;

    // symlink_status looks at the entry itself. With a status that follows links, a planted link
    // renamed onto config.json would pass as a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << c.name;
    expectMode(path, 0600);
    EXPECT_EQ(loadConfig(path).SelectedUnitID, "u7") << c.name;
    // Following the link here would report a dangling one as absent and hide a leftover.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp))) << c.name;
    // The link's target is untouched, or still absent.
    ASSERT_EQ(std::filesystem::exists(dir.file("victim")), c.victimExists) << c.name;
    if (c.victimExists) {
      EXPECT_EQ(readFile(dir.file("victim")), "precious") << c.name;
    }
  }
}

TEST(ConfigFilePath, FollowsHome) {
  const std::string sep(1, platform::pathSeparator());
  {
    // The block ends this override before the next one starts. The home value keeps its slashes as
    // given; the platform's separator is used just for the parts appended to it.
    testing::ScopedEnv home(testing::homeVariable(), "/home/someone");
    EXPECT_EQ(configFilePath(), "/home/someone" + sep + ".telvo-companion" + sep + "config.json");
  }
  testing::ScopedEnv home(testing::homeVariable(), "");
  // With an empty home the result is a bare file name, relative to the working directory.
  EXPECT_EQ(configFilePath(), "telvo-companion-config.json");
}

}  // namespace
}  // namespace telvo::core
