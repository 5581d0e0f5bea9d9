#include "settings/shortest.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorvel {

std::string ShortestText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0.0) return std::signbit(value) ? "-0" : "0";
  // The fewest significant digits that read back as the value, correctly rounded.
  char scientific[40];
  int digits = 1;
  for (; digits <= 17; ++digits) {
    std::snprintf(scientific, sizeof scientific, "%.*e", digits - 1, value);
    if (std::strtod(scientific, nullptr) == value) break;
  }
  const std::string sci(scientific);
  const std::size_t e = sci.find('e');
  const int exponent = std::atoi(sci.c_str() + e + 1);
  const bool negative = value < 0;
  std::string mantissa;  // the significant digits alone
  for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
    if (sci[i] != '.') mantissa += sci[i];
  }
  std::string fixed = negative ? "-" : "";
  if (exponent >= 0) {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (mantissa.size() <= whole) {
      // A whole number: its exact digits, which are as many.
      char exact[320];
      std::snprintf(exact, sizeof exact, "%.0f", value);
      fixed = exact;
    } else {
      fixed += mantissa.substr(0, whole) + '.' + mantissa.substr(whole);
    }
  } else {
    fixed += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + mantissa;
  }
  return fixed.size() <= sci.size() ? fixed : sci;
}

}  // namespace quorvel
