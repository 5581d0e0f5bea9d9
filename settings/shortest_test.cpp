// ShortestText against the native std::to_chars. Built twice: with the <charconv>
// implementation, and with the printf one that stands in for it where the standard library lacks
// it, which must give the very same text.
#include "settings/shortest.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace quorvel {
namespace {

std::string Native(double value) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc{} ? std::string(text, end) : "?";
}

TEST(ShortestText, GivesWhatTheNativeToCharsGives) {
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
  for (const double v : edges) EXPECT_EQ(ShortestText(v), Native(v)) << v;
  // Random bit patterns (every magnitude) and short decimals (the values people type).
  std::mt19937_64 random(7);
  int compared = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double v = 0.0;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isnan(v)) continue;
    ASSERT_EQ(ShortestText(v), Native(v)) << v;
    const double typed = static_cast<double>(random() % 2000001) / std::pow(10.0, random() % 8);
    ASSERT_EQ(ShortestText(typed), Native(typed)) << typed;
    compared += 2;
  }
  EXPECT_GT(compared, 390000);
}

// Every NaN is "nan", as the settings file and the reports have always written it; to_chars would
// keep the sign.
TEST(ShortestText, WritesEveryNanWithoutItsSign) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double v : {nan, -nan, std::numeric_limits<double>::signaling_NaN()}) {
    EXPECT_EQ(ShortestText(v), "nan");
  }
}

}  // namespace
}  // namespace quorvel
