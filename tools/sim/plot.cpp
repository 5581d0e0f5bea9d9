// The plot of a session, drawn with PLplot: for each window and axis a position panel, a speed
// panel and a panel of the amount per frame on a logarithmic scale (where a motion's ending, a
// crawl, a jump or a cliff shows), every run in its own colour, the wheel events marked along the
// time axis.
#include "tools/sim/plot.h"

#include "motion/step.h"

#include <plplot.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace quorvel::sim {
namespace {

// The page, in pixels: a fixed width, a height that grows with the number of panels.
constexpr double kPageWidthPx = 1200.0;
constexpr double kMinLeftMarginPx = 130.0;  // wider when the y axes' numbers are long
constexpr double kRightMarginPx = 40.0;
constexpr double kTitleBandPx = 56.0;   // the overall title
constexpr double kNoteBandPx = 34.0;    // the line that explains the wheel marks
constexpr double kPanelTitlePx = 34.0;  // above each panel's box
constexpr double kPanelBoxPx = 230.0;   // the box itself
constexpr double kPanelAxisPx = 68.0;   // below the box: tick labels and the time label
constexpr double kPanelPx = kPanelTitlePx + kPanelBoxPx + kPanelAxisPx;
constexpr double kBottomMarginPx = 12.0;

// Text: the height of ordinary text in pixels, and the other sizes as scales of it.
constexpr double kTextPx = 16.0;
constexpr PLFLT kTitleScale = 1.45;
constexpr PLFLT kNoteScale = 0.85;
constexpr PLFLT kWheelMarkScale = 0.62;

// The legend: runs in up to four columns, rows of text 1.6 heights apart.
constexpr std::size_t kMaxLegendColumns = 4;
constexpr PLFLT kLegendSpacing = 1.6;
constexpr double kLegendRowPx = kLegendSpacing * kTextPx;
constexpr PLFLT kLegendSampleWidth = 0.04;  // the line sample, as a share of the legend's width

// Colour map 0: the fixed colours, then the runs' colours.
constexpr int kBackground = 0;
constexpr int kInk = 1;  // box, labels, text
constexpr int kGrid = 2;
constexpr int kWheelInk = 3;
constexpr int kFirstRunColour = 4;
struct Rgb {
  PLINT r, g, b;
};
constexpr std::array<Rgb, 4> kFixedColours{{
    {255, 255, 255},  // background
    {0, 0, 0},        // ink
    {221, 221, 221},  // grid
    {90, 90, 90},     // wheel marks
}};
// Distinct on white and from each other; past the last, runs reuse them with another dash.
constexpr std::array<Rgb, 9> kRunColours{{
    {31, 119, 180},   // blue
    {214, 39, 40},    // red
    {44, 160, 44},    // green
    {255, 127, 14},   // orange
    {148, 103, 189},  // purple
    {140, 86, 75},    // brown
    {227, 119, 194},  // pink
    {23, 190, 207},   // cyan
    {188, 189, 34},   // olive
}};
constexpr PLINT kLineStyles = 8;  // PLplot's predefined styles 1 (solid) to 8
constexpr PLFLT kRunLineWidth = 2.5;

constexpr const char* kPositionLabel = "position (wheel units; a notch: 120)";
constexpr const char* kSpeedLabel = "speed (wheel units/ms)";
constexpr const char* kAmountLabel = "wheel units a frame (log)";
// The log panel's floor, in wheel units: frames without output are drawn there, below the
// smallest amount a frame can send (1).
constexpr double kAmountFloor = 0.5;
constexpr int kLimitInk = kWheelInk;

// The wheel events' signs: small up and down triangles above their ticks.
constexpr const char* kPlusMark = "#[0x25b2]";
constexpr const char* kMinusMark = "#[0x25bc]";

PLINT RunColour(std::size_t run) {
  return kFirstRunColour + static_cast<PLINT>(run % kRunColours.size());
}
PLINT RunStyle(std::size_t run) {
  return 1 + static_cast<PLINT>((run / kRunColours.size()) % static_cast<std::size_t>(kLineStyles));
}

// PLplot reads '#' as the start of an escape sequence; doubled it is a plain '#'.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

std::string WindowAxisName(const WindowAxis& panel) {
  return "window " + std::to_string(panel.window) +
         (panel.horizontal ? ", horizontal" : ", vertical");
}

// `suffix` in lower case.
bool EndsWithIgnoringCase(std::string_view path, std::string_view suffix) {
  if (path.size() < suffix.size()) return false;
  std::string_view tail = path.substr(path.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
  }
  return true;
}

// Whether the file holds a whole picture: an SVG ends with its closing tag, a PNG with its IEND
// chunk. A file cut short (a full disk) does not.
bool WrittenWhole(const std::string& path, bool png) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char tail[64] = {};
  std::size_t got = 0;
  if (std::fseek(file, -static_cast<long>(sizeof tail), SEEK_END) == 0) {
    got = std::fread(tail, 1, sizeof tail, file);
  }
  std::fclose(file);
  const std::string_view text(tail, got);
  if (png) {
    constexpr std::string_view kEnd("IEND\xAE\x42\x60\x82", 8);
    return text.size() >= kEnd.size() && text.substr(text.size() - kEnd.size()) == kEnd;
  }
  const std::size_t close = text.rfind("</svg>");
  return close != std::string_view::npos &&
         text.find_first_not_of(" \t\r\n", close + 6) == std::string_view::npos;
}

