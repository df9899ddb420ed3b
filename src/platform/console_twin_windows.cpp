// telvo-companion.com: the console twin of telvo-companion.exe. cmd.exe and PowerShell run
// a .com before an .exe of the same name, wait for a console program and take its status,
// which they do not for the .exe (a program of the graphical subsystem, so that a
// double-click or the sign-in opens no console window). The twin runs the .exe beside it
// with the same arguments, writes its output into this console, passes Ctrl+C and the
// closing of the console on as the request to quit that the .exe understands, and ends
// with the .exe's status. The program itself is the .exe alone: it is what auto-start
// copies and what the sign-in starts.
// clang-format off
#include <windows.h>
// clang-format on

#include <cwchar>
#include <string>
#include <thread>

namespace {

constexpr const wchar_t* kShutdownWindowClass = L"TELVOCompanionShutdown";

PROCESS_INFORMATION child{};

void say(HANDLE out, const std::wstring& text) {
  DWORD mode = 0, n = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    return;
  }
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes,
                      nullptr, nullptr);
  WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &n, nullptr);
}

// Copies what the .exe writes (UTF-8) to this program's handle: a console gets it as text
// (whatever its code page), a file or pipe the bytes unchanged.
void relay(HANDLE from, HANDLE to) {
  DWORD mode = 0;
  const bool console = GetConsoleMode(to, &mode);
  std::string pending;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(from, buf, sizeof buf, &n, nullptr) || n == 0) break;
    DWORD written = 0;
    if (!console) {
      WriteFile(to, buf, n, &written, nullptr);
      continue;
    }
    pending.append(buf, n);
    // Whole characters only: a UTF-8 sequence may be split between two reads.
    size_t whole = pending.size();
    size_t back = 0;
    while (back < 4 && back < whole &&
           (static_cast<unsigned char>(pending[whole - 1 - back]) & 0xC0) == 0x80)
      ++back;
    if (back < whole) {
      const unsigned char lead = static_cast<unsigned char>(pending[whole - 1 - back]);
      const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (need > back + 1) whole -= back + 1;
    }
    const int units =
        MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(whole), nullptr, 0);
    std::wstring text(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(whole), text.data(), units);
    WriteConsoleW(to, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    pending.erase(0, whole);
  }
  CloseHandle(from);
}

BOOL CALLBACK closeChildWindow(HWND hwnd, LPARAM) {
  wchar_t name[64];
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == child.dwProcessId && GetClassNameW(hwnd, name, 64) &&
      wcscmp(name, kShutdownWindowClass) == 0)
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return TRUE;
}

// The .exe has no console of its own: Ctrl+C and the console's closing reach it as the
// WM_CLOSE that stops it cleanly.
BOOL WINAPI consoleEvent(DWORD event) {
  if (child.hProcess) EnumWindows(closeChildWindow, 0);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The console goes away when this returns: give the .exe its time to stop first.
  if (child.hProcess) WaitForSingleObject(child.hProcess, 4000);
  return TRUE;
}

// The command line after the program's own name, as the system split it: the first token
// ends at the closing quote or at the first blank.
std::wstring argumentsOf(const wchar_t* line) {
  const wchar_t* p = line;
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  return p;
}

bool inheritablePipe(HANDLE& read, HANDLE& write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&read, &write, &sa, 0)) return false;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

int wmain() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);

  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0) return 1;
    if (n < self.size()) {
      self.resize(n);
      break;
    }
    self.resize(self.size() * 2);
  }
  const size_t dot = self.find_last_of(L'.');
  const std::wstring program = (dot == std::wstring::npos ? self : self.substr(0, dot)) + L".exe";

  HANDLE outRead, outWrite, errRead, errWrite;
  if (!inheritablePipe(outRead, outWrite) || !inheritablePipe(errRead, errWrite)) return 1;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);

  std::wstring line = L"\"" + program + L"\"" + argumentsOf(GetCommandLineW());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  SetConsoleCtrlHandler(consoleEvent, TRUE);
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &si, &child)) {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    say(err, L"telvo-companion: cannot start " + program + L": " +
                 (text ? std::wstring(text) : L"error " + std::to_wstring(code)) + L"\r\n");
    if (text) LocalFree(text);
    return 1;
  }
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  CloseHandle(child.hThread);

  std::thread outRelay(relay, outRead, out);
  std::thread errRelay(relay, errRead, err);
  WaitForSingleObject(child.hProcess, INFINITE);
  // Whatever the .exe wrote before it ended is still in the pipes: drain them first.
  outRelay.join();
  errRelay.join();
  DWORD status = 1;
  GetExitCodeProcess(child.hProcess, &status);
  return static_cast<int>(status);
}
