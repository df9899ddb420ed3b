// The hidden top-level window and the notification-area icon that lives on its thread; the
// other copies of the program; the per-user registry.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <windowsx.h>
// clang-format on

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/platform.hpp"
#include "platform/scoped_handle_windows.hpp"
#include "platform/tray_text_windows.hpp"
#include "platform/utf16.hpp"
#include "platform/windows_error.hpp"

namespace telvo::platform {

namespace {

constexpr UINT kTrayCallback = WM_APP + 1;
constexpr UINT kShowIcon = WM_APP + 2;
constexpr UINT kApplyTooltip = WM_APP + 3;
constexpr UINT kShowNotification = WM_APP + 4;
constexpr UINT kRemoveIcon = WM_APP + 5;
constexpr UINT kIconID = 1;

std::atomic<bool> shutdownFired{false};
std::function<void(StopCause)> onShutdown;

void fireShutdown(StopCause cause) {
  if (!shutdownFired.exchange(true)) onShutdown(cause);
}

// What other threads hand to the window's thread; the fields the window's thread alone
// uses follow.
struct Shell {
  std::atomic<HWND> hwnd{nullptr};
  std::mutex mu;
  TrayMenu menu;
  std::wstring tooltip = L"TELVO Companion";
  std::wstring infoTitle, infoText;
  bool notificationOpen = false;
  std::condition_variable notificationDone;

  // The window's thread only.
  UINT taskbarCreated = 0;
  bool wanted = false;  // asked for: comes back when Explorer restarts
  bool added = false;
  HICON icon = nullptr;
};
Shell shell;

NOTIFYICONDATAW iconData(HWND hwnd) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = kIconID;
  return nid;
}

void endNotification() {
  {
    std::lock_guard lock(shell.mu);
    shell.notificationOpen = false;
  }
  shell.notificationDone.notify_all();
}

bool addIcon(HWND hwnd) {
  if (!shell.icon) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    shell.icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (!shell.icon) shell.icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  }
  NOTIFYICONDATAW nid = iconData(hwnd);
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  nid.uCallbackMessage = kTrayCallback;
  nid.hIcon = shell.icon;
  {
    std::lock_guard lock(shell.mu);
    fitNotifyText(shell.tooltip, nid.szTip);
  }
  // Without a desktop (no notification area) this fails; the service runs on.
  shell.added = Shell_NotifyIconW(NIM_ADD, &nid);
  if (shell.added) {
    nid.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &nid);
  }
  return shell.added;
}

void applyTooltip(HWND hwnd) {
  std::wstring tip;
  {
    std::lock_guard lock(shell.mu);
    tip = shell.tooltip;
  }
  SetWindowTextW(hwnd, tip.c_str());
  if (!shell.added) return;
  NOTIFYICONDATAW nid = iconData(hwnd);
  nid.uFlags = NIF_TIP | NIF_SHOWTIP;
  fitNotifyText(tip, nid.szTip);
  Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void showNotification(HWND hwnd) {
  NOTIFYICONDATAW nid = iconData(hwnd);
  nid.uFlags = NIF_INFO;
  nid.dwInfoFlags = NIIF_WARNING;
  {
    std::lock_guard lock(shell.mu);
    fitNotifyText(shell.infoTitle, nid.szInfoTitle);
    fitNotifyText(shell.infoText, nid.szInfo);
  }
  if (!shell.added || !Shell_NotifyIconW(NIM_MODIFY, &nid)) endNotification();
}

// A copy of the menu's callbacks, so that none runs under the lock.
TrayMenu currentMenu() {
  std::lock_guard lock(shell.mu);
  return shell.menu;
}

void showMenu(HWND hwnd, POINT at) {
  const TrayMenu menu = currentMenu();
  const bool checked = menu.autostartChecked && menu.autostartChecked();
  const ScopedMenu popup(CreatePopupMenu());
  if (!popup) return;
  const HMENU m = popup.get();
  AppendMenuW(m, MF_STRING, kTrayOpenDashboard, L"Open dashboard");
  AppendMenuW(m, MF_STRING | (checked ? MF_CHECKED : MF_UNCHECKED), kTrayToggleAutostart,
              L"Start when I sign in to Windows");
  AppendMenuW(m, MF_STRING, kTrayOpenLogFolder, L"Open log folder");
  AppendMenuW(m, MF_STRING, kTrayAddStreamDeckKeys, L"Add TELVO keys to Stream Deck");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING | MF_GRAYED, kTrayVersion, widen(menu.versionLine).c_str());
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING, kTrayQuit, L"Quit");
  SetMenuDefaultItem(m, kTrayOpenDashboard, FALSE);
  // The menu closes when the user clicks elsewhere only if its window is in front.
  SetForegroundWindow(hwnd);
  // The chosen item comes back as WM_COMMAND, like any other sender's.
  TrackPopupMenuEx(m, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, hwnd, nullptr);
  PostMessageW(hwnd, WM_NULL, 0, 0);
}