// A polyline in world coordinates.
struct Line {
  std::vector<PLFLT> x, y;
  void Add(double px, double py) {
    x.push_back(px);
    y.push_back(py);
  }
};

// One frame's output for one window and axis: the amounts of that frame added up.
struct Frame {
  double atMs;
  double amount;
};

std::vector<Frame> FramesOf(const PlotTrace& trace) {
  std::vector<Frame> frames;
  frames.reserve(trace.entries.size());
  for (const PlotEntry& e : trace.entries) {
    frames.push_back({e.startMs, e.positionAfter - e.positionBefore});
  }
  return frames;
}

// The frame interval to draw with: the run's own, or, when that is unusable, the shortest gap
// between two frames.
double UsableFrameInterval(double frameIntervalMs, const std::vector<Frame>& frames) {
  if (std::isfinite(frameIntervalMs) && frameIntervalMs > 0.0) return frameIntervalMs;
  double shortest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < frames.size(); ++i) {
    double gap = frames[i].atMs - frames[i - 1].atMs;
    if (gap > 0.0) shortest = std::min(shortest, gap);
  }
  return std::isfinite(shortest) ? shortest : 1.0;
}

// Merges `next` (later in time) into `into`.
void Merge(PlotEntry& into, const PlotEntry& next) {
  into.positionAfter = next.positionAfter;
  into.positionLow = std::min(into.positionLow, next.positionLow);
  into.positionHigh = std::max(into.positionHigh, next.positionHigh);
  into.speedLow = std::min(into.speedLow, next.speedLow);
  into.speedHigh = std::max(into.speedHigh, next.speedHigh);
  into.frames += next.frames;
}

// Regroups a trace's entries into columns `columnMs` long.
void Regroup(PlotTrace& trace, double columnMs) {
  std::vector<PlotEntry> columns;
  for (const PlotEntry& e : trace.entries) {
    const double start = std::floor(e.startMs / columnMs) * columnMs;
    if (!columns.empty() && columns.back().startMs == start) {
      Merge(columns.back(), e);
    } else {
      PlotEntry column = e;
      column.startMs = start;
      column.widthMs = columnMs;
      columns.push_back(column);
    }
  }
  trace.entries = std::move(columns);
  trace.entries.shrink_to_fit();
  trace.columnMs = columnMs;
}

// A column whose frames do not fill it has stretches of no output: speed 0 lies in its range.
void MarkGap(PlotEntry& column, double frameIntervalMs) {
  if (static_cast<double>(column.frames) * frameIntervalMs < 0.999 * column.widthMs) {
    column.speedLow = std::min(column.speedLow, 0.0);
    column.speedHigh = std::max(column.speedHigh, 0.0);
  }
}

// Every column but the last, which may still fill.
void MarkGaps(PlotTrace& trace, double frameIntervalMs) {
  for (std::size_t i = 0; i + 1 < trace.entries.size(); ++i) {
    MarkGap(trace.entries[i], frameIntervalMs);
  }
}

