// A stand-in for Windows' reg.exe, run by tests in place of the system's: it keeps the values
// it is given in a file and logs every argument vector, in the folder above its own (the
// same files as the shell script of fake_reg_posix.cpp).
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path dir = fs::path(self).parent_path().parent_path();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
  {
    std::ofstream calls(dir / "calls", std::ios::binary | std::ios::app);
    for (const auto& a : args) calls << a << "\n";
    calls << "--end of call--\n";
  }
  if (fs::exists(dir / "fail-status")) {
    std::cout << slurp(dir / "fail-output") << std::flush;
    return std::stoi(slurp(dir / "fail-status"));
  }
  if (args.size() < 4) {
    std::cout << "ERROR: Invalid syntax.\n";
    return 1;
  }
  const std::string id = args[1] + "\\" + args[3];
  std::vector<std::string> kept;
  bool found = false;
  std::istringstream in(slurp(dir / "registry"));
  for (std::string line; std::getline(in, line);) {
    if (line.substr(0, line.find('\t')) == id) {
      found = true;
    } else {
      kept.push_back(line);
    }
  }
  if (args[0] == "add" && args.size() >= 8) {
    kept.push_back(id + "\t" + args[5] + "\t" + args[7]);
  } else if (args[0] == "delete") {
    if (!found) {
      std::cout << "ERROR: The system was unable to find the specified registry key or value.\n";
      return 1;
    }
  } else {
    std::cout << "ERROR: Invalid syntax.\n";
    return 1;
  }
  {
    std::ofstream out(dir / "registry.new", std::ios::binary | std::ios::trunc);
    for (const auto& line : kept) out << line << "\n";
  }
  fs::rename(dir / "registry.new", dir / "registry");
  std::cout << "The operation completed successfully.\n";
  return 0;
}
