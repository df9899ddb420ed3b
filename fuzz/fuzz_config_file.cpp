// The configuration file reader: any bytes in the file give a usable configuration, and
// what it loaded survives being written and read again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config.hpp"
#include "core/json_write.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace telvo;

std::string scratchFile(const char* name) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("telvo-fuzz-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return (dir / name).string();
}

void writeFile(const std::string& path, const char* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
}

void checkUsable(const core::Config& cfg, const std::string& file) {
  fuzz::check(!cfg.Listen.empty(), "empty listen address", file);
  fuzz::check(!cfg.CadBaseURL.empty(), "empty CAD base URL", file);
  fuzz::check(!cfg.AllowedOrigins.empty(), "no allowed origins", file);
  fuzz::check(cfg.PollIntervalMS >= core::kMinPollIntervalMS, "poll interval below the minimum",
              file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratchFile("config.json");
  writeFile(path, reinterpret_cast<const char*>(data), size);
  const core::Config cfg = core::loadConfig(path);
  const std::string encoded = core::json::encodeIndented(cfg);
  checkUsable(cfg, encoded);

  // The file as it would be saved loads to the same configuration.
  const std::string saved = scratchFile("saved.json");
  writeFile(saved, encoded.data(), encoded.size());
  const std::string reloaded = core::json::encodeIndented(core::loadConfig(saved));
  fuzz::check(reloaded == encoded, "saved configuration does not load back",
              encoded + "\n" + reloaded);
  return 0;
}
