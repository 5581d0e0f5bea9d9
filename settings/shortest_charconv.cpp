#include "settings/shortest.h"

#include <charconv>
#include <cmath>

namespace quorvel {

std::string ShortestText(double value) {
  if (std::isnan(value)) return "nan";
  // 24 characters hold the longest double: "-2.2250738585072014e-308".
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc{} ? std::string(text, end) : std::string("nan");
}

}  // namespace quorvel
