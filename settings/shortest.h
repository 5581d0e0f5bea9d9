// The shortest text that reads back as a double, as std::to_chars writes it: fixed or
// scientific, whichever is shorter, fixed on a tie ("6.5", "8.333333333333334", "1e+22"); "inf"
// and "-inf"; "nan" for every NaN, whatever its sign. The settings file, quorvel-sim's reports,
// the host's preview scripts and the lab all write their numbers with it.
//
// One implementation is linked into each build: shortest_charconv.cpp (std::to_chars), or
// shortest_printf.cpp where the standard library has no floating-point to_chars (emscripten's
// libc++), which gives the same text.
#pragma once

#include <string>

namespace quorvel {

std::string ShortestText(double value);

}  // namespace quorvel
