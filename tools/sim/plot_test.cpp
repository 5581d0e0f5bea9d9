// WritePlot, read back from the files it writes: the SVG's text and lines, the PNG's header.
#include "tools/sim/plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::sim {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNsPerMs = 1'000'000;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of its own for each test, removed afterwards.
class PlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("quorvel_plot_test_") + info->name() + "_" +
                                        std::to_string(std::random_device{}()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Two runs with different frame intervals, two panels, and a wheel event for a window that has
// no panel.
//   run A (10 ms frames): window 1 vertical 30 at 10 ms, 10 at 20 ms, -20 at 60 ms;
//                         window 2 horizontal 12 at 5 ms.
//   run B (20 ms frames): window 1 vertical 40 at 0 ms.
PlotInput SmallInput() {
  PlotInput input;
  input.title = "session #2.qsim";
  input.endMs = 120.0;
  PlotRun a;
  a.label = "DS 6.5  SM 70  AG 1  MG 1";
  a.frameIntervalMs = 10.0;
  for (const Delivery& d :
       {Delivery{5 * kNsPerMs, 2, true, 12, true}, Delivery{10 * kNsPerMs, 1, false, 30, false},
        Delivery{20 * kNsPerMs, 1, false, 10, false},
        Delivery{60 * kNsPerMs, 1, false, -20, true}}) {
    AddToPlot(a, d);
  }
  PlotRun b;
  b.label = "DS 2  SM 140  AG 0.5  MG 0";
  b.frameIntervalMs = 20.0;
  AddToPlot(b, {0, 1, false, 40, false});
  input.runs = {a, b};
  input.wheels = {
      {0.0, 1, false, 120},
      {50.0, 1, false, -120},
      {2.0, 2, true, 120},
      {70.0, 3, false, -240},
  };
  input.panels = {{1, false}, {2, true}};
  return input;
}

// The SVG driver writes each character of a text as a numeric character reference.
std::string DecodeCharacterReferences(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 3, "&#x") == 0) {
      const std::size_t end = text.find(';', i);
      const auto code =
          static_cast<std::uint32_t>(std::stoul(text.substr(i + 3, end - i - 3), nullptr, 16));
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
      i = end + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Every <text> element's characters, decoded, in document order.
std::vector<std::string> Texts(const std::string& svg) {
  std::vector<std::string> texts;
  std::size_t at = 0;
  while ((at = svg.find("<text", at)) != std::string::npos) {
    const std::size_t end = svg.find("</text>", at);
    std::string chars;
    std::size_t span = at;
    while ((span = svg.find("<tspan", span)) != std::string::npos && span < end) {
      const std::size_t open = svg.find('>', span) + 1;
      const std::size_t close = svg.find("</tspan>", open);
      chars += svg.substr(open, close - open);
      span = close;
    }
    texts.push_back(DecodeCharacterReferences(chars));
    at = end;
  }
  return texts;
}

std::size_t CountText(const std::vector<std::string>& texts, const std::string& text) {
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

struct Point {
  double x, y;
};
struct Polyline {
  std::string stroke;
  std::vector<Point> points;
  std::size_t offset;  // where it starts in the file
};

std::string Attribute(const std::string& element, const std::string& name) {
  const std::string key = name + "=\"";
  const std::size_t at = element.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return element.substr(start, element.find('"', start) - start);
}

std::vector<Polyline> Polylines(const std::string& svg) {
  std::vector<Polyline> lines;
  std::size_t at = 0;
  while ((at = svg.find("<polyline", at)) != std::string::npos) {
    const std::size_t end = svg.find("/>", at);
    const std::string element = svg.substr(at, end - at);
    Polyline line{Attribute(element, "stroke"), {}, at};
    std::istringstream points(Attribute(element, "points"));
    double x = 0.0;
    double y = 0.0;
    char comma = 0;
    while (points >> x >> comma >> y) line.points.push_back({x, y});
    lines.push_back(line);
    at = end;
  }
  return lines;
}

// The stroke of the first line after the legend text `label`: the legend's sample of that run.
std::string LegendColour(const std::string& svg, const std::vector<Polyline>& lines,
                         const std::string& label) {
  std::string encoded;
  for (char c : label) {  // ASCII: one reference a byte
    std::ostringstream hex;
    hex << "&#x" << std::hex << static_cast<unsigned>(static_cast<unsigned char>(c)) << ';';
    encoded += hex.str();
  }
  const std::size_t at = svg.find(encoded);
  if (at == std::string::npos) return {};
  for (const Polyline& l : lines) {
    if (l.offset > at) return l.stroke;
  }
  return {};
}

// The distinct heights a line visits, in order, with repeats in a row merged.
std::vector<double> Levels(const Polyline& line) {
  std::vector<double> levels;
  for (const Point& p : line.points) {
    if (levels.empty() || std::abs(levels.back() - p.y) > 0.01) levels.push_back(p.y);
  }
  return levels;
}

// The x of the first point at height `y`.
double FirstXAt(const Polyline& line, double y) {
  for (const Point& p : line.points) {
    if (std::abs(p.y - y) <= 0.01) return p.x;
  }
  return std::nan("");
}

std::vector<Polyline> WithStroke(const std::vector<Polyline>& lines, const std::string& stroke) {
  std::vector<Polyline> out;
  for (const Polyline& l : lines) {
    if (l.stroke == stroke) out.push_back(l);
  }
  return out;
}

// The plot of `input`, written to `path` and read back, and its polylines. A plot that could not
// be written fails the test and reads as empty.
struct WrittenPlot {
  std::string svg;
  std::vector<Polyline> lines;
};

WrittenPlot WriteAndRead(const fs::path& path, const PlotInput& input) {
  std::string error;
  EXPECT_TRUE(WritePlot(path.string(), input, error)) << error;
  WrittenPlot plot;
  plot.svg = ReadFile(path);
  plot.lines = Polylines(plot.svg);
  return plot;
}

// The lines drawn in the colour of run `run`'s legend entry.
std::vector<Polyline> RunLines(const WrittenPlot& plot, const PlotInput& input, std::size_t run) {
  return WithStroke(plot.lines, LegendColour(plot.svg, plot.lines, input.runs[run].label));
}

TEST_F(PlotTest, SvgHoldsTitlesLabelsAndLegend) {
  const fs::path path = dir_ / "plot.svg";
  std::string error;
  ::testing::internal::CaptureStdout();
  const bool written = WritePlot(path.string(), SmallInput(), error);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(printed, "");

  const std::string svg = ReadFile(path);
  ASSERT_EQ(svg.rfind("<?xml", 0), 0U);
  const std::vector<std::string> texts = Texts(svg);
  EXPECT_EQ(CountText(texts, "session #2.qsim"), 1U);
  EXPECT_EQ(CountText(texts, "window 1, vertical: position"), 1U);
  EXPECT_EQ(CountText(texts, "window 1, vertical: speed"), 1U);
  EXPECT_EQ(CountText(texts, "window 2, horizontal: position"), 1U);
  EXPECT_EQ(CountText(texts, "window 2, horizontal: speed"), 1U);
  EXPECT_EQ(CountText(texts, "window 1, vertical: amount per frame"), 1U);
  EXPECT_EQ(CountText(texts, "window 2, horizontal: amount per frame"), 1U);
  EXPECT_EQ(CountText(texts, "time (ms)"), 6U);
  EXPECT_EQ(CountText(texts, "wheel units a frame (log)"), 2U);
  EXPECT_EQ(CountText(texts, "position (wheel units; a notch: 120)"), 2U);
  EXPECT_EQ(CountText(texts, "speed (wheel units/ms)"), 2U);
  EXPECT_EQ(CountText(texts, "DS 6.5  SM 70  AG 1  MG 1"), 1U);
  EXPECT_EQ(CountText(texts, "DS 2  SM 140  AG 0.5  MG 0"), 1U);
}

TEST_F(PlotTest, OneRunStillHasItsLegend) {
  PlotInput input = SmallInput();
  input.runs.resize(1);
  const fs::path path = dir_ / "one.svg";
  std::string error;
  ASSERT_TRUE(WritePlot(path.string(), input, error)) << error;
  const std::string svg = ReadFile(path);
  EXPECT_EQ(CountText(Texts(svg), "DS 6.5  SM 70  AG 1  MG 1"), 1U);
  const std::vector<Polyline> lines = Polylines(svg);
  const std::string colour = LegendColour(svg, lines, "DS 6.5  SM 70  AG 1  MG 1");
  // The legend's sample and the six panels.
  EXPECT_EQ(WithStroke(lines, colour).size(), 7U);
}

TEST_F(PlotTest, EveryRunHasItsOwnColourInEveryPanel) {
  const PlotInput input = SmallInput();
  const fs::path path = dir_ / "plot.svg";
  std::string error;
  ASSERT_TRUE(WritePlot(path.string(), input, error)) << error;
  const std::string svg = ReadFile(path);
  const std::vector<Polyline> lines = Polylines(svg);

  const std::string colourA = LegendColour(svg, lines, input.runs[0].label);
  const std::string colourB = LegendColour(svg, lines, input.runs[1].label);
  ASSERT_FALSE(colourA.empty());
  ASSERT_FALSE(colourB.empty());
  EXPECT_NE(colourA, colourB);
  EXPECT_NE(colourA, "#000000");
  EXPECT_NE(colourB, "#000000");

  for (const std::string& colour : {colourA, colourB}) {
    const std::vector<Polyline> ofRun = WithStroke(lines, colour);
    // The legend's sample, then one line per panel, each in a band of the page of its own.
    ASSERT_EQ(ofRun.size(), 1U + 3U * input.panels.size()) << colour;
    std::vector<std::pair<double, double>> bands;
    for (std::size_t i = 1; i < ofRun.size(); ++i) {
      const auto [low, high] =
          std::minmax_element(ofRun[i].points.begin(), ofRun[i].points.end(),
                              [](const Point& p, const Point& q) { return p.y < q.y; });
      bands.emplace_back(low->y, high->y);
    }
    for (std::size_t i = 0; i < bands.size(); ++i) {
      for (std::size_t j = i + 1; j < bands.size(); ++j) {
        EXPECT_TRUE(bands[i].second < bands[j].first || bands[j].second < bands[i].first)
            << colour << ": panels " << i << " and " << j << " overlap";
      }
    }
  }
}

TEST_F(PlotTest, PositionIsTheRunningSum) {
  const PlotInput input = SmallInput();
  const WrittenPlot plot = WriteAndRead(dir_ / "plot.svg", input);
  const std::vector<Polyline> runA = RunLines(plot, input, 0);
  ASSERT_EQ(runA.size(), 7U);

  // Window 1, vertical: 0, 30, 40, then 20, in wheel units.
  const std::vector<double> levels = Levels(runA[1]);
  ASSERT_EQ(levels.size(), 4U);
  const double zero = levels[0];
  EXPECT_NEAR((levels[1] - zero) / (levels[2] - zero), 30.0 / 40.0, 0.01);
  EXPECT_NEAR((levels[3] - zero) / (levels[2] - zero), 20.0 / 40.0, 0.01);
  // The steps at 10, 20 and 60 ms, and the line running on to the end of the time axis.
  const double x0 = runA[1].points.front().x;
  const double x10 = FirstXAt(runA[1], levels[1]);
  EXPECT_NEAR((FirstXAt(runA[1], levels[2]) - x0) / (x10 - x0), 2.0, 0.01);
  EXPECT_NEAR((FirstXAt(runA[1], levels[3]) - x0) / (x10 - x0), 6.0, 0.01);
  EXPECT_NEAR((runA[1].points.back().x - x0) / (x10 - x0), input.endMs / 10.0, 0.01);

  // Window 2, horizontal: only its own delivery.
  const std::vector<double> other = Levels(runA[4]);
  ASSERT_EQ(other.size(), 2U);
}

TEST_F(PlotTest, SpeedIsAmountPerFrameIntervalAndDropsToZeroBetweenFrames) {
  const PlotInput input = SmallInput();
  const WrittenPlot plot = WriteAndRead(dir_ / "plot.svg", input);
  const std::vector<Polyline> runA = RunLines(plot, input, 0);
  const std::vector<Polyline> runB = RunLines(plot, input, 1);
  ASSERT_EQ(runA.size(), 7U);
  ASSERT_EQ(runB.size(), 7U);

  // Window 1, vertical, run A: 3 for 10 to 20 ms, 1 for 20 to 30 ms, nothing to 60 ms, then -2
  // for 60 to 70 ms, and nothing after.
  const std::vector<double> a = Levels(runA[2]);
  ASSERT_EQ(a.size(), 6U);
  const double zero = a[0];
  EXPECT_NEAR(a[3], zero, 0.01);
  EXPECT_NEAR(a[5], zero, 0.01);
  EXPECT_NEAR((a[2] - zero) / (a[1] - zero), 1.0 / 3.0, 0.01);
  EXPECT_NEAR((a[4] - zero) / (a[1] - zero), -2.0 / 3.0, 0.01);
  const double x0 = runA[2].points.front().x;
  const double x10 = FirstXAt(runA[2], a[1]);
  const double x60 = FirstXAt(runA[2], a[4]);
  EXPECT_NEAR((x60 - x0) / (x10 - x0), 6.0, 0.01);
  // Back to zero at 30 ms, and still there just before 60 ms.
  bool zeroAt30 = false;
  for (const Point& p : runA[2].points) {
    if (std::abs((p.x - x0) / (x10 - x0) - 3.0) < 0.01 && std::abs(p.y - zero) <= 0.01) {
      zeroAt30 = true;
    }
  }
  EXPECT_TRUE(zeroAt30);

  // Run B, same panel and scale: 40 over a 20 ms frame is 2 per ms, two thirds of run A's 3.
  const std::vector<double> b = Levels(runB[2]);
  ASSERT_EQ(b.size(), 3U);
  EXPECT_NEAR(b[0], zero, 0.01);
  EXPECT_NEAR((b[1] - zero) / (a[1] - zero), 2.0 / 3.0, 0.01);
  // Held for the whole 20 ms frame.
  const double bStart = FirstXAt(runB[2], b[1]);
  double bEnd = bStart;
  for (const Point& p : runB[2].points) {
    if (std::abs(p.y - b[1]) <= 0.01) bEnd = p.x;
  }
  EXPECT_NEAR((bEnd - bStart) / (x10 - x0), 2.0, 0.01);
}

TEST_F(PlotTest, WheelEventsAreMarkedOnTheirOwnPanels) {
  PlotInput input = SmallInput();
  const fs::path path = dir_ / "plot.svg";
  std::string error;
  ASSERT_TRUE(WritePlot(path.string(), input, error)) << error;
  const std::vector<std::string> withMarks = Texts(ReadFile(path));

  input.wheels.clear();
  ASSERT_TRUE(WritePlot(path.string(), input, error)) << error;
  const std::vector<std::string> withoutMarks = Texts(ReadFile(path));

  // Window 1 has a positive and a negative one, window 2 a positive one, each marked on the
  // position, the speed and the amount panel; window 3 has no panel.
  const std::string up = "\u25b2";
  const std::string down = "\u25bc";
  EXPECT_EQ(CountText(withMarks, up) - CountText(withoutMarks, up), 6U);
  EXPECT_EQ(CountText(withMarks, down) - CountText(withoutMarks, down), 3U);
  EXPECT_EQ(withMarks.size() - withoutMarks.size(), 9U);
}

// The amount panel is logarithmic: run A's window 1 sends 30, 10 and then -20 units, which lie
// at log10 of their sizes, and frames without output at the floor below 1 unit.
TEST_F(PlotTest, TheAmountPanelIsLogarithmic) {
  const PlotInput input = SmallInput();
  const WrittenPlot plot = WriteAndRead(dir_ / "plot.svg", input);
  const std::vector<Polyline> runA = RunLines(plot, input, 0);
  ASSERT_EQ(runA.size(), 7U);
  const std::vector<double> a = Levels(runA[3]);
  ASSERT_EQ(a.size(), 6U);  // floor, 30, 10, floor, 20, floor
  const double floor = a[0];
  EXPECT_NEAR(a[3], floor, 0.01);
  EXPECT_NEAR(a[5], floor, 0.01);
  // In SVG y grows downwards; only ratios of differences matter.
  EXPECT_NEAR((a[1] - a[2]) / (a[4] - a[2]), std::log10(3.0) / std::log10(2.0), 0.01);
  EXPECT_NEAR((a[2] - floor) / (a[4] - a[2]), std::log10(10.0 / 0.5) / std::log10(2.0), 0.01);
}

// The width and height in a PNG's header.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& png) {
  auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {word(16), word(20)};
}

TEST_F(PlotTest, PngPathWritesAPng) {
  PlotInput input = SmallInput();
  const fs::path two = dir_ / "plot.PNG";
  std::string error;
  ::testing::internal::CaptureStdout();
  const bool written = WritePlot(two.string(), input, error);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(printed, "");

  const std::string png = ReadFile(two);
  const std::string signature = "\x89PNG\r\n\x1a\n";
  ASSERT_GT(png.size(), 24U);
  EXPECT_EQ(png.substr(0, 8), signature);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_GT(png.size(), 10'000U);
  const auto [width, height] = PngSize(png);
  EXPECT_EQ(width, 1200U);

  // One panel pair fewer: a shorter page.
  input.panels.pop_back();
  const fs::path one = dir_ / "one.png";
  ASSERT_TRUE(WritePlot(one.string(), input, error)) << error;
  const auto [widthOne, heightOne] = PngSize(ReadFile(one));
  EXPECT_EQ(widthOne, 1200U);
  EXPECT_LT(heightOne, height);
  EXPECT_GT(heightOne, 400U);
}

TEST_F(PlotTest, UnwritablePathFailsWithAMessageAndWritesNothing) {
  for (const char* name : {"plot.svg", "plot.png"}) {
    const fs::path path = dir_ / "missing" / name;
    std::string error;
    EXPECT_FALSE(WritePlot(path.string(), SmallInput(), error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
  }
  // A folder where the file would go.
  std::string error;
  EXPECT_FALSE(WritePlot(dir_.string(), SmallInput(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_directory(dir_));
}

// PLplot's name for standard output, which carries the tool's CSV: here a file named "-".
TEST_F(PlotTest, DashIsAFileNotStandardOutput) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  std::string error;
  ::testing::internal::CaptureStdout();
  const bool written = WritePlot("-", SmallInput(), error);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  fs::current_path(before);
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(printed, "");
  EXPECT_EQ(CountText(Texts(ReadFile(dir_ / "-")), "session #2.qsim"), 1U);
}

TEST_F(PlotTest, RepeatedCallsInOneProcessEachWriteTheirOwnFile) {
  PlotInput first = SmallInput();
  first.title = "first";
  PlotInput second = SmallInput();
  second.title = "second";
  second.panels.pop_back();
  std::string error;
  ASSERT_TRUE(WritePlot((dir_ / "first.svg").string(), first, error)) << error;
  ASSERT_TRUE(WritePlot((dir_ / "between.png").string(), first, error)) << error;
  ASSERT_TRUE(WritePlot((dir_ / "second.svg").string(), second, error)) << error;

  const std::vector<std::string> a = Texts(ReadFile(dir_ / "first.svg"));
  const std::vector<std::string> b = Texts(ReadFile(dir_ / "second.svg"));
  EXPECT_EQ(CountText(a, "first"), 1U);
  EXPECT_EQ(CountText(a, "second"), 0U);
  EXPECT_EQ(CountText(a, "window 2, horizontal: speed"), 1U);
  EXPECT_EQ(CountText(b, "second"), 1U);
  EXPECT_EQ(CountText(b, "first"), 0U);
  EXPECT_EQ(CountText(b, "window 2, horizontal: speed"), 0U);
  EXPECT_EQ(ReadFile(dir_ / "between.png").substr(1, 3), "PNG");

  // More writes than PLplot has streams.
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(WritePlot((dir_ / "again.svg").string(), second, error)) << i << ": " << error;
  }
  EXPECT_EQ(CountText(Texts(ReadFile(dir_ / "again.svg")), "second"), 1U);
}

TEST_F(PlotTest, NothingToShowStillWritesAPage) {
  PlotInput input;
  input.title = "empty";
  input.endMs = 0.0;
  const fs::path path = dir_ / "empty.svg";
  std::string error;
  ASSERT_TRUE(WritePlot(path.string(), input, error)) << error;
  EXPECT_EQ(CountText(Texts(ReadFile(path)), "empty"), 1U);
}

TEST_F(PlotTest, APngIsAsTallAsItsHeightSaysAndOneTallerThanCairoAllowsIsRefused) {
  // Panels added until the picture no longer fits a PNG: the last that fits is written at the
  // height PlotHeightPx gives; one more is refused, naming the limit and SVG, and writes
  // nothing, while the SVG of it is written.
  PlotInput input = SmallInput();
  input.panels.clear();
  int window = 0;
  while (true) {
    input.panels.push_back({++window, false});
    if (PlotHeightPx(input) > kMaxPngHeightPx) break;
  }
  const PlotInput tooTall = input;
  input.panels.pop_back();
  ASSERT_GT(input.panels.size(), 2u);
  std::string error;
  const fs::path fits = dir_ / "fits.png";
  ASSERT_TRUE(WritePlot(fits.string(), input, error)) << error;
  EXPECT_EQ(PngSize(ReadFile(fits)).second, static_cast<std::uint32_t>(PlotHeightPx(input)));
  EXPECT_EQ(PlotRefusal(fits.string(), input), "");

  const fs::path refused = dir_ / "refused.PNG";
  EXPECT_FALSE(WritePlot(refused.string(), tooTall, error));
  EXPECT_NE(error.find("a PNG plot is at most 32767 pixels tall"), std::string::npos) << error;
  EXPECT_NE(error.find("write it as SVG"), std::string::npos) << error;
  EXPECT_EQ(PlotRefusal(refused.string(), tooTall), error);
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_TRUE(WritePlot((dir_ / "refused.svg").string(), tooTall, error)) << error;
}

TEST(PlotTraceTest, ALongRunIsThinnedToColumnsThatKeepItsRangeAndEnd) {
  // An hour of 10 ms frames: bursts of 1, 2, 3 ... 9 units, one frame in ten without output,
  // and one frame of -500.
  PlotRun run{"one", 10.0, {}};
  std::int64_t total = 0;
  for (std::int64_t frame = 0; frame < 360'000; ++frame) {
    if (frame % 10 == 9) continue;
    const std::int32_t amount = frame == 200'000 ? -500 : static_cast<std::int32_t>(frame % 10) + 1;
    total += amount;
    AddToPlot(run, {frame * 10 * kNsPerMs, 1, false, amount, false});
    ASSERT_LE(run.traces.begin()->second.entries.size(), kMaxPlotEntries + 1) << frame;
  }
  const PlotTrace& trace = run.traces.begin()->second;
  ASSERT_GT(trace.columnMs, 0.0);
  EXPECT_LE(trace.entries.size(), kPlotColumns);
  EXPECT_EQ(trace.entries.back().positionAfter, static_cast<double>(total));
  double speedLow = 0.0, speedHigh = 0.0, previousEnd = 0.0;
  for (std::size_t i = 0; i < trace.entries.size(); ++i) {
    const PlotEntry& c = trace.entries[i];
    EXPECT_EQ(c.positionBefore, previousEnd);
    previousEnd = c.positionAfter;
    speedLow = std::min(speedLow, c.speedLow);
    speedHigh = std::max(speedHigh, c.speedHigh);
    // Every column holds a frame without output; the last one may still fill.
    if (i + 1 < trace.entries.size()) {
      EXPECT_LE(c.speedLow, 0.0) << i;
    }
  }
  EXPECT_EQ(speedHigh, 0.9);  // 9 units over 10 ms
  EXPECT_EQ(speedLow, -50.0);
  // Short runs keep every frame.
  PlotRun small{"two", 10.0, {}};
  for (std::int64_t frame = 0; frame < 100; ++frame) {
    AddToPlot(small, {frame * 10 * kNsPerMs, 1, false, 5, false});
  }
  EXPECT_EQ(small.traces.begin()->second.entries.size(), 100u);
  EXPECT_EQ(small.traces.begin()->second.columnMs, 0.0);
}

}  // namespace
}  // namespace quorvel::sim
