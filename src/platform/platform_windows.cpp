// The Win32 side of the platform layer. Texts are UTF-8 inside the program and UTF-16 at
// every Windows call.
// clang-format off
// Winsock first: windows.h alone would bring in the old winsock.h.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <ws2tcpip.h>
// clang-format on

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <thread>

#include "platform/child_stdio_windows.hpp"
#include "platform/platform.hpp"
#include "platform/scoped_handle_windows.hpp"
#include "platform/utf16.hpp"
#include "platform/windows_error.hpp"

namespace telvo::platform {

std::string systemMessage(unsigned long code) {
  LocalMemory<wchar_t*> buf;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(buf.put()), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = narrow(std::wstring_view(buf.get(), n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

namespace {

base::Error fileError(const std::string& op, const std::string& path, DWORD code) {
  return base::Error(op + " " + path + ": " + systemMessage(code));
}

HANDLE toHandle(intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

bool isSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Where the system's own programs live; tests point it elsewhere.
std::mutex programFolderMu;
std::wstring programFolderOverride;

std::wstring systemProgramFolder() {
  {
    std::lock_guard lock(programFolderMu);
    if (!programFolderOverride.empty()) return programFolderOverride;
  }
  wchar_t buf[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32";
  return std::wstring(buf, n);
}

// A program is either given by its full path or is one of the system's own, run from the
// system folder: never looked up through the working directory or PATH.
std::wstring programPath(const std::string& program) {
  std::wstring p = widen(program);
  const bool hasFolder = p.find_first_of(L"\\/:") != std::wstring::npos;
  if (hasFolder) return p;
  if (p.size() < 4 || _wcsicmp(p.c_str() + p.size() - 4, L".exe") != 0) p += L".exe";
  return systemProgramFolder() + L"\\" + p;
}

// One argument as the C runtime's command-line parser reads it back: quoted when it is
// empty or holds white space or quotes, backslashes doubled only before a quote.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Starts `program` with no console window; only the handles in `inherit` reach the child.
// `process` is all the caller keeps of it.
base::MaybeError start(const std::string& program, const std::vector<std::string>& args, HANDLE in,
                       HANDLE out, ScopedHandle& process) {
  const std::wstring path = programPath(program);
  std::wstring line;
  appendQuoted(line, path);
  for (const auto& a : args) {
    line += L' ';
    appendQuoted(line, widen(a));
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  HANDLE handles[2] = {in, out};
  std::vector<char> attrStore;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  BOOL inherit = FALSE;
  if (in && out) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in;
    si.StartupInfo.hStdOutput = out;
    si.StartupInfo.hStdError = out;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrStore.resize(size);
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStore.data());
    if (InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size) &&
        UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                  sizeof handles, nullptr, nullptr)) {
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
      si.lpAttributeList = nullptr;
    }
    inherit = TRUE;
  }
  PROCESS_INFORMATION info{};
  const BOOL ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, inherit, flags,
                                 nullptr, nullptr, &si.StartupInfo, &info);
  const DWORD code = GetLastError();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) return base::Error("exec " + narrow(path) + ": " + systemMessage(code));
  const ScopedHandle thread(info.hThread);  // of no use to anyone here
  process.reset(info.hProcess);
  return std::nullopt;
}

}  // namespace

void useProgramFolderForTests(const std::string& folder) {
  std::lock_guard lock(programFolderMu);
  programFolderOverride = widen(folder);
}

std::vector<std::string> commandLineArguments(int /*argc*/, char** /*argv*/) {
  // argv holds the command line in the ANSI code page: read the wide one instead.
  std::vector<std::string> out;
  int n = 0;
  const LocalMemory<wchar_t**> wargv(CommandLineToArgvW(GetCommandLineW(), &n));
  if (!wargv) return out;
  for (int i = 1; i < n; ++i) out.push_back(narrow(wargv.get()[i]));
  return out;
}

std::string homeDirectory() {
  return getEnv("USERPROFILE").value_or("");
}

std::optional<std::string> getEnv(const std::string& name) {
  const std::wstring wname = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return narrow(value);
    }
    value.resize(n);
  }
}

base::MaybeError executablePath(std::string& out) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::Error("GetModuleFileName: " + systemMessage(GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      out = narrow(buf);
      return std::nullopt;
    }
    buf.resize(buf.size() * 2);
  }
}

char pathSeparator() {
  return '\\';
}

CalendarTime localCalendarTime(std::time_t seconds) {
  CalendarTime out;
  const __time64_t t = seconds;
  if (_localtime64_s(&out.fields, &t) != 0) return out;
  // The local fields read as UTC, less the moment itself: the zone's offset then.
  std::tm asUtc = out.fields;
  const __time64_t shifted = _mkgmtime64(&asUtc);
  if (shifted != -1) out.utcOffsetSeconds = static_cast<long>(shifted - t);
  return out;
}

CalendarTime utcCalendarTime(std::time_t seconds) {
  CalendarTime out;
  const __time64_t t = seconds;
  _gmtime64_s(&out.fields, &t);
  return out;
}

base::MaybeError makeDirectories(const std::string& dir, unsigned /*mode*/) {
  // Folders inherit the access rules of the user's profile, which only that user can open.
  if (dir.empty()) return std::nullopt;
  std::wstring w = widen(dir);
  while (w.size() > 1 && isSeparator(w.back()) && w[w.size() - 2] != L':') w.pop_back();
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    return fileError("mkdir", dir, ERROR_DIRECTORY);
  }
  const size_t cut = w.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0) {
    std::wstring parent = w.substr(0, cut);
    const bool isRoot = parent.size() == 2 && parent[1] == L':';
    if (!isRoot && parent != L"\\" && parent.find_first_not_of(L"\\/") != std::wstring::npos) {
      if (auto err = makeDirectories(narrow(parent), 0)) return err;
    }
  }
  if (!CreateDirectoryW(w.c_str(), nullptr)) {
    const DWORD code = GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return fileError("mkdir", dir, code);
  }
  return std::nullopt;
}

