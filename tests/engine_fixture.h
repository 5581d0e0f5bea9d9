// Shared set-up for the engine's tests: a fresh simulated desktop and engine state per test,
// and small helpers to build events and read back what the windows received.
#pragma once

#include "engine/engine_state.h"
#include "intake/event_ring.h"
#include "intake/wheel_event.h"
#include "motion/ingest.h"
#include "motion/physics.h"
#include "motion/step.h"
#include "platform/sim_desktop.h"
#include "quorvel/quorvel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace quorvel::test {

// The simulated counter runs at 10 MHz.
inline constexpr double kTicksPerMs = 10000.0;
inline constexpr double kStepMs = 1000.0 / 120.0;  // the frame step at 60 Hz: 8.333333333333334
inline constexpr std::int64_t kBaseTick = simdesk::kDefaultCounter;

constexpr std::int64_t Ticks(double ms) {
  return static_cast<std::int64_t>(ms * kTicksPerMs);
}

inline void SetDefaultPhysics() {
  SetPhysics(kDistanceScaleLimits.defaultValue, kSmoothingMsLimits.defaultValue,
             kAccelerationGainLimits.defaultValue, kMomentumGainLimits.defaultValue);
}

// Stops the engine if a test left it running (or in its failed-start state).
inline void StopEngine() {
  StopSmoothScroll();
  if (gEngine.frameThread != nullptr && desk::JoinThread(gEngine.frameThread))
    gEngine.frameThread = nullptr;
}

inline void ResetEngine() {
  Clear();
  ResetMotion();
  SetDefaultPhysics();
  gEngine.ticksPerMs.store(kTicksPerMs);
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopEngine();
    simdesk::Reset();
    ResetEngine();
  }
  void TearDown() override {
    StopEngine();
    simdesk::Reset();
    ResetEngine();
  }
};

inline WheelEvent Event(std::int32_t delta, std::int64_t tick, desk::HWND window,
                        std::int32_t x = 100, std::int32_t y = 100, std::uint8_t horizontal = 0,
                        std::uint16_t keyState = 0) {
  return WheelEvent{delta, tick, window, x, y, keyState, horizontal};
}

// The signed amount a posted wheel message or an injected input carries.
inline std::int32_t AmountOf(const simdesk::PostedMessage& m) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(m.wParam >> 16));
}
inline std::int32_t AmountOf(const simdesk::InjectedInput& in) {
  return static_cast<std::int32_t>(in.record.mi.mouseData);
}

// The sum of every amount the windows received so far, by either route.
inline std::int64_t DeliveredTotal() {
  std::int64_t total = 0;
  for (const auto& m : simdesk::Posted()) total += AmountOf(m);
  for (const auto& in : simdesk::Injected()) total += AmountOf(in);
  return total;
}

// One frame of slot work as the frame loop does it: every active slot stepped in table order
// with the physics values of this moment.
inline void StepAll(std::int64_t frameTick, double stepMs = kStepMs) {
  const double smoothingMs = gEngine.physics.smoothingMs.load();
  const double momentumGain = gEngine.physics.momentumGain.load();
  for (ScrollSlot& slot : gEngine.slots) {
    if (slot.active == 1) StepSlot(slot, stepMs, smoothingMs, momentumGain, frameTick);
  }
}

inline int ActiveSlots() {
  int n = 0;
  for (const ScrollSlot& slot : gEngine.slots) n += slot.active;
  return n;
}

}  // namespace quorvel::test
