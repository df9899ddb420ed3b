#pragma once
// Starting the program at Windows sign-in: a per-user copy of the program file and a
// value under the user's Run key that starts that copy with --background.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace telvo::autostart {

inline constexpr std::string_view kRunKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kRunValueName = "TELVOCompanion";
inline constexpr std::string_view kInstallFolder = "TELVO Companion";
inline constexpr std::string_view kInstallFile = "TELVOCompanion.exe";

// LOCALAPPDATA joined with the install folder and file name.
base::MaybeError windowsInstalledPath(std::string& out);
// Copies a file, creating the destination's folders; new folders and file get owner-only
// permissions.
base::MaybeError copyFile(const std::string& source, const std::string& destination);
// Copies the running program to the install path (unless it runs from there) and writes
// the Run value. A copy running from the install path is asked to quit first (it holds the
// file open), and is started again with --background once the new file is in place.
base::MaybeError installWindowsAutostart();
// Deletes the Run value; a value that is not there counts as removed.
base::MaybeError removeWindowsAutostart();
// Whether the Run value is there, read from the registry itself (no process is started):
// cheap enough for a menu that is opening. Always false off Windows.
bool windowsAutostartRegistered();

// Lexical cleaning: redundant separators and "." and ".." elements removed, no trailing
// separator; "." for an empty path.
std::string cleanFilePath(std::string_view path);
// The two paths name the same file once cleaned, letter case aside.
bool samePath(std::string_view a, std::string_view b);

}  // namespace telvo::autostart