// The running sum, as steps: it changes at each frame's start and holds until the next.
Line PositionLine(const std::vector<Frame>& frames, double endMs) {
  Line line;
  double position = 0.0;
  double lastMs = 0.0;
  line.Add(0.0, 0.0);
  for (const Frame& f : frames) {
    line.Add(f.atMs, position);
    position += f.amount;
    line.Add(f.atMs, position);
    lastMs = f.atMs;
  }
  line.Add(std::max(endMs, lastMs), position);
  return line;
}

// Amount per frame over the frame interval, held for the frame; zero over frames without
// output, so that the line drops to zero between bursts and a glide's decay shows.
Line SpeedLine(const std::vector<Frame>& frames, double frameIntervalMs, double endMs) {
  Line line;
  line.Add(0.0, 0.0);
  double heldUntil = 0.0;  // the end of the last frame drawn
  double heldSpeed = 0.0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const double at = frames[i].atMs;
    const double speed = frames[i].amount / frameIntervalMs;
    // The next frame follows on when it starts within about one interval (frame starts come
    // from a clock in nanoseconds, so they are not exact multiples of the interval).
    double until = at + frameIntervalMs;
    if (i + 1 < frames.size() && frames[i + 1].atMs - at <= 1.5 * frameIntervalMs) {
      until = frames[i + 1].atMs;
    }
    if (at > heldUntil && heldSpeed != 0.0) {
      line.Add(heldUntil, 0.0);  // a frame or more without output before this one
    }
    line.Add(at, heldUntil < at ? 0.0 : heldSpeed);
    line.Add(at, speed);
    line.Add(until, speed);
    heldUntil = until;
    heldSpeed = speed;
  }
  line.Add(heldUntil, 0.0);
  line.Add(std::max(endMs, heldUntil), 0.0);
  return line;
}

// A thinned trace: each column's range of positions drawn at its start.
Line ColumnPositionLine(const PlotTrace& trace, double endMs) {
  Line line;
  line.Add(0.0, 0.0);
  double position = 0.0;
  double lastMs = 0.0;
  for (const PlotEntry& c : trace.entries) {
    line.Add(c.startMs, c.positionBefore);
    line.Add(c.startMs, c.positionLow);
    line.Add(c.startMs, c.positionHigh);
    line.Add(c.startMs + c.widthMs, c.positionAfter);
    position = c.positionAfter;
    lastMs = c.startMs + c.widthMs;
  }
  line.Add(std::max(endMs, lastMs), position);
  return line;
}

// A thinned trace: each column's range of speeds, zero between columns with no output.
Line ColumnSpeedLine(const PlotTrace& trace, double frameIntervalMs, double endMs) {
  Line line;
  line.Add(0.0, 0.0);
  double heldUntil = 0.0;
  for (PlotEntry c : trace.entries) {
    MarkGap(c, frameIntervalMs);  // the last column, too, now that the run is over
    if (c.startMs > heldUntil) {
      line.Add(heldUntil, 0.0);
      line.Add(c.startMs, 0.0);
    }
    line.Add(c.startMs, c.speedLow);
    line.Add(c.startMs, c.speedHigh);
    line.Add(c.startMs + c.widthMs, c.speedHigh);
    line.Add(c.startMs + c.widthMs, c.speedLow);
    heldUntil = c.startMs + c.widthMs;
  }
  line.Add(heldUntil, 0.0);
  line.Add(std::max(endMs, heldUntil), 0.0);
  return line;
}

// A speed line as amounts per frame on a log scale: each point's |speed| x the frame interval,
// as log10, no lower than the floor (where the speed is 0).
Line LogAmountLine(const Line& speed, double frameIntervalMs) {
  Line line;
  line.x = speed.x;
  line.y.reserve(speed.y.size());
  for (const PLFLT y : speed.y)
    line.y.push_back(std::log10(std::max(std::abs(y) * frameIntervalMs, kAmountFloor)));
  return line;
}

