#include "engine/frame_loop.h"

#include "engine/engine_state.h"
#include "engine/frame_interval.h"
#include "motion/ingest.h"
#include "motion/step.h"
#include "motion/ticks.h"
#include "platform/desktop.h"

#include <mutex>

namespace quorvel {
namespace {

std::int64_t ReadCounter() {
  desk::LONGLONG tick = 0;
  desk::QueryPerformanceCounter(&tick);  // its result flag tells nothing worth acting on
  return tick;
}

// Whole nanoseconds in `intervals` frame intervals, truncated once.
std::int64_t IntervalsNs(double frameInterval, double intervals) {
  return static_cast<std::int64_t>(frameInterval * intervals * kNsPerMs);
}

// True when an injecting slot's last event lies more than 150 pixels from the cursor.
bool CursorLeftSlot(const ScrollSlot& slot, const desk::POINT& cursor) {
  const auto dx = static_cast<double>(std::int64_t{cursor.x} - slot.x);
  const auto dy = static_cast<double>(std::int64_t{cursor.y} - slot.y);
  return dx * dx + dy * dy > kCursorDistanceLimitSquared;
}

}  // namespace

FrameClock StartFrameClock(std::int64_t nowNs, std::int64_t counterTick) {
  FrameClock clock{};
  clock.frameInterval = QueryFrameInterval();
  clock.intervalAgeMs = 0.0;
  clock.frameTarget = nowNs;
  clock.previousFrameTick = counterTick;
  return clock;
}

double StepTime(double elapsedMs, double frameInterval) {
  const double ceiling = kStepCeilingIntervals * frameInterval;
  const double stepMs = ceiling <= elapsedMs ? ceiling : elapsedMs;
  const double floor = kStepFloorIntervals * frameInterval;
  return stepMs > floor ? stepMs : floor;
}

void RunFrame(FrameClock& clock, std::int64_t frameTick, EventBatch& batch) {
  EngineState& e = gEngine;
  const double elapsedMs =
      static_cast<double>(TickDifference(frameTick, clock.previousFrameTick)) / e.ticksPerMs.load();

  clock.intervalAgeMs += elapsedMs;
  if (clock.intervalAgeMs >= kIntervalAgeLimitMs) {
    clock.intervalAgeMs = 0.0;
    clock.frameInterval = QueryFrameInterval();
  }

  DrainInto(batch);

  std::lock_guard lock(e.stateLock);
  if (elapsedMs > kStallLimitMs) {
    // The thread stood still: no motion or queued input is carried across the gap.
    ResetMotion();
  } else {
    for (std::int32_t i = 0; i < batch.count; ++i)
      IngestEvent(batch.events[static_cast<std::size_t>(i)]);
  }

  const double smoothingMs = e.physics.smoothingMs.load();
  const double momentumGain = e.physics.momentumGain.load();
  const double stepMs = StepTime(elapsedMs, clock.frameInterval);

  desk::POINT cursor{};
  const bool haveCursor = desk::GetCursorPos(&cursor) != 0;

  for (ScrollSlot& slot : e.slots) {
    if (slot.active == 0) continue;
    // Injected input goes wherever the cursor is: once the cursor has left the slot's last
    // event position, the output would land somewhere else.
    if (slot.inject == 1 && haveCursor && CursorLeftSlot(slot, cursor)) {
      ClearSlot(slot);
      continue;
    }
    StepSlot(slot, stepMs, smoothingMs, momentumGain, frameTick);
  }
}

std::int64_t AdvanceDeadline(FrameClock& clock) {
  clock.frameTarget += IntervalsNs(clock.frameInterval, 1.0);
  return clock.frameTarget;
}

void FinishFrame(FrameClock& clock, std::int64_t nowNs, std::int64_t frameTick) {
  clock.previousFrameTick = frameTick;
  if (clock.frameTarget + IntervalsNs(clock.frameInterval, kCatchUpIntervals) < nowNs)
    clock.frameTarget = nowNs;
}

void FrameLoop() {
  EngineState& e = gEngine;
  desk::BeginPreciseSleep();
  desk::SetThreadPriority(desk::GetCurrentThread(), desk::THREAD_PRIORITY_HIGHEST);
  try {
    FrameClock clock = StartFrameClock(desk::MonotonicNowNs(), ReadCounter());
    EventBatch batch;  // on this thread's stack, reused by every frame
    batch.count = 0;
    while (e.running.load()) {
      const std::int64_t frameTick = ReadCounter();
      RunFrame(clock, frameTick, batch);
      desk::SleepUntilNs(AdvanceDeadline(clock));
      FinishFrame(clock, desk::MonotonicNowNs(), frameTick);
    }
  } catch (...) {
    // Only a failing standard mutex can throw here, which normal operation never sees. The
    // thread then ends quietly instead of taking the host's process down with it.
  }
  desk::EndPreciseSleep();
}

}  // namespace quorvel
