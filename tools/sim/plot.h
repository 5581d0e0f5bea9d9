// The motion as a picture: scroll position and speed over time, per window and axis.
#pragma once

#include "session/session.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace quorvel::sim {

// A picture cannot show more than about two columns of its width: past kMaxPlotEntries frames a
// trace is thinned to at most kPlotColumns columns of equal length in time, each with the range
// of positions and speeds within it, and columns twice as long whenever that count is passed.
inline constexpr std::size_t kMaxPlotEntries = 4096;
inline constexpr std::size_t kPlotColumns = 2048;

// A frame (widthMs 0: all the frame's amounts added up) or a column of frames.
struct PlotEntry {
  double startMs;
  double widthMs;
  double positionBefore, positionAfter;  // the running sum of the amounts
  double positionLow, positionHigh;      // over the entry, both ends included
  double speedLow, speedHigh;            // wheel units per ms; a column with a gap holds 0
  std::size_t frames;                    // frames with output in the entry
};

// One run's output for one window and axis, as the plot keeps it: in time order, either all
// frames or all columns.
struct PlotTrace {
  std::vector<PlotEntry> entries;
  double columnMs = 0.0;  // 0: frames
};

struct PlotRun {
  std::string label;  // the legend's text, e.g. "distance 6.5, smoothing 70 ms, ..."
  double frameIntervalMs;
  std::map<WindowAxis, PlotTrace> traces;
};

// Takes one delivery into the run's trace for its window and axis. Deliveries come in time
// order.
void AddToPlot(PlotRun& run, const Delivery& d);

struct WheelMark {
  double atMs;
  int window;
  bool horizontal;
  std::int32_t delta;
};

struct PlotInput {
  std::string title;               // the script's file name
  std::vector<PlotRun> runs;       // one per physics set; the same script each time
  std::vector<WheelMark> wheels;   // the script's wheel events
  std::vector<WindowAxis> panels;  // which window and axis get a position and a speed panel
  double endMs;                    // the time axis runs from 0 to here
};

// The path names a picture the plot can write: it ends in ".svg" or ".png", any case.
bool IsPlotPath(const std::string& path);

// The tallest PNG the plot can write, in pixels: the largest image cairo makes.
inline constexpr double kMaxPngHeightPx = 32767.0;

// The picture's height in pixels, which grows with the panels and the legend's rows: what
// `input`'s panels and runs (their labels; their traces do not count) make of it.
double PlotHeightPx(const PlotInput& input);

// Why `input` cannot be drawn into `path` whatever the run gives (a PNG taller than
// kMaxPngHeightPx), or an empty text.
std::string PlotRefusal(const std::string& path, const PlotInput& input);

// Writes the plot: SVG, or PNG when the path ends in ".png". False, with a message, when the
// file cannot be written whole (it is then removed).
bool WritePlot(const std::string& path, const PlotInput& input, std::string& error);

}  // namespace quorvel::sim
