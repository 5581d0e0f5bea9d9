// The motion as a picture: scroll position and speed over time, per window and axis.
#pragma once

#include "tools/sim/session.h"

#include <string>
#include <vector>

namespace quorvel::sim {

struct PlotRun {
  std::string label;  // the legend's text, e.g. "DS 6.5  SM 70  AG 1  MG 1"
  std::vector<Delivery> deliveries;
  double frameIntervalMs;
};

struct WheelMark {
  double atMs;
  int window;
  bool horizontal;
  std::int32_t delta;
};

struct PlotInput {
  std::string title;               // e.g. the script's file name
  std::vector<PlotRun> runs;       // one per physics set; the same script each time
  std::vector<WheelMark> wheels;   // the script's wheel events
  std::vector<WindowAxis> panels;  // which window and axis get a position and a speed panel
  double endMs;                    // the time axis runs from 0 to here
};

// Writes the plot: SVG, or PNG when the path ends in ".png". False, with a message, when the
// file cannot be written.
bool WritePlot(const std::string& path, const PlotInput& input, std::string& error);

}  // namespace quorvel::sim
