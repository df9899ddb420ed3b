#include "autostart/autostart.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "base/text.hpp"
#include "core/log.hpp"
#include "core/log_text.hpp"
#include "core/utf8_path.hpp"
#include "platform/desktop.hpp"
#include "platform/platform.hpp"

namespace telvo::autostart {

namespace {

constexpr unsigned kOwnerOnly = 0700;
// How long a running installed copy gets to quit before its file is replaced.
constexpr std::chrono::seconds kQuitWait{5};

base::Error regFailure(std::string_view what, const platform::ProcessOutcome& outcome) {
  return base::Error(fmt::format("reg {} failed: {}: {}", what, outcome.error->message,
                                 base::trimSpace(outcome.output)));
}

// The installed copy that was asked to quit, started again as the sign-in would start it.
void startInstalled(const std::string& installed) {
  if (auto err = platform::startProcess(installed, {"--background"}))
    core::logLine(err->message);
  else
    core::logLine(core::logtext::restartedInstalled(installed));
}

}  // namespace

std::string cleanFilePath(std::string_view path) {
  std::filesystem::path p = core::pathFromUTF8(path).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  std::string out = core::pathToUTF8(p);
  return out.empty() ? "." : out;
}

bool samePath(std::string_view a, std::string_view b) {
  return base::equalFold(cleanFilePath(a), cleanFilePath(b));
}

base::MaybeError windowsInstalledPath(std::string& out) {
  const std::string base = platform::getEnv("LOCALAPPDATA").value_or("");
  if (base.empty()) return base::Error("LOCALAPPDATA is not available");
  const char sep = platform::pathSeparator();
  out = cleanFilePath(base + sep + std::string(kInstallFolder) + sep + std::string(kInstallFile));
  return std::nullopt;
}

base::MaybeError copyFile(const std::string& source, const std::string& destination) {
  platform::File in;
  if (auto err = platform::File::openRead(source, in)) return err;
  const std::string folder = core::pathToUTF8(core::pathFromUTF8(destination).parent_path());
  if (auto err = platform::makeDirectories(folder, kOwnerOnly)) return err;
  platform::File out;
  if (auto err = platform::File::openWriteTruncate(destination, kOwnerOnly, out)) return err;
  base::MaybeError copyErr = out.copyFrom(in);
  base::MaybeError closeErr = out.close();
  (void)in.close();  // nothing of the source is lost when closing it fails
  if (copyErr) return copyErr;
  return closeErr;
}

base::MaybeError installWindowsAutostart() {
  std::string running;
  if (auto err = platform::executablePath(running)) return err;
  std::string installed;
  if (auto err = windowsInstalledPath(installed)) return err;
  bool restart = false;
  if (!samePath(running, installed)) {
    // An installed copy that runs holds its file open: it quits, and comes back below.
    restart = platform::askRunningCopiesToQuit(installed, kQuitWait) > 0;
    if (auto err = copyFile(running, installed)) {
      if (restart) startInstalled(installed);
      return err;
    }
  }
  const std::string data = fmt::format("\"{}\" --background", installed);
  auto outcome =
      platform::runProcess("reg", {"add", std::string(kRunKey), "/v", std::string(kRunValueName),
                                   "/t", "REG_SZ", "/d", data, "/f"});
  if (restart) startInstalled(installed);
  if (outcome.error) return regFailure("add", outcome);
  return std::nullopt;
}

bool windowsAutostartRegistered() {
  // reg names the key with its hive; the registry call takes it below HKEY_CURRENT_USER.
  constexpr std::string_view hive = "HKCU\\";
  return platform::userRegistryText(std::string(kRunKey.substr(hive.size())),
                                    std::string(kRunValueName))
      .has_value();
}

base::MaybeError removeWindowsAutostart() {
  auto outcome = platform::runProcess(
      "reg", {"delete", std::string(kRunKey), "/v", std::string(kRunValueName), "/f"});
  if (!outcome.error) return std::nullopt;
  const std::string lower = base::toLower(outcome.output);
  if (lower.find("unable to find") != std::string::npos ||
      lower.find("not found") != std::string::npos)
    return std::nullopt;
  return regFailure("delete", outcome);
}

}  // namespace telvo::autostart
