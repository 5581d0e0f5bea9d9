// Text conversions between the settings file's UTF-8 and the wide strings of the Win32 API, and
// the base name of a path. (Program names are folded with settings/program_name.h.)
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::host {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// What follows the last backslash or slash.
std::wstring_view BaseName(std::wstring_view path) noexcept;

}  // namespace quorvel::host
