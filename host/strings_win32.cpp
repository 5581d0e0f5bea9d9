/*
 * Converts between UTF-8 and UTF-16 by calling Win32 twice, first to measure and then to fill, and
 * cuts paths to their last part. A failed conversion returns an empty string, just as empty input
 * does.
 */
#include "host/strings_win32.h"

namespace quorvel::host {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  // The explicit size means no terminator is needed or counted: "é" is 2 bytes and gives length 1.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::wstring_view BaseName(std::wstring_view path) noexcept {
  const std::size_t slash = path.find_last_of(L"\\/");
  // The result points into the caller's text; "C:\dir\" gives an empty view.
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

}  // namespace quorvel::host
