// A stand-in for Windows' rundll32.exe, run by tests in place of the system's: it records the
// address it was asked to open in the file "opened" of the folder above its own, written
// whole before it appears.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const fs::path dir = fs::path(self).parent_path().parent_path();
  if (argc != 3 || std::wstring(argv[1]) != L"url.dll,FileProtocolHandler") return 2;
  const std::wstring url = argv[2];
  int n = WideCharToMultiByte(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, url.data(), static_cast<int>(url.size()), text.data(), n, nullptr,
                      nullptr);
  {
    std::ofstream out(dir / "opened.tmp", std::ios::binary | std::ios::trunc);
    out << text;
  }
  fs::rename(dir / "opened.tmp", dir / "opened");
  return 0;
}