// The log panel's range: from the floor to the largest amount, at least 10 units, with room
// below for the wheel marks.
std::pair<double, double> LogRange(const std::vector<Line>& lines) {
  const double low = std::log10(kAmountFloor);
  double high = 1.0;
  for (const Line& l : lines)
    for (const PLFLT y : l.y) high = std::max(high, y);
  const double span = high - low;
  return {low - 0.14 * span, high + 0.06 * span};
}

// A y range that holds every line and zero, with room below the data for the wheel marks.
std::pair<double, double> YRange(const std::vector<Line>& lines) {
  double low = 0.0;
  double high = 0.0;
  for (const Line& l : lines) {
    for (PLFLT y : l.y) {
      low = std::min(low, y);
      high = std::max(high, y);
    }
  }
  if (high - low <= 0.0) return {-1.0, 1.0};
  const double span = high - low;
  return {low - 0.14 * span, high + 0.06 * span};
}

// Where everything goes on the page, in pixels from the top left corner.
struct Layout {
  double leftPx;             // the panels' left edge; the legend and the note start there too
  PLFLT yLabelDisplacement;  // the y labels' distance from the box, in text heights
  std::size_t legendColumns;
  std::size_t legendRows;
  double legendTopPx;
  double noteTopPx;
  double panelsTopPx;
  double heightPx;
  // Normalised device coordinates.
  PLFLT X(double px) const { return px / kPageWidthPx; }
  PLFLT Y(double pxFromTop) const { return 1.0 - pxFromTop / heightPx; }
};

// One panel's content.
struct Panel {
  std::string title;
  const char* yLabel;
  std::vector<Line> lines;  // one per run
  double low, high;         // the y range
  std::vector<const WheelMark*> wheels;
  double limit;   // above 0: the speed of the engine's per-frame limit, drawn as a dashed line
  bool logScale;  // y values are log10 of amounts per frame
};

std::vector<Panel> PanelsOf(const PlotInput& input, double endMs) {
  std::vector<Panel> panels;
  for (const WindowAxis& panel : input.panels) {
    Panel position{WindowAxisName(panel) + ": position", kPositionLabel, {}, 0, 0, {}, 0.0, false};
    Panel speed{WindowAxisName(panel) + ": speed", kSpeedLabel, {}, 0, 0, {}, 0.0, false};
    Panel amount{
        WindowAxisName(panel) + ": amount per frame", kAmountLabel, {}, 0, 0, {}, 0.0, true};
    const PlotTrace none;
    for (const PlotRun& run : input.runs) {
      const auto it = run.traces.find(panel);
      const PlotTrace& trace = it == run.traces.end() ? none : it->second;
      if (trace.columnMs > 0.0) {
        const double interval = std::isfinite(run.frameIntervalMs) ? run.frameIntervalMs : 1.0;
        position.lines.push_back(ColumnPositionLine(trace, endMs));
        speed.lines.push_back(ColumnSpeedLine(trace, interval, endMs));
        amount.lines.push_back(LogAmountLine(speed.lines.back(), interval));
      } else {
        const std::vector<Frame> frames = FramesOf(trace);
        const double interval = UsableFrameInterval(run.frameIntervalMs, frames);
        position.lines.push_back(PositionLine(frames, endMs));
        speed.lines.push_back(SpeedLine(frames, interval, endMs));
        amount.lines.push_back(LogAmountLine(speed.lines.back(), interval));
      }
    }
    // At most one mark of each sign per column of the picture.
    std::set<std::pair<long long, bool>> marked;
    for (const WheelMark& w : input.wheels) {
      if (w.window != panel.window || w.horizontal != panel.horizontal) continue;
      const auto column = std::llround(w.atMs / endMs * static_cast<double>(kPlotColumns));
      if (marked.insert({column, w.delta < 0}).second) position.wheels.push_back(&w);
    }
    speed.wheels = position.wheels;
    amount.wheels = position.wheels;
    std::tie(position.low, position.high) = YRange(position.lines);
    std::tie(speed.low, speed.high) = YRange(speed.lines);
    std::tie(amount.low, amount.high) = LogRange(amount.lines);
    // The engine's per-frame limit, where the speeds come near it.
    if (!input.runs.empty() && std::isfinite(input.runs.front().frameIntervalMs) &&
        input.runs.front().frameIntervalMs > 0.0) {
      const double limit = kMaxFrameAmount / input.runs.front().frameIntervalMs;
      if (limit <= speed.high || -limit >= speed.low) {
        speed.limit = limit;
        amount.limit = std::log10(static_cast<double>(kMaxFrameAmount));
      }
    }
    panels.push_back(std::move(position));
    panels.push_back(std::move(speed));
    panels.push_back(std::move(amount));
  }
  return panels;
}

