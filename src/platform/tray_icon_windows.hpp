#pragma once
// The icon's drawing (tray_icon.hpp) as a Windows icon.
#ifdef _WIN32
#include "platform/scoped_handle_windows.hpp"
#include "platform/tray_icon.hpp"

namespace telvo::platform {

// A `size` by `size` icon with an alpha channel; empty when the system cannot make one.
ScopedIcon makeTrayIcon(TrayLook look, int size);

}  // namespace telvo::platform
#endif
