#include "core/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log.hpp"
#include "platform/platform.hpp"

namespace telvo::core {

namespace {

Error systemError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err));
}

bool readWholeFile(const std::string& path, std::string& out) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = ss.str();
  return true;
}

// Creates the directory and any missing parents with the given mode.
MaybeError makeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return systemError("mkdir", dir, ENOTDIR);
  }
  std::filesystem::path p(dir);
  if (p.has_parent_path() && p.parent_path() != p) {
    if (auto err = makeDirs(p.parent_path().string(), mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return systemError("mkdir", dir, errno);
  return std::nullopt;
}

}  // namespace

std::string configFilePath() {
  std::string home = platform::homeDirectory();
  if (home.empty()) return "telvo-companion-config.json";
  return (std::filesystem::path(home) / ".telvo-companion" / "config.json").string();
}

Config loadConfig(const std::string& path) {
  std::string text;
  if (!readWholeFile(path, text)) return Config{};
  json::Doc doc;
  Config cfg;
  MaybeError err = json::parseWhole(text, doc);
  if (!err) err = json::decode(doc, cfg, json::UnknownKeys::Ignore);
  if (err) {
    logLine("config parse failed, using defaults: " + err->message);
    return Config{};
  }
  const Config defaults;
  if (cfg.Listen.empty()) cfg.Listen = defaults.Listen;
  if (cfg.CadBaseURL.empty()) cfg.CadBaseURL = defaults.CadBaseURL;
  if (cfg.AllowedOrigins.empty()) cfg.AllowedOrigins = defaults.AllowedOrigins;
  cfg.PollIntervalMS = effectivePollInterval(cfg.PollIntervalMS);
  return cfg;
}

MaybeError saveConfig(const std::string& path, const Config& config) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (auto err = makeDirs(dir, 0700)) return err;
  const std::string data = json::encodeIndented(config);
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return systemError("open", tmp, errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return systemError("write", tmp, e);
    }
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename so that a crash never leaves an empty config behind.
  ::fsync(fd);
  if (::close(fd) != 0) return systemError("close", tmp, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return Error("rename " + tmp + " " + path + ": " + std::strerror(errno));
  return std::nullopt;
}

}  // namespace telvo::core
