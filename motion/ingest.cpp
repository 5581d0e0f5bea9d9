#include "motion/ingest.h"

#include "engine/engine_state.h"
#include "motion/slots.h"
#include "motion/ticks.h"

#include <cmath>
#include <cstdint>

namespace quorvel {

void ResetMotion() {
  for (ScrollSlot& slot : gEngine.slots) ClearSlot(slot);
  gEngine.wheelIntensity = 0.0;
  gEngine.lastIngestTick = 0;
}

void IngestEvent(const WheelEvent& event) {
  EngineState& e = gEngine;
  const double notches = event.delta / kUnitsPerNotch;
  if (notches == 0.0) return;
  const double ticksPerMs = e.ticksPerMs.load();

  // Wheel intensity: an exponential average of the event rate with an 80 ms time constant,
  // restarted from 0 after a pause of more than 300 ms.
  double gapMs = kNoPreviousGapMs;
  if (e.lastIngestTick != 0)
    gapMs = static_cast<double>(TickDifference(event.tick, e.lastIngestTick)) / ticksPerMs;
  if (kMinGapMs > gapMs) gapMs = kMinGapMs;
  const double base = gapMs > kIntensityRestartGapMs ? 0.0 : e.wheelIntensity;
  const double decay = std::exp(-gapMs / kIntensityTimeConstantMs);
  e.lastIngestTick = event.tick;
  const double rate = std::fabs(notches) / (gapMs / 1000.0);
  const double cappedRate = kMaxEventRate < rate ? kMaxEventRate : rate;
  e.wheelIntensity = base + (1.0 - decay) * (cappedRate - base);

  ScrollSlot& slot = FindOrClaimSlot(event.window, event.horizontal);

  // Cursor jump: the pointer moved more than 150 pixels since this slot's previous event. The
  // differences are taken in 64 bits so that no screen position can overflow them.
  if (slot.hasPosition == 1) {
    const auto dx = static_cast<double>(std::int64_t{event.x} - slot.x);
    const auto dy = static_cast<double>(std::int64_t{event.y} - slot.y);
    if (dx * dx + dy * dy > kJumpRadiusSquared) {
      slot.pending = 0.0;
      slot.carry = 0.0;
      slot.velocity = 0.0;
      if (slot.lastOutputTick != 0 &&
          static_cast<double>(TickDifference(event.tick, slot.lastOutputTick)) / ticksPerMs <
              kJumpHoldMs) {
        slot.holdUntilTick =
            TickAdd(event.tick, static_cast<std::int64_t>(kJumpHoldMs * ticksPerMs));
      }
      e.wheelIntensity = 0.0;
    }
  }

  slot.x = event.x;
  slot.y = event.y;
  slot.hasPosition = 1;
  slot.keyState = event.keyState;

  // Direction reversal: new distance against the remaining one cancels it.
  if ((notches > 0.0 && slot.pending < 0.0) || (notches < 0.0 && slot.pending > 0.0)) {
    e.wheelIntensity = 0.0;
    slot.pending = 0.0;
    slot.carry = 0.0;
    slot.velocity = 0.0;
  }

  double x = e.wheelIntensity - kAccelerationThreshold;
  if (!(x > 0.0)) x = 0.0;
  const double gain = 1.0 + std::tanh(x / kAccelerationScale) *
                                (e.physics.accelerationGain.load() * kAccelerationFactor);
  const double sum =
      slot.pending + (notches * kUnitsPerNotch) * e.physics.distanceScale.load() * gain;
  const double capped = kPendingLimit > sum ? sum : kPendingLimit;
  slot.pending = capped > -kPendingLimit ? capped : -kPendingLimit;

  slot.intensityAtEvent = e.wheelIntensity;
  slot.lastEventTick = event.tick;
  slot.glideStarted = 0;
}

}  // namespace quorvel