// About how many characters wide the widest number on a y axis from low to high is.
double TickLabelChars(double low, double high) {
  const double biggest = std::max(std::abs(low), std::abs(high));
  double chars = biggest >= 1.0 ? std::floor(std::log10(biggest)) + 1.0 : 1.0;
  if (low < 0.0) chars += 1.0;             // the minus sign
  const double step = (high - low) / 5.0;  // about PLplot's spacing of the numbers
  if (step < 1.0) chars += 1.0 + std::ceil(-std::log10(step));  // the point and the decimals
  return std::min(chars, 8.0);  // past seven digits PLplot writes a separate "x10^n"
}

Layout LayOut(const PlotInput& input, const std::vector<Panel>& panels) {
  Layout layout{};
  // The y labels clear the widest number (a character takes about one text height), and the
  // margin clears the labels.
  double chars = 4.0;
  for (const Panel& p : panels)
    if (!p.logScale) chars = std::max(chars, TickLabelChars(p.low, p.high));
  layout.yLabelDisplacement = 2.3 + chars;
  layout.leftPx = std::max(kMinLeftMarginPx, (layout.yLabelDisplacement + 1.3) * kTextPx);

  const std::size_t runs = input.runs.size();
  if (runs > 0) {
    // pllegend gives every column the width of the longest text: about 5 text heights for the
    // sample and the gap, plus 0.92 a character, and about 1.8 between columns.
    std::size_t longest = 0;
    for (const PlotRun& r : input.runs) longest = std::max(longest, r.label.size());
    const double columnPx = (5.0 + 0.92 * static_cast<double>(longest)) * kTextPx;
    const double gapPx = 1.8 * kTextPx;
    const double widthPx = kPageWidthPx - layout.leftPx - kRightMarginPx;
    const auto fit = static_cast<std::size_t>(std::floor((widthPx + gapPx) / (columnPx + gapPx)));
    layout.legendColumns = std::clamp<std::size_t>(fit, 1, std::min(runs, kMaxLegendColumns));
    layout.legendRows = (runs + layout.legendColumns - 1) / layout.legendColumns;
  }
  layout.legendTopPx = kTitleBandPx;
  layout.noteTopPx = layout.legendTopPx + kLegendRowPx * static_cast<double>(layout.legendRows);
  layout.panelsTopPx = layout.noteTopPx + kNoteBandPx;
  layout.heightPx =
      layout.panelsTopPx + static_cast<double>(panels.size()) * kPanelPx + kBottomMarginPx;
  return layout;
}