void runCommand(unsigned id) {
  const TrayMenu menu = currentMenu();
  switch (id) {
    case kTrayOpenDashboard:
      if (menu.openDashboard) menu.openDashboard();
      break;
    case kTrayToggleAutostart:
      if (menu.toggleAutostart) menu.toggleAutostart();
      break;
    case kTrayOpenLogFolder:
      if (menu.openLogFolder) menu.openLogFolder();
      break;
    case kTrayAddStreamDeckKeys:
      if (menu.addStreamDeckKeys) menu.addStreamDeckKeys();
      break;
    case kTrayQuit:
      fireShutdown(StopCause::TrayQuit);
      break;
    default:
      break;
  }
}

void onTrayEvent(HWND hwnd, WPARAM wparam, LPARAM lparam) {
  // NOTIFYICON_VERSION_4: the event in the low word of lparam, the point in wparam.
  switch (LOWORD(lparam)) {
    case NIN_SELECT:
    case NIN_KEYSELECT:
      runCommand(kTrayOpenDashboard);
      break;
    case WM_CONTEXTMENU:
      // Only here: the right button's own messages come before it, and acting on both
      // would open two menus.
      showMenu(hwnd, POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
      break;
    case NIN_BALLOONTIMEOUT:
    case NIN_BALLOONHIDE:
    case NIN_BALLOONUSERCLICK:
      endNotification();
      break;
    default:
      break;
  }
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == shell.taskbarCreated && msg != 0) {
    // Explorer started again: its notification area has forgotten the icon.
    if (shell.wanted) addIcon(hwnd);
    return 0;
  }
  switch (msg) {
    case kShowIcon:
      shell.wanted = true;
      return addIcon(hwnd) ? 1 : 0;
    case kApplyTooltip:
      applyTooltip(hwnd);
      return 0;
    case kRemoveIcon:
      shell.wanted = false;
      if (shell.added) {
        NOTIFYICONDATAW nid = iconData(hwnd);
        Shell_NotifyIconW(NIM_DELETE, &nid);
        shell.added = false;
      }
      return 0;
    case kShowNotification:
      showNotification(hwnd);
      return 0;
    case kTrayCallback:
      onTrayEvent(hwnd, wparam, lparam);
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == 0) runCommand(LOWORD(wparam));
      return 0;
    case WM_CLOSE:
      fireShutdown(StopCause::WindowClose);
      return 0;
    case WM_QUERYENDSESSION:
      fireShutdown(StopCause::SessionEnd);
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) {
        fireShutdown(StopCause::SessionEnd);
        // The session ends once this returns: the service exits on its own first.
        Sleep(INFINITE);
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

// A hidden top-level window: it receives WM_CLOSE from taskkill and the end-of-session
// messages, which a message-only window never gets; the icon's messages come to it too.
void runWindow(std::promise<void>& made) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kShutdownWindowClass;
  RegisterClassW(&wc);
  shell.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"TELVO Companion", WS_OVERLAPPED, 0, 0, 0, 0,
                              nullptr, nullptr, instance, nullptr);
  shell.hwnd = hwnd;
  made.set_value();
  if (!hwnd) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

BOOL WINAPI consoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      fireShutdown(StopCause::Interrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      fireShutdown(StopCause::ConsoleClosed);
      break;
    default:
      fireShutdown(StopCause::SessionEnd);
      break;
  }
  // For closing, sign-out and shutdown events the system ends the process when the handler
  // returns: wait here for the service's own exit, with status 0.
  Sleep(INFINITE);
  return TRUE;
}

// The file's identity on its volume; false when it cannot be opened.
bool fileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& out) {
  const ScopedHandle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return false;
  return GetFileInformationByHandle(h.get(), &out);
}

// The same file, however its path is written (letter case, short names, another drive
// mapping); by the names alone when the files cannot be opened.
bool sameFile(const std::wstring& a, const std::wstring& b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  if (fileIdentity(a, x) && fileIdentity(b, y))
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::wstring fullPath(const std::wstring& path) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) return path;
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n);
  }
}

std::wstring processImage(HANDLE process) {
  std::wstring out(32768, L'\0');
  DWORD n = static_cast<DWORD>(out.size());
  if (!QueryFullProcessImageNameW(process, 0, out.data(), &n)) return {};
  out.resize(n);
  return out;
}

struct CopySearch {
  DWORD self = 0;
  DWORD session = 0;
  std::optional<std::wstring> program;
  std::vector<std::pair<HWND, ScopedHandle>> found;
};

