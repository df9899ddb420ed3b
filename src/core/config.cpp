#include "core/config.hpp"

#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/utf8_path.hpp"
#include "platform/platform.hpp"

namespace telvo::core {

namespace {

// False when the file cannot be read, a folder of that name included.
bool readWholeFile(const std::string& path, std::string& out) {
  platform::File file;
  return !platform::File::openRead(path, file) && !file.readAll(out);
}

}  // namespace

std::string configFilePath() {
  std::string home = platform::homeDirectory();
  if (home.empty()) return "telvo-companion-config.json";
  return pathToUTF8(pathFromUTF8(home) / ".telvo-companion" / "config.json");
}

Config loadConfig(const std::string& path) {
  std::string text;
  if (!readWholeFile(path, text)) return Config{};
  json::Doc doc;
  Config cfg;
  base::MaybeError err = json::parseWhole(text, doc);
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

base::MaybeError saveConfig(const std::string& path, const Config& config) {
  const std::string dir = pathToUTF8(pathFromUTF8(path).parent_path());
  if (auto err = platform::makeDirectories(dir, 0700)) return err;
  const std::string data = json::encodeIndented(config);
  const std::string tmp = path + ".tmp";
  // A leftover temporary (another mode, or a link planted to aim the write elsewhere) is
  // removed, never reused: the new one is created exclusively, owner-only.
  if (auto err = platform::removeFile(tmp)) return err;
  platform::File file;
  if (auto err = platform::File::createNew(tmp, 0600, file)) return err;
  if (auto err = file.write(data)) return err;
  // Flushed before the rename so that a crash never leaves an empty config behind.
  if (auto err = file.sync()) return err;
  if (auto err = file.close()) return err;
  return platform::renameFile(tmp, path);
}

}  // namespace telvo::core
