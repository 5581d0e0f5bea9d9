// The settings window's preview: a gesture run through the engine's own code in virtual time, as
// quorvel-sim runs it (the same session over the simulated desktop), for a set of physics values.
// Plain code, tested natively against quorvel-sim's CSV for the same gesture.
#pragma once

#include "settings/physics_names.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::host {

enum class PreviewGesture : std::uint8_t {
  kOneNotch,  // one notch of the wheel
  kFastSpin,  // twelve notches 15 ms apart, then the glide
};

using PhysicsSet = std::array<double, kPhysicsValueCount>;  // in the order of kPhysicsNames

// One frame's output.
struct PreviewFrame {
  double ms;            // the frame's start
  std::int32_t amount;  // wheel units
  double position;      // wheel units delivered so far, this frame's included
  double unitsPerMs;    // this frame's amount over the frame interval
};

struct PreviewCurve {
  std::vector<PreviewFrame> frames;
  double frameIntervalMs = 0;
  std::int64_t total = 0;
};

// The gesture as a quorvel-sim script, with the physics values in force; with `wholeNotches`,
// each wheel event asks for whole notches (a [[program]] with output = "notches").
std::string PreviewScript(PreviewGesture gesture, const PhysicsSet& physics,
                          bool wholeNotches = false);

// The gesture's output, frame by frame: the deliveries of quorvel-sim's session for
// PreviewScript(gesture, physics, wholeNotches).
PreviewCurve ComputePreview(PreviewGesture gesture, const PhysicsSet& physics,
                            bool wholeNotches = false);

// A plot's caption in the forms it may take, longest first, each with its numbers whole: the
// window draws the first that fits. `speed`: the speed plot's ("up to 12.5 units/ms"), else the
// position plot's ("780 units in 302 ms").
std::vector<std::string> PreviewCaptions(const PreviewCurve& curve, bool speed);

// The legend's name for the faint curves: the values before the last change.
inline constexpr char kPreviewBeforeLegend[] = "before the last change";

}  // namespace quorvel::host