void DrawPanel(const Layout& page, double topPx, const Panel& panel, double endMs) {
  const double boxTop = topPx + kPanelTitlePx;
  const double boxBottom = boxTop + kPanelBoxPx;
  plvpor(page.X(page.leftPx), page.X(kPageWidthPx - kRightMarginPx), page.Y(boxBottom),
         page.Y(boxTop));
  const double low = panel.low;
  const double high = panel.high;
  plwind(0.0, endMs, low, high);

  pllsty(1);
  plwidth(1.0);
  plcol0(kGrid);
  plbox("g", 0.0, 0, panel.logScale ? "gl" : "g", 0.0, 0);
  plcol0(kWheelInk);
  if (!panel.logScale && low < 0.0 && high > 0.0) pljoin(0.0, 0.0, endMs, 0.0);

  // The wheel events: a tick up from the bottom of the box, the delta's sign above it.
  const double tickTop = low + 0.07 * (high - low);
  const double signAt = low + 0.08 * (high - low);
  plschr(0.0, kWheelMarkScale);
  plwidth(1.5);
  for (const WheelMark* w : panel.wheels) {
    pljoin(w->atMs, low, w->atMs, tickTop);
    plptex(w->atMs, signAt, 1.0, 0.0, 0.5, w->delta < 0 ? kMinusMark : kPlusMark);
  }
  plschr(0.0, 1.0);

  // The per-frame limit: a dashed line, named at its right end.
  if (panel.limit > 0.0) {
    plcol0(kLimitInk);
    pllsty(2);
    plwidth(1.0);
    for (const double at : {panel.limit, -panel.limit}) {
      if (at < low || at > high) continue;
      pljoin(0.0, at, endMs, at);
      plschr(0.0, kNoteScale);
      plptex(0.995 * endMs, at - 0.07 * (high - low), 1.0, 0.0, 1.0,
             "per-frame limit: 1200 wheel units a frame");
      plschr(0.0, 1.0);
    }
    pllsty(1);
  }

  plwidth(kRunLineWidth);
  for (std::size_t run = 0; run < panel.lines.size(); ++run) {
    const Line& line = panel.lines[run];
    plcol0(RunColour(run));
    pllsty(RunStyle(run));
    plline(static_cast<PLINT>(line.x.size()), line.x.data(), line.y.data());
  }

  pllsty(1);
  plwidth(1.0);
  plcol0(kInk);
  plbox("bcnst", 0.0, 0, panel.logScale ? "bcnstvl" : "bcnstv", 0.0, 0);
  plmtex("t", 1.0, 0.0, 0.0, Escaped(panel.title).c_str());
  plmtex("b", 3.0, 0.5, 0.5, "time (ms)");
  plmtex("l", page.yLabelDisplacement, 0.5, 0.5, panel.yLabel);
}

void DrawLegend(const Layout& page, const std::vector<PlotRun>& runs) {
  const double bottom = page.legendTopPx + kLegendRowPx * static_cast<double>(page.legendRows);
  plvpor(page.X(page.leftPx), page.X(kPageWidthPx - kRightMarginPx), page.Y(bottom),
         page.Y(page.legendTopPx));
  plwind(0.0, 1.0, 0.0, 1.0);

  const std::size_t n = runs.size();
  std::vector<std::string> texts;
  texts.reserve(n);
  for (const PlotRun& r : runs) texts.push_back(Escaped(r.label));
  std::vector<const char*> textPointers;
  for (const std::string& t : texts) textPointers.push_back(t.c_str());
  std::vector<PLINT> options(n, PL_LEGEND_LINE);
  std::vector<PLINT> textColours(n, kInk);
  std::vector<PLINT> lineColours(n);
  std::vector<PLINT> lineStyles(n);
  std::vector<PLFLT> lineWidths(n, kRunLineWidth);
  for (std::size_t i = 0; i < n; ++i) {
    lineColours[i] = RunColour(i);
    lineStyles[i] = RunStyle(i);
  }
  PLFLT width = 0.0;
  PLFLT height = 0.0;
  pllegend(&width, &height, PL_LEGEND_ROW_MAJOR, PL_POSITION_LEFT | PL_POSITION_TOP, 0.0, 0.0,
           kLegendSampleWidth, kBackground, kInk, 1, static_cast<PLINT>(page.legendRows),
           static_cast<PLINT>(page.legendColumns), static_cast<PLINT>(n), options.data(), 1.0, 1.0,
           kLegendSpacing, 0.0, textColours.data(), textPointers.data(), nullptr, nullptr, nullptr,
           nullptr, lineColours.data(), lineStyles.data(), lineWidths.data(), nullptr, nullptr,
           nullptr, nullptr);
}