BOOL CALLBACK visitWindow(HWND hwnd, LPARAM param) {
  auto& search = *reinterpret_cast<CopySearch*>(param);
  wchar_t name[64];
  if (GetClassNameW(hwnd, name, 64) == 0 || wcscmp(name, kShutdownWindowClass) != 0) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  DWORD session = 0;
  if (pid == 0 || pid == search.self || !ProcessIdToSessionId(pid, &session) ||
      session != search.session)
    return TRUE;
  ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!process) return TRUE;
  if (search.program && !sameFile(fullPath(processImage(process.get())), *search.program))
    return TRUE;
  search.found.emplace_back(hwnd, std::move(process));
  return TRUE;
}

}  // namespace

std::wstring fitText(std::wstring_view text, size_t capacity) {
  if (capacity == 0) return {};
  if (text.size() < capacity) return std::wstring(text);
  if (capacity < 2) return {};
  size_t keep = capacity - 2;  // room for the ellipsis and the terminating zero
  if (keep > 0 && IS_HIGH_SURROGATE(text[keep - 1])) --keep;
  return std::wstring(text.substr(0, keep)) + L'\u2026';
}

void watchTerminationSignals(std::function<void(StopCause)> onFirst) {
  onShutdown = std::move(onFirst);
  SetConsoleCtrlHandler(consoleEvent, TRUE);
  std::promise<void> made;
  auto done = made.get_future();
  std::thread([made = std::move(made)]() mutable { runWindow(made); }).detach();
  done.wait();
}

bool desktopProgram() {
  return true;
}

void removeTrayIcon() {
  // Bounded: a window thread that no longer answers must not hold up the exit.
  const HWND hwnd = shell.hwnd;
  DWORD_PTR ignored = 0;
  if (!hwnd || SendMessageTimeoutW(hwnd, kRemoveIcon, 0, 0, SMTO_BLOCK, 300, &ignored)) return;
  // The window's thread waits for the end of the session: the icon goes from here.
  NOTIFYICONDATAW nid = iconData(hwnd);
  Shell_NotifyIconW(NIM_DELETE, &nid);
}

bool showTrayIcon(TrayMenu menu, const std::string& tooltip) {
  const HWND hwnd = shell.hwnd;
  if (!hwnd) return false;
  {
    std::lock_guard lock(shell.mu);
    shell.menu = std::move(menu);
    shell.tooltip = widen(tooltip);
  }
  SetWindowTextW(hwnd, widen(tooltip).c_str());
  return SendMessageW(hwnd, kShowIcon, 0, 0) != 0;
}

void setTrayTooltip(const std::string& text) {
  const HWND hwnd = shell.hwnd;
  if (!hwnd) return;
  {
    std::lock_guard lock(shell.mu);
    shell.tooltip = widen(text);
  }
  PostMessageW(hwnd, kApplyTooltip, 0, 0);
}

void trayNotify(const std::string& title, const std::string& text,
                std::chrono::milliseconds limit) {
  const HWND hwnd = shell.hwnd;
  if (!hwnd) return;
  std::unique_lock lock(shell.mu);
  shell.infoTitle = widen(title);
  shell.infoText = widen(text);
  shell.notificationOpen = true;
  PostMessageW(hwnd, kShowNotification, 0, 0);
  shell.notificationDone.wait_for(lock, limit, [] { return !shell.notificationOpen; });
}

int askRunningCopiesToQuit(const std::optional<std::string>& programPath,
                           std::chrono::milliseconds wait) {
  CopySearch search;
  search.self = GetCurrentProcessId();
  if (!ProcessIdToSessionId(search.self, &search.session)) return 0;
  if (programPath) search.program = fullPath(widen(*programPath));
  EnumWindows(visitWindow, reinterpret_cast<LPARAM>(&search));
  for (const auto& [hwnd, process] : search.found) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (auto& [hwnd, process] : search.found) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    WaitForSingleObject(process.get(), static_cast<DWORD>(std::max<int64_t>(left.count(), 0)));
    process.reset();
  }
  return static_cast<int>(search.found.size());
}

std::optional<std::string> userRegistryText(const std::string& key, const std::string& name) {
  const std::wstring wkey = widen(key), wname = widen(name);
  DWORD bytes = 0;
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  if (RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), wname.c_str(), flags, nullptr, nullptr,
                   &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), wname.c_str(), flags, nullptr, value.data(),
                   &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  return narrow(value);
}

base::MaybeError openFolder(const std::string& path) {
  // Explorer from the Windows folder, by its full path like every system program we start.
  wchar_t folder[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return base::Error("GetWindowsDirectory: " + systemMessage(GetLastError()));
  return startProcess(narrow(std::wstring(folder, n) + L"\\explorer.exe"), {path});
}

}  // namespace telvo::platform
