#pragma once
// Texts cut to the fixed fields of the notification-area calls.
#ifdef _WIN32
#include <cstddef>
#include <string>
#include <string_view>

namespace telvo::platform {

// `text` as it fits in `capacity` UTF-16 units with its terminating zero: whole, or cut
// with "…" at the end, never between the two halves of a surrogate pair.
std::wstring fitText(std::wstring_view text, size_t capacity);

template <size_t N>
void fitNotifyText(std::wstring_view text, wchar_t (&field)[N]) {
  const std::wstring fitted = fitText(text, N);
  fitted.copy(field, N - 1);
  field[fitted.size()] = L'\0';
}

}  // namespace telvo::platform
#endif
