// Smoothness is a property of whole motions, so it is checked over many of them: quick gestures
// of 1 to 40 notches, 5 to 80 ms apart, under twelve physics sets, each run through the real
// engine in virtual time. Every motion must end, deliver what it was given within the books of
// its summary, and ease out: no hitch (a frame below half of both neighbours, each of them
// above 12 units), no cliff (the last frame above 12 units followed by less than half of it), no
// glide frame above the one before it once the glide has passed its largest frame, and no crawl
// at the end (a trailing run of frames of at most 2 units: at most 3 frames for nearly every
// gesture, and never longer than 100 ms).
#include "session/script.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

namespace quorvel::sim {
namespace {

constexpr double kSmallFrame = 12.0;  // wheel units: frames at or below this are small
constexpr int kCrawlFrame = 2;        // wheel units: trailing frames at or below this are a crawl

struct Gesture {
  int notches;
  int spacingMs;
  PhysicsValues physics;
};

std::string Describe(const Gesture& g) {
  char text[160];
  std::snprintf(text, sizeof text, "%d notches %d ms apart, physics %g %g %g %g", g.notches,
                g.spacingMs, g.physics.distanceScale, g.physics.smoothingMs,
                g.physics.accelerationGain, g.physics.momentumGain);
  return text;
}

Script GestureScript(const Gesture& g) {
  std::string text = "window 1\n";
  for (int i = 0; i < g.notches; ++i)
    text += "at " + std::to_string(i * g.spacingMs) + " wheel 120 1 500 500\n";
  auto parsed = ParseScript(text);
  EXPECT_TRUE(std::holds_alternative<Script>(parsed));
  return std::get<Script>(std::move(parsed));
}

// The amount of every frame from the first output to the last, frames without output as 0.
std::vector<std::int32_t> FrameAmounts(const SessionResult& r) {
  std::vector<std::int32_t> frames;
  const double intervalNs = r.frameIntervalMs * 1e6;
  std::int64_t previous = 0;
  for (const Delivery& d : r.deliveries) {
    if (!frames.empty()) {
      const auto gap =
          static_cast<int>(std::llround(static_cast<double>(d.atNs - previous) / intervalNs));
      for (int k = 1; k < gap; ++k) frames.push_back(0);
    }
    frames.push_back(d.amount);
    previous = d.atNs;
  }
  return frames;
}

struct Shape {
  int hitches = 0;
  bool cliff = false;
  std::int32_t cliffFrame = 0;  // the last frame above 12 units, when it is a cliff
  std::int64_t total = 0;
  int rises = 0;        // glide frames above the frame before them, after the glide's largest
  int crawlFrames = 0;  // the trailing run of frames of at most 2 units
};

// `glideFrom` is the index of the first frame at least 120 ms after the gesture's last notch.
Shape ShapeOf(const std::vector<std::int32_t>& frames, std::size_t glideFrom) {
  Shape s;
  std::size_t peak = glideFrom;
  for (std::size_t i = glideFrom; i < frames.size(); ++i)
    if (std::abs(frames[i]) > std::abs(frames[peak])) peak = i;
  for (std::size_t i = peak + 1; i < frames.size(); ++i)
    if (std::abs(frames[i]) > std::abs(frames[i - 1])) ++s.rises;
  for (std::size_t i = frames.size(); i-- > 0 && std::abs(frames[i]) <= kCrawlFrame;)
    ++s.crawlFrames;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    s.total += frames[i];
    if (i == 0 || i + 1 == frames.size()) continue;
    const double a = std::abs(frames[i - 1]), b = std::abs(frames[i]), c = std::abs(frames[i + 1]);
    if (a > kSmallFrame && c > kSmallFrame && b < a / 2.0 && b < c / 2.0) ++s.hitches;
  }
  for (std::size_t i = frames.size(); i-- > 0;) {
    const double last = std::abs(frames[i]);
    if (last <= kSmallFrame) continue;
    const double next = i + 1 < frames.size() ? std::abs(frames[i + 1]) : 0.0;
    s.cliff = next < last / 2.0;
    if (s.cliff) s.cliffFrame = frames[i];
    break;
  }
  return s;
}

std::vector<Gesture> Sweep() {
  const int notches[] = {1, 2, 3, 5, 10, 20, 40};
  const int spacings[] = {5, 10, 20, 40, 60, 80};
  const PhysicsValues sets[] = {
      {6.5, 30, 1, 1},  {6.5, 50, 1, 1},  {6.5, 70, 1, 1},  {6.5, 100, 1, 1},
      {6.5, 150, 1, 1}, {6.5, 250, 1, 1}, {6.5, 400, 1, 1}, {6.5, 70, 0, 0},
      {6.5, 70, 4, 4},  {20, 70, 4, 4},   {3, 70, 1, 3},    {6.5, 30, 4, 4},
  };
  std::vector<Gesture> sweep;
  for (const PhysicsValues& p : sets)
    for (const int n : notches)
      for (const int spacing : spacings) sweep.push_back({n, spacing, p});
  return sweep;
}

TEST(Smoothness, QuickGesturesEaseOutWithoutHitchesCliffsOrACrawl) {
  const std::vector<Gesture> sweep = Sweep();
  int hitches = 0, cliffs = 0, rises = 0, shortEndings = 0;
  double longestCrawlMs = 0.0;
  std::vector<double> totals;
  for (const Gesture& g : sweep) {
    SCOPED_TRACE(Describe(g));
    const SessionResult r = RunSession(GestureScript(g), g.physics);
    ASSERT_TRUE(r.activeAtEnd.empty()) << "the motion did not end";
    ASSERT_FALSE(r.deliveries.empty());
    const std::vector<std::int32_t> frames = FrameAmounts(r);
    // The frames are one interval apart from the first output on; the glide starts at the first
    // frame 120 ms after the last notch.
    const double glideFromMs = (g.notches - 1) * g.spacingMs + 120.0;
    const double firstMs = static_cast<double>(r.deliveries.front().atNs) / 1e6;
    const double glideFrames = std::ceil((glideFromMs - firstMs) / r.frameIntervalMs - 1e-6);
    const std::size_t glideFrom =
        std::min(frames.size() - 1, static_cast<std::size_t>(std::max(0.0, glideFrames)));
    const Shape s = ShapeOf(frames, glideFrom);
    hitches += s.hitches;
    cliffs += s.cliff ? 1 : 0;
    rises += s.rises;
    const double crawlMs = s.crawlFrames * r.frameIntervalMs;
    longestCrawlMs = std::max(longestCrawlMs, crawlMs);
    if (s.crawlFrames <= 3) ++shortEndings;
    totals.push_back(static_cast<double>(s.total));
    EXPECT_EQ(s.hitches, 0);
    EXPECT_FALSE(s.cliff) << "the last frame above 12 units, " << s.cliffFrame
                          << ", is followed by less than half of it";
    EXPECT_EQ(s.rises, 0) << "the glide sped up again after its largest frame";
    EXPECT_LE(crawlMs, 100.0) << "the motion ends in a crawl of " << s.crawlFrames << " frames";
    // Acceleration and the glide only ever add to a gesture's distance: at least 120 x
    // distanceScale per notch arrives, or the 36000 that the pending limit holds at once, whole
    // units less the carry of under one.
    EXPECT_GE(static_cast<double>(s.total),
              std::min(120.0 * g.physics.distanceScale * g.notches, 36000.0) - 1.0);
  }
  std::printf(
      "sweep of %zu gestures: %d hitches, %d cliffs, %d rises after a glide's peak; %d end "
      "within 3 frames of at most 2 units, the longest such ending %.1f ms\n",
      sweep.size(), hitches, cliffs, rises, shortEndings, longestCrawlMs);
  EXPECT_GE(shortEndings * 100, static_cast<int>(sweep.size()) * 85)
      << "too many motions end in a crawl";
  if (const char* path = std::getenv("QUORVEL_SWEEP_TOTALS")) {
    if (FILE* f = std::fopen(path, "w")) {
      for (const double t : totals) std::fprintf(f, "%.0f\n", t);
      std::fclose(f);
    }
  }
}

}  // namespace
}  // namespace quorvel::sim
