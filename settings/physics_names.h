// The four physics values as people and programs name them, and the named sets of them that
// every tool offers. One table, read by the settings file, quorvel-sim, the host's windows and the
// lab page:
// - `key` is the settings file's key and the name in machine-read output (JSON, CSV headers);
// - `word` and `unit` are what a person reads in a legend, a summary or a message;
// - `label` is the title of the value's control in a window or a page;
// - `shortName` (in any case) and `fieldName` are accepted as input, and printed only where a
//   tool lists the names it accepts;
// - `inlineUnit` follows the value in a short text such as a legend ("smoothing 70 ms"), where
//   `unit` would be too long; empty where the value reads as a plain number.
#pragma once

#include "motion/physics.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace quorvel {

enum class PhysicsValue : std::size_t { kDistance, kSmoothing, kAcceleration, kMomentum };

inline constexpr std::size_t kPhysicsValueCount = 4;

struct PhysicsName {
  std::string_view key;        // "distance_scale"
  std::string_view word;       // "distance"
  std::string_view label;      // "Distance per notch"
  std::string_view unit;       // "x 120 units per notch": what one step of the value means
  std::string_view shortName;  // "DS"
  std::string_view fieldName;  // "distanceScale"
  PhysicsLimits limits;
  std::string_view inlineUnit;  // " ms"
};

// In the order of SetScrollPhysics' arguments.
inline constexpr std::array<PhysicsName, kPhysicsValueCount> kPhysicsNames{{
    {"distance_scale", "distance", "Distance per notch", "x 120 wheel units per notch", "DS",
     "distanceScale", kDistanceScaleLimits, ""},
    {"smoothing_ms", "smoothing", "Smoothing", "ms", "SM", "smoothingMs", kSmoothingMsLimits,
     " ms"},
    {"acceleration_gain", "acceleration", "Acceleration", "gain", "AG", "accelerationGain",
     kAccelerationGainLimits, ""},
    {"momentum_gain", "momentum", "Momentum", "gain", "MG", "momentumGain", kMomentumGainLimits,
     ""},
}};

constexpr const PhysicsName& NameOf(PhysicsValue value) {
  return kPhysicsNames[static_cast<std::size_t>(value)];
}

// Whether two ASCII texts are equal once their letters' case is ignored.
constexpr bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value a name stands for, by any of its accepted spellings (key, word and field name in
// exact case, the short name in any case); nullptr for none.
constexpr const PhysicsName* FindPhysicsName(std::string_view text) {
  for (const PhysicsName& n : kPhysicsNames) {
    if (text == n.key || text == n.word || SameIgnoringCase(text, n.shortName) ||
        text == n.fieldName) {
      return &n;
    }
  }
  return nullptr;
}
// By key (under the sanitizers GCC cannot compare the table's addresses at compile time).
static_assert(FindPhysicsName("sm")->key == "smoothing_ms" &&
              FindPhysicsName("Ds")->key == "distance_scale" &&
              FindPhysicsName("Smoothing") == nullptr);

struct PhysicsPreset {
  std::string_view name;
  std::array<double, kPhysicsValueCount> values;  // in the order of kPhysicsNames
};

// Every preset keeps smoothing at 30 ms or more: below that a notch arrives as a jump.
inline constexpr std::array<PhysicsPreset, 4> kPhysicsPresets{{
    {"Default",
     {QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
      QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT}},
    {"Gentle", {4.0, 120.0, 0.5, 1.0}},
    {"Snappy", {6.5, 40.0, 1.0, 0.5}},
    {"Long glide", {6.5, 100.0, 1.0, 3.0}},
}};

// What a tool calls values that match no preset (the settings window's and the lab's lists).
inline constexpr std::string_view kNoPresetName = "Custom";

// The preset of that name (exact case), or nullptr.
constexpr const PhysicsPreset* FindPreset(std::string_view name) {
  for (const PhysicsPreset& p : kPhysicsPresets) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

constexpr bool PresetsWithinLimits() {
  for (const PhysicsPreset& p : kPhysicsPresets) {
    for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
      if (ClampPhysicsValue(p.values[i], kPhysicsNames[i].limits) != p.values[i]) return false;
    }
    if (p.values[static_cast<std::size_t>(PhysicsValue::kSmoothing)] < 30.0) return false;
  }
  return true;
}
static_assert(PresetsWithinLimits());

}  // namespace quorvel
