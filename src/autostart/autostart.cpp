#include "autostart/autostart.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "core/text.hpp"
#include "core/utf8_path.hpp"
#include "platform/platform.hpp"

namespace telvo::autostart {

namespace {

constexpr unsigned kOwnerOnly = 0700;

core::Error regFailure(std::string_view what, const platform::ProcessOutcome& outcome) {
  return core::Error(fmt::format("reg {} failed: {}: {}", what, outcome.error->message,
                                 core::trimSpace(outcome.output)));
}

}  // namespace

std::string cleanFilePath(std::string_view path) {
  std::filesystem::path p = core::pathFromUTF8(path).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  std::string out = core::pathToUTF8(p);
  return out.empty() ? "." : out;
}

bool samePath(std::string_view a, std::string_view b) {
  return core::equalFold(cleanFilePath(a), cleanFilePath(b));
}

core::MaybeError windowsInstalledPath(std::string& out) {
  const std::string base = platform::getEnv("LOCALAPPDATA").value_or("");
  if (base.empty()) return core::Error("LOCALAPPDATA is not available");
  const char sep = platform::pathSeparator();
  out = cleanFilePath(base + sep + std::string(kInstallFolder) + sep + std::string(kInstallFile));
  return std::nullopt;
}

core::MaybeError copyFile(const std::string& source, const std::string& destination) {
  platform::File in;
  if (auto err = platform::File::openRead(source, in)) return err;
  const std::string folder = core::pathToUTF8(core::pathFromUTF8(destination).parent_path());
  if (auto err = platform::makeDirectories(folder, kOwnerOnly)) return err;
  platform::File out;
  if (auto err = platform::File::openWriteTruncate(destination, kOwnerOnly, out)) return err;
  core::MaybeError copyErr = out.copyFrom(in);
  core::MaybeError closeErr = out.close();
  (void)in.close();  // nothing of the source is lost when closing it fails
  if (copyErr) return copyErr;
  return closeErr;
}

core::MaybeError installWindowsAutostart() {
  std::string running;
  if (auto err = platform::executablePath(running)) return err;
  std::string installed;
  if (auto err = windowsInstalledPath(installed)) return err;
  if (!samePath(running, installed)) {
    if (auto err = copyFile(running, installed)) return err;
  }
  const std::string data = fmt::format("\"{}\" --background", installed);
  auto outcome =
      platform::runProcess("reg", {"add", std::string(kRunKey), "/v", std::string(kRunValueName),
                                   "/t", "REG_SZ", "/d", data, "/f"});
  if (outcome.error) return regFailure("add", outcome);
  return std::nullopt;
}

core::MaybeError removeWindowsAutostart() {
  auto outcome = platform::runProcess(
      "reg", {"delete", std::string(kRunKey), "/v", std::string(kRunValueName), "/f"});
  if (!outcome.error) return std::nullopt;
  const std::string lower = core::toLower(outcome.output);
  if (lower.find("unable to find") != std::string::npos ||
      lower.find("not found") != std::string::npos)
    return std::nullopt;
  return regFailure("delete", outcome);
}

}  // namespace telvo::autostart
