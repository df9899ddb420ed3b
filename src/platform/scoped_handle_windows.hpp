#pragma once
// Win32 handles with one owner, closed once on every way out of a scope. Header-only: the
// console twin, a program of its own, uses it too.
#ifdef _WIN32
#include <windows.h>

#include <utility>

namespace telvo::platform {

// `Kind` says what a handle is and how it goes:
//   using Type = ...;                 the raw handle
//   static Type empty();              the value that holds nothing
//   static bool holds(Type);          false for every value that holds nothing
//   static void close(Type);          called once, on a value that holds something
template <class Kind>
class Scoped {
 public:
  using Type = typename Kind::Type;

  Scoped() = default;
  explicit Scoped(Type h) : h_(h) {}
  Scoped(Scoped&& other) noexcept : h_(other.release()) {}
  // Safe on itself too: the handle is taken before anything is closed.
  Scoped& operator=(Scoped&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
  ~Scoped() { reset(); }

  // The raw value as the system gave it, for the calls that take it.
  Type get() const { return h_; }
  explicit operator bool() const { return Kind::holds(h_); }
  // Gives the handle up without closing it.
  Type release() { return std::exchange(h_, Kind::empty()); }
  // Closes what is held, then holds `h`.
  void reset(Type h = Kind::empty()) {
    const Type old = std::exchange(h_, h);
    if (Kind::holds(old)) Kind::close(old);
  }
  // For a call that hands its handle back through a pointer: closes what is held first.
  Type* put() {
    reset();
    return &h_;
  }

 private:
  Type h_ = Kind::empty();
};

// A kernel object (process, thread, file, pipe, token, snapshot): CreateFile and
// CreateToolhelp32Snapshot fail with INVALID_HANDLE_VALUE, the others with null.
struct KernelHandleKind {
  using Type = HANDLE;
  static Type empty() { return nullptr; }
  static bool holds(Type h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(Type h) { CloseHandle(h); }
};
using ScopedHandle = Scoped<KernelHandleKind>;

// Memory the system allocated for us and LocalFree gives back (FormatMessage's text,
// CommandLineToArgvW's array, a SID's text).
template <class Pointer>
struct LocalMemoryKind {
  using Type = Pointer;
  static Type empty() { return nullptr; }
  static bool holds(Type p) { return p != nullptr; }
  static void close(Type p) { LocalFree(p); }
};
template <class Pointer>
using LocalMemory = Scoped<LocalMemoryKind<Pointer>>;

// A menu that no window owns.
struct MenuKind {
  using Type = HMENU;
  static Type empty() { return nullptr; }
  static bool holds(Type m) { return m != nullptr; }
  static void close(Type m) { DestroyMenu(m); }
};
using ScopedMenu = Scoped<MenuKind>;

// A GDI object (a bitmap, a brush...).
struct GdiObjectKind {
  using Type = HGDIOBJ;
  static Type empty() { return nullptr; }
  static bool holds(Type o) { return o != nullptr; }
  static void close(Type o) { DeleteObject(o); }
};
using ScopedGdiObject = Scoped<GdiObjectKind>;

// An icon made at run time (CreateIconIndirect), not one loaded from the program's resources.
struct IconKind {
  using Type = HICON;
  static Type empty() { return nullptr; }
  static bool holds(Type i) { return i != nullptr; }
  static void close(Type i) { DestroyIcon(i); }
};
using ScopedIcon = Scoped<IconKind>;

}  // namespace telvo::platform
#endif