void DrawPage(const Layout& page, const PlotInput& input, const std::vector<Panel>& panels,
              double endMs) {
  pladv(0);
  // PLplot scales its default text height with the page's size; here text keeps one size
  // however tall the page grows.
  PLFLT left = 0.0;
  PLFLT right = 0.0;
  PLFLT bottom = 0.0;
  PLFLT top = 0.0;
  plgspa(&left, &right, &bottom, &top);  // in millimetres
  plschr((right - left) * kTextPx / kPageWidthPx, 1.0);
  plsyax(7, 0);  // whole numbers up to seven digits, rather than a separate "x10^n"

  // The title, across the page.
  plvpor(0.0, 1.0, page.Y(kTitleBandPx), 1.0);
  plwind(0.0, 1.0, 0.0, 1.0);
  plcol0(kInk);
  plschr(0.0, kTitleScale);
  plptex(0.5, 0.45, 1.0, 0.0, 0.5, Escaped(input.title).c_str());
  plschr(0.0, 1.0);

  if (!input.runs.empty()) DrawLegend(page, input.runs);

  plvpor(page.X(page.leftPx), page.X(kPageWidthPx - kRightMarginPx),
         page.Y(page.noteTopPx + kNoteBandPx), page.Y(page.noteTopPx));
  plwind(0.0, 1.0, 0.0, 1.0);
  plcol0(kWheelInk);
  plschr(0.0, kNoteScale);
  const std::string note =
      input.panels.empty()
          ? std::string("No window or axis to show.")
          : std::string(
                "A notch is 120 wheel units; at most 1200 go out a frame. Along the bottom: "
                "the wheel events (") +
                kPlusMark + " > 0, " + kMinusMark + " < 0)";
  plptex(0.0, 0.4, 1.0, 0.0, 0.0, note.c_str());
  plschr(0.0, 1.0);

  double panelTop = page.panelsTopPx;
  for (const Panel& panel : panels) {
    DrawPanel(page, panelTop, panel, endMs);
    panelTop += kPanelPx;
  }
}

bool HasDevice(const char* name) {
  constexpr int kMaxDevices = 128;
  std::array<const char*, kMaxDevices> menus{};
  std::array<const char*, kMaxDevices> names{};
  const char** menuPointer = menus.data();
  const char** namePointer = names.data();
  int count = kMaxDevices;
  plgDevs(&menuPointer, &namePointer, &count);
  for (int i = 0; i < count && i < kMaxDevices; ++i) {
    if (names[static_cast<std::size_t>(i)] != nullptr &&
        std::strcmp(names[static_cast<std::size_t>(i)], name) == 0) {
      return true;
    }
  }
  return false;
}

// PLplot keeps its streams in global state.
std::mutex plplotMutex;

}  // namespace

// For the sanitizers, in sanitized builds. Under PLplot's PNG driver, fontconfig and Pango build
// process-wide font caches that they never free (LeakSanitizer), and hand them between Pango's
// font-loading thread and the caller through synchronisation that ThreadSanitizer cannot see in
// those uninstrumented libraries.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango\n";
}
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\nrace:libpango\nrace:libglib\n";
}

void AddToPlot(PlotRun& run, const Delivery& d) {
  PlotTrace& trace = run.traces[{d.window, d.horizontal}];
  const double atMs = static_cast<double>(d.atNs) / 1e6;
  const double amount = static_cast<double>(d.amount);
  const double interval =
      std::isfinite(run.frameIntervalMs) && run.frameIntervalMs > 0.0 ? run.frameIntervalMs : 1.0;
  const double before = trace.entries.empty() ? 0.0 : trace.entries.back().positionAfter;
  PlotEntry frame{atMs,
                  0.0,
                  before,
                  before + amount,
                  std::min(before, before + amount),
                  std::max(before, before + amount),
                  amount / interval,
                  amount / interval,
                  1};
  if (trace.columnMs > 0.0) {
    frame.startMs = std::floor(atMs / trace.columnMs) * trace.columnMs;
    frame.widthMs = trace.columnMs;
  }
  if (!trace.entries.empty() && trace.entries.back().startMs == frame.startMs) {
    PlotEntry& last = trace.entries.back();
    if (trace.columnMs > 0.0) {
      Merge(last, frame);
    } else {
      // Another amount in the same frame: the frame's total.
      last.positionAfter += amount;
      last.positionLow = std::min(last.positionLow, last.positionAfter);
      last.positionHigh = std::max(last.positionHigh, last.positionAfter);
      const double speed = (last.positionAfter - last.positionBefore) / interval;
      last.speedLow = last.speedHigh = speed;
    }
  } else {
    if (trace.columnMs > 0.0 && !trace.entries.empty()) MarkGap(trace.entries.back(), interval);
    trace.entries.push_back(frame);
  }
  if (trace.columnMs == 0.0 && trace.entries.size() > kMaxPlotEntries) {
    // From frames to columns: the shortest power-of-two multiple of the frame interval that
    // leaves at most kPlotColumns of them up to now.
    double columnMs = 2.0 * interval;
    while (atMs / columnMs >= static_cast<double>(kPlotColumns)) columnMs *= 2.0;
    Regroup(trace, columnMs);
    MarkGaps(trace, interval);
  } else if (trace.columnMs > 0.0 && trace.entries.size() > kPlotColumns) {
    Regroup(trace, 2.0 * trace.columnMs);
    MarkGaps(trace, interval);
  }
}

