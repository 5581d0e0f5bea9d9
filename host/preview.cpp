/*
 * Turns a gesture and a set of physics values into the frames and captions of a plot.
 * ComputePreview has PreviewScript write the gesture as script text, parses that text and runs the
 * session, which hands its deliveries to Collect. Collect keeps the running total in the curve
 * itself; the speeds are filled in after the run, since the frame interval comes back with the
 * session's result. PreviewCaptions then reads the finished curve.
 */
#include "host/preview.h"

#include "session/script.h"
#include "session/session.h"
#include "settings/shortest.h"

#include <algorithm>
#include <cstdio>
#include <variant>

namespace quorvel::host {

namespace {

constexpr int kSpinNotches = 12;
constexpr int kSpinGapMs = 15;

// `context` is the curve that ComputePreview passes to RunSession. The total is raised before the
// position is taken from it, so deliveries of 10 and 15 give the positions 10 and 25.
void Collect(void* context, const sim::Delivery& delivery) {
  auto& curve = *static_cast<PreviewCurve*>(context);
  curve.total += delivery.amount;
  PreviewFrame frame;
  frame.ms = static_cast<double>(delivery.atNs) / 1e6;
  frame.amount = delivery.amount;
  frame.position = static_cast<double>(curve.total);
  frame.unitsPerMs = 0;  // the interval is known once the session has started
  curve.frames.push_back(frame);
}

}  // namespace

std::string PreviewScript(PreviewGesture gesture, const PhysicsSet& physics, bool wholeNotches) {
  std::string text = "# quorvel-host's settings preview\ndisplay 60\nwindow 1\nphysics";
  for (const double v : physics) {
    text += ' ';
    text += ShortestText(v);
  }
  text += "\n";
  const int notches = gesture == PreviewGesture::kOneNotch ? 1 : kSpinNotches;
  for (int i = 0; i < notches; ++i) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely about "literal" + std::string&&.
    text += "at ";
    // Times count from 0: the last of the twelve spin notches is at 11 * 15 = 165 ms.
    text += std::to_string(i * kSpinGapMs);
    text += wholeNotches ? " wheel 120 1 960 540 notches\n" : " wheel 120 1 960 540\n";
  }
  return text;
}

PreviewCurve ComputePreview(PreviewGesture gesture, const PhysicsSet& physics, bool wholeNotches) {
  PreviewCurve curve;
  const auto parsed = sim::ParseScript(PreviewScript(gesture, physics, wholeNotches));
  const auto* script = std::get_if<sim::Script>(&parsed);
  if (script == nullptr) return curve;  // the script above always parses
  const sim::SessionEnd end = sim::RunSession(*script, std::nullopt, Collect, &curve);
  curve.frameIntervalMs = end.frameIntervalMs;
  for (PreviewFrame& frame : curve.frames) {
    // An interval of 0 gives speed 0 instead of a division by zero.
    frame.unitsPerMs = end.frameIntervalMs > 0 ? frame.amount / end.frameIntervalMs : 0;
  }
  return curve;
}

std::vector<std::string> PreviewCaptions(const PreviewCurve& curve, bool speed) {
  char number[64];
  if (speed) {
    double largest = 0;
    // The search starts at 0, so a curve without frames reads "0.0".
    for (const PreviewFrame& f : curve.frames) largest = std::max(largest, f.unitsPerMs);
    std::snprintf(number, sizeof number, "%.1f", largest);
    return {"speed: up to " + std::string(number) + " units/ms",
            "up to " + std::string(number) + " units/ms", "max " + std::string(number) + " u/ms"};
  }
  // This is the start of the last frame, not its end; an empty curve gives 0 ms.
  const double lastMs = curve.frames.empty() ? 0 : curve.frames.back().ms;
  std::snprintf(number, sizeof number, "%.0f", lastMs);
  const std::string units = std::to_string(curve.total);
  return {"position: " + units + " units in " + number + " ms",
          units + " units in " + number + " ms", units + " u, " + number + " ms"};
}

}  // namespace quorvel::host