File::~File() {
  (void)close();
}

base::MaybeError File::openRead(const std::string& path, File& out) {
  (void)out.close();
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fileError("open", path, GetLastError());
  out.handle_ = reinterpret_cast<intptr_t>(h);
  out.path_ = path;
  return std::nullopt;
}

base::MaybeError File::openWriteTruncate(const std::string& path, unsigned /*mode*/, File& out) {
  (void)out.close();
  // No sharing: a program file that is running cannot be opened for writing.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fileError("open", path, GetLastError());
  out.handle_ = reinterpret_cast<intptr_t>(h);
  out.path_ = path;
  return std::nullopt;
}

base::MaybeError File::openAppend(const std::string& path, unsigned /*mode*/, File& out,
                                  uint64_t& length) {
  (void)out.close();
  // Others may read it, and it may be renamed while open.
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fileError("open", path, GetLastError());
  LARGE_INTEGER size{};
  length = GetFileSizeEx(h, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
  out.handle_ = reinterpret_cast<intptr_t>(h);
  out.path_ = path;
  return std::nullopt;
}

base::MaybeError File::createNew(const std::string& path, unsigned /*mode*/, File& out) {
  (void)out.close();
  // CREATE_NEW fails on any name that exists, a link included, and so never follows one.
  // The file inherits the access rules of its folder in the user's profile.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fileError("open", path, GetLastError());
  out.handle_ = reinterpret_cast<intptr_t>(h);
  out.path_ = path;
  return std::nullopt;
}

base::MaybeError File::copyFrom(File& src) {
  char buf[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(toHandle(src.handle_), buf, sizeof buf, &n, nullptr))
      return fileError("read", src.path_, GetLastError());
    if (n == 0) return std::nullopt;
    if (auto err = write(std::string_view(buf, n))) return err;
  }
}

base::MaybeError File::readAll(std::string& out) {
  char buf[16 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(toHandle(handle_), buf, sizeof buf, &n, nullptr))
      return fileError("read", path_, GetLastError());
    if (n == 0) return std::nullopt;
    out.append(buf, n);
  }
}

base::MaybeError File::write(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(toHandle(handle_), data.data() + done, chunk, &n, nullptr))
      return fileError("write", path_, GetLastError());
    done += n;
  }
  return std::nullopt;
}

base::MaybeError File::sync() {
  if (handle_ != -1 && !FlushFileBuffers(toHandle(handle_)))
    return fileError("flush", path_, GetLastError());
  return std::nullopt;
}

base::MaybeError File::close() {
  if (handle_ == -1) return std::nullopt;
  HANDLE h = toHandle(handle_);
  handle_ = -1;
  if (!CloseHandle(h)) return fileError("close", path_, GetLastError());
  return std::nullopt;
}

base::MaybeError removeFile(const std::string& path) {
  // DeleteFileW removes a link itself, never what it points to.
  if (!DeleteFileW(widen(path).c_str())) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
      return fileError("remove", path, code);
  }
  return std::nullopt;
}

base::MaybeError renameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return base::Error("rename " + from + " " + to + ": " + systemMessage(GetLastError()));
  return std::nullopt;
}

base::MaybeError startProcess(const std::string& program, const std::vector<std::string>& args) {
  // Nothing to reap on Windows: the handles are all the parent keeps of the child.
  ScopedHandle process;
  return start(program, args, nullptr, nullptr, process);
}

ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& args) {
  ProcessOutcome out;
  ScopedHandle readEnd, writeEnd;
  if (!pipeFromChild(readEnd, writeEnd)) {
    out.error = base::Error("pipe: " + systemMessage(GetLastError()));
    return out;
  }
  ScopedHandle nul = nulForChild();
  ScopedHandle process;
  auto err = start(program, args, nul.get(), writeEnd.get(), process);
  // The child has its own copies: the pipe ends when the child and its children are done.
  writeEnd.reset();
  nul.reset();
  if (err) {
    out.error = err;
    return out;
  }
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(readEnd.get(), buf, sizeof buf, &n, nullptr) || n == 0) break;
    out.output.append(buf, n);
  }
  readEnd.reset();
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  if (code != 0) out.error = base::Error("exit status " + std::to_string(code));
  return out;
}

base::MaybeError openBrowser(const std::string& url) {
  return startProcess("rundll32", {"url.dll,FileProtocolHandler", url});
}

void openStandardDescriptors() {}

std::string logFolder() {
  const std::string base = getEnv("LOCALAPPDATA").value_or("");
  if (base.empty()) return "";
  return base + "\\TELVO Companion";
}

bool standardErrorOpen() {
  const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// SO_REUSEADDR would let a second program bind the same port on Windows.
ListenAddressOption::ListenAddressOption() : level_(SOL_SOCKET), name_(SO_EXCLUSIVEADDRUSE) {}

void* loadLibrary(const std::string& file, std::string& error) {
  // Never from the working directory: a bare name is looked for in the system folder only.
  const std::wstring w = widen(file);
  const DWORD flags =
      w.find_first_of(L"\\/") == std::wstring::npos ? LOAD_LIBRARY_SEARCH_SYSTEM32 : 0;
  HMODULE lib = LoadLibraryExW(w.c_str(), nullptr, flags);
  if (!lib) error = file + ": " + systemMessage(GetLastError());
  return reinterpret_cast<void*>(lib);
}

void* librarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace telvo::platform
