// Shared set-up for the engine's tests: a fresh simulated desktop per test; for the motion and
// delivery tests a motion state and physics values of the test's own, for the tests of the
// exported functions the engine's own state reset; small helpers to build events and read back
// what the windows received.
#pragma once

#include "engine/engine_state.h"
#include "engine/frame_loop.h"
#include "intake/event_ring.h"
#include "intake/wheel_event.h"
#include "motion/ingest.h"
#include "motion/physics.h"
#include "motion/step.h"
#include "output/deliver.h"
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

// Stops the engine if a test left it running (or in its failed-start state).
inline void StopEngine() {
  StopSmoothScroll();
  if (gEngine.frameThread != nullptr && desk::JoinThread(gEngine.frameThread))
    gEngine.frameThread = nullptr;
}

inline void ResetEngine() {
  EngineClearQueue();
  EngineResetMotion();
  SetScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                   QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT);
  gEngine.ticksPerMs.store(kTicksPerMs);
}

// Tests of the exported functions and the engine's thread: gEngine itself, reset around each.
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

  static int ActiveSlots() {
    int n = 0;
    for (const ScrollSlot& slot : CopySlots()) n += slot.active;
    return n;
  }
};

// The frame loop's slot work for one frame, then its batch of injected inputs sent.
inline FrameReport StepAndSend(SlotTable& slots, const FrameStep& frame) {
  desk::InputBatch injections;
  injections.count = 0;
  const FrameReport report = StepSlots(slots, frame, injections);
  desk::SendInputBatch(injections);
  return report;
}

// Delivery of one amount as the frame loop does it: decided, and an injected input sent at once.
inline void DeliverAndSend(ScrollSlot& slot, std::int32_t amount, std::int64_t frameTick) {
  desk::InputBatch injections;
  injections.count = 0;
  DeliverWheel(slot, amount, frameTick, injections);
  desk::SendInputBatch(injections);
}

// Tests of ingestion, stepping and delivery: a motion state and physics values of their own,
// with the 10 MHz counter. The helpers run the engine's operations (IngestEvent, ResetMotion,
// FindOrClaimSlot, SetPhysics) on them.
class MotionTest : public ::testing::Test {
 protected:
  void SetUp() override { simdesk::Reset(); }
  void TearDown() override { simdesk::Reset(); }

  IngestReport Ingest(const WheelEvent& event) {
    return IngestEvent(motion, event, physics, kTicksPerMs);
  }
  void ClearMotion() { ResetMotion(motion); }
  ScrollSlot& SlotFor(desk::HWND window, std::uint8_t horizontal) {
    return FindOrClaimSlot(motion.slots, window, horizontal);
  }
  void SetPhysics(double distanceScale, double smoothingMs, double accelerationGain,
                  double momentumGain) {
    quorvel::SetPhysics(physics, distanceScale, smoothingMs, accelerationGain, momentumGain);
  }

  // One frame of slot work, by the frame loop's own function, with the physics values of this
  // moment; the frame's injected inputs are sent after it, as the frame loop sends them.
  void StepAll(std::int64_t frameTick, double stepMs = kStepMs) {
    StepAndSend(motion.slots, {stepMs, physics.smoothingMs.load(), physics.momentumGain.load(),
                               frameTick, kTicksPerMs});
  }

  int ActiveSlots() const {
    int n = 0;
    for (const ScrollSlot& slot : motion.slots) n += slot.active;
    return n;
  }

  MotionState motion;
  ScrollPhysics physics;  // the defaults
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

}  // namespace quorvel::test
