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

#include "platform/child_stdio_windows.hpp"
#include "platform/desktop.hpp"
#include "platform/scoped_handle_windows.hpp"
#include "platform/utf16.hpp"

namespace {

using telvo::platform::kShutdownWindowClass;
using telvo::platform::LocalMemory;
using telvo::platform::ScopedHandle;

PROCESS_INFORMATION child{};

void say(HANDLE out, const std::wstring& text) {
  DWORD mode = 0, n = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    return;
  }
  const std::string utf8 = telvo::platform::narrow(text);
  WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &n, nullptr);
}

// Copies what the .exe writes (UTF-8) to this program's handle: a console gets it as text
// (whatever its code page), a file or pipe the bytes unchanged.
void relay(ScopedHandle from, HANDLE to) {
  DWORD mode = 0;
  const bool console = GetConsoleMode(to, &mode);
  std::string pending;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(from.get(), buf, sizeof buf, &n, nullptr) || n == 0) break;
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
    const std::wstring text = telvo::platform::widen(std::string_view(pending.data(), whole));
    WriteConsoleW(to, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    pending.erase(0, whole);
  }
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

  ScopedHandle outRead, outWrite, errRead, errWrite;
  if (!telvo::platform::pipeFromChild(outRead, outWrite) ||
      !telvo::platform::pipeFromChild(errRead, errWrite))
    return 1;
  ScopedHandle nul = telvo::platform::nulForChild();

  std::wstring line = L"\"" + program + L"\"" + argumentsOf(GetCommandLineW());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.get();
  si.hStdOutput = outWrite.get();
  si.hStdError = errWrite.get();
  SetConsoleCtrlHandler(consoleEvent, TRUE);
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &si, &child)) {
    const DWORD code = GetLastError();
    LocalMemory<wchar_t*> text;
    FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(text.put()), 0, nullptr);
    say(err, L"telvo-companion: cannot start " + program + L": " +
                 (text ? std::wstring(text.get()) : L"error " + std::to_wstring(code)) + L"\r\n");
    return 1;
  }
  // The .exe has its own copies: each pipe ends when the .exe and its children are done.
  outWrite.reset();
  errWrite.reset();
  nul.reset();
  const ScopedHandle childThread(child.hThread);  // of no use here

  std::thread outRelay(relay, std::move(outRead), out);
  std::thread errRelay(relay, std::move(errRead), err);
  WaitForSingleObject(child.hProcess, INFINITE);
  // Whatever the .exe wrote before it ended is still in the pipes: drain them first.
  outRelay.join();
  errRelay.join();
  DWORD status = 1;
  GetExitCodeProcess(child.hProcess, &status);
  return static_cast<int>(status);
}
