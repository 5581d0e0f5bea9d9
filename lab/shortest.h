// The text std::to_chars(first, last, value) gives for a double (the shortest that reads back as
// the value; fixed or scientific, whichever is shorter, fixed on a tie), made with printf where
// the standard library has no floating-point to_chars.
#pragma once

#include <string>

namespace quorvel::lab {

std::string ShortestChars(double value);

}  // namespace quorvel::lab
