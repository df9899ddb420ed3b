// Looks at the running companions of this Windows session from outside, as Explorer, an
// installer or the icon's menu would reach them: through their hidden window and their
// notification-area icon. For the desktop run under Wine (tests/windows/desktop.py).
// Usage: window_probe COMMAND [ARG]
//   title           prints each companion window's title (the tooltip's words), one a line
//   icon            prints "registered" for each companion whose icon the notification area
//                   knows (a change of nothing to it succeeds), else "absent"
//   forget-icon     removes each companion's icon, as an Explorer that restarts forgets it
//   taskbar-created broadcasts TaskbarCreated, as a restarted Explorer does
//   command ID      sends WM_COMMAND ID to each companion window, as its menu does
//   shown           prints the title of each visible top-level window, one a line
// Exits 3 when no companion window was found.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace {

std::vector<HWND> companions() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        wchar_t name[64];
        if (GetClassNameW(hwnd, name, 64) &&
            wcscmp(name, telvo::platform::kShutdownWindowClass) == 0)
          reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

NOTIFYICONDATAW iconOf(HWND hwnd) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = 1;
  return nid;
}

void printUTF8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  std::printf("%s\n", out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  if (command == "taskbar-created") {
    SendNotifyMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    return 0;
  }
  if (command == "shown") {
    EnumWindows(
        [](HWND hwnd, LPARAM) -> BOOL {
          wchar_t title[256];
          const int n = IsWindowVisible(hwnd) ? GetWindowTextW(hwnd, title, 256) : 0;
          if (n > 0) printUTF8(std::wstring(title, n));
          return TRUE;
        },
        0);
    return 0;
  }
  const auto windows = companions();
  if (windows.empty()) return 3;
  for (HWND hwnd : windows) {
    if (command == "title") {
      wchar_t title[256];
      const int n = GetWindowTextW(hwnd, title, 256);
      printUTF8(std::wstring(title, n > 0 ? n : 0));
    } else if (command == "icon") {
      NOTIFYICONDATAW nid = iconOf(hwnd);
      std::printf("%s\n", Shell_NotifyIconW(NIM_MODIFY, &nid) ? "registered" : "absent");
    } else if (command == "forget-icon") {
      NOTIFYICONDATAW nid = iconOf(hwnd);
      Shell_NotifyIconW(NIM_DELETE, &nid);
    } else if (command == "command" && argc > 2) {
      PostMessageW(hwnd, WM_COMMAND, static_cast<WPARAM>(std::atoi(argv[2])), 0);
    } else {
      return 2;
    }
  }
  return 0;
}
