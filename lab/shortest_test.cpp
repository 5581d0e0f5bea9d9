// ShortestChars stands in for std::to_chars(double) where the standard library lacks it: it must
// give the very same text, so it is compared with the native one.
#include "lab/shortest.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace quorvel::lab {
namespace {

std::string Native(double value) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc{} ? std::string(text, end) : "?";
}

TEST(LabShortestChars, GivesWhatTheNativeToCharsGives) {
  const double edges[] = {0.0,
                          -0.0,
                          1.0,
                          6.5,
                          70.0,
                          100.0,
                          1e15,
                          1e16,
                          1e21,
                          1e22,
                          1e23,
                          0.1,
                          0.0001,
                          0.001,
                          1e-5,
                          123456.789,
                          1.0 / 3.0,
                          2.0 / 3.0,
                          8.333333333333334,
                          0.30000000000000004,
                          5e-324,
                          2.2250738585072014e-308,
                          std::numeric_limits<double>::max(),
                          -1234.5,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (double v : edges) EXPECT_EQ(ShortestChars(v), Native(v)) << v;
  // Random bit patterns (every magnitude) and short decimals (the values people type).
  std::mt19937_64 random(7);
  int compared = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isnan(v)) continue;
    ASSERT_EQ(ShortestChars(v), Native(v)) << v;
    const double typed = static_cast<double>(random() % 2000001) / std::pow(10.0, random() % 8);
    ASSERT_EQ(ShortestChars(typed), Native(typed)) << typed;
    compared += 2;
  }
  EXPECT_GT(compared, 390000);
}

}  // namespace
}  // namespace quorvel::lab
