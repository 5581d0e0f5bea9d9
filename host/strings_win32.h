// Text conversions between the settings file's UTF-8 and the wide strings of the Win32 API, and
// the one case folding that program names get on both sides of a comparison.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::host {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// Lower-cases in place (CharLowerBuffW): program names from the settings and from running
// processes are both folded this way before they are compared.
void FoldCase(wchar_t* text, std::size_t length) noexcept;

// What follows the last backslash or slash.
std::wstring_view BaseName(std::wstring_view path) noexcept;

}  // namespace quorvel::host
