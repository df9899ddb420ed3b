#pragma once
// WinHTTP's session, connection and request handles, each closed once (apart from
// scoped_handle_windows.hpp so that only the WinHTTP client takes in winhttp.h).
#ifdef _WIN32
#include <windows.h>
#include <winhttp.h>

#include "platform/scoped_handle_windows.hpp"

namespace telvo::platform {

struct WinHttpHandleKind {
  using Type = HINTERNET;
  static Type empty() { return nullptr; }
  static bool holds(Type h) { return h != nullptr; }
  static void close(Type h) { WinHttpCloseHandle(h); }
};
using WinHttpHandle = Scoped<WinHttpHandleKind>;

}  // namespace telvo::platform
#endif