bool IsPlotPath(const std::string& path) {
  return EndsWithIgnoringCase(path, ".png") || EndsWithIgnoringCase(path, ".svg");
}

double PlotHeightPx(const PlotInput& input) {
  const double endMs = std::isfinite(input.endMs) && input.endMs > 0.0 ? input.endMs : 1.0;
  return std::round(LayOut(input, PanelsOf(input, endMs)).heightPx);
}

std::string PlotRefusal(const std::string& path, const PlotInput& input) {
  if (!EndsWithIgnoringCase(path, ".png")) return {};
  const double height = PlotHeightPx(input);
  if (height <= kMaxPngHeightPx) return {};
  return "a PNG plot is at most " + std::to_string(std::lround(kMaxPngHeightPx)) +
         " pixels tall, and the " + std::to_string(input.panels.size()) +
         " windows and axes of this one need " + std::to_string(std::lround(height)) +
         ": write it as SVG (a --plot name ending in .svg)";
}

bool WritePlot(const std::string& path, const PlotInput& input, std::string& error) {
  if (std::string refusal = PlotRefusal(path, input); !refusal.empty()) {
    error = std::move(refusal);
    return false;
  }
  // PLplot ends the process when it cannot open its file, so the file is tried first.
  if (std::FILE* probe = std::fopen(path.c_str(), "wb")) {
    std::fclose(probe);
  } else {
    error = "cannot write the plot to \"" + path + "\": " + std::strerror(errno);
    return false;
  }

  const bool png = EndsWithIgnoringCase(path, ".png");
  const char* device = png ? "pngcairo" : "svg";
  const double endMs = std::isfinite(input.endMs) && input.endMs > 0.0 ? input.endMs : 1.0;
  const std::vector<Panel> panels = PanelsOf(input, endMs);
  const Layout page = LayOut(input, panels);

  std::lock_guard lock(plplotMutex);
  // Without its driver, PLplot would ask on standard input which device to use.
  if (!HasDevice(device)) {
    std::remove(path.c_str());
    error = std::string("PLplot has no \"") + device + "\" driver to write \"" + path + "\"";
    return false;
  }

  PLINT previousStream = 0;
  plgstrm(&previousStream);
  PLINT stream = 0;
  plmkstrm(&stream);
  if (stream < 0) {
    plsstrm(previousStream);
    std::remove(path.c_str());
    error = "PLplot cannot open another stream to write \"" + path + "\"";
    return false;
  }
  plsdev(device);
  // To PLplot, "-" is standard output, which carries the tool's CSV.
  plsfnam(path == "-" ? "./-" : path.c_str());
  plspage(0.0, 0.0, static_cast<PLINT>(kPageWidthPx),
          static_cast<PLINT>(std::lround(page.heightPx)), 0, 0);
  plscmap0n(kFirstRunColour + static_cast<PLINT>(kRunColours.size()));
  for (std::size_t i = 0; i < kFixedColours.size(); ++i) {
    plscol0(static_cast<PLINT>(i), kFixedColours[i].r, kFixedColours[i].g, kFixedColours[i].b);
  }
  for (std::size_t i = 0; i < kRunColours.size(); ++i) {
    plscol0(kFirstRunColour + static_cast<PLINT>(i), kRunColours[i].r, kRunColours[i].g,
            kRunColours[i].b);
  }
  plinit();
  DrawPage(page, input, panels, endMs);
  plend1();
  plsstrm(previousStream);

  if (!WrittenWhole(path, png)) {
    std::remove(path.c_str());
    error = "the plot could not be written whole to \"" + path + "\" (is the disk full?)";
    return false;
  }
  return true;
}

}  // namespace quorvel::sim
