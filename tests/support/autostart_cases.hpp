#pragma once
// What the auto-start tests expect the fake `reg` to be called with and to keep.
#include <string>
#include <vector>

namespace telvo::testing::autostart_cases {

using Args = std::vector<std::string>;

inline const std::string kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

inline Args addArgs(const std::string& installed) {
  return {"add", kRunKey,  "/v", "TELVOCompanion",
          "/t",  "REG_SZ", "/d", "\"" + installed + "\" --background",
          "/f"};
}
inline const Args kDeleteArgs = {"delete", kRunKey, "/v", "TELVOCompanion", "/f"};

inline std::string registryLine(const std::string& installed) {
  return kRunKey + "\\TELVOCompanion\tREG_SZ\t\"" + installed + "\" --background\n";
}

}  // namespace telvo::testing::autostart_cases
