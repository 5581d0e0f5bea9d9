#include "engine/frame_loop.h"

#include "engine/engine_state.h"
#include "engine/frame_interval.h"
#include "motion/ingest.h"
#include "motion/step.h"
#include "motion/ticks.h"
#include "output/deliver.h"
#include "platform/desktop.h"
#include "platform/trace.h"

#include <algorithm>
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

// How long before the frame's counter reading the event was pushed; negative for an event
// pushed after it.
double EventAgeMs(const WheelEvent& event, std::int64_t frameTick, double ticksPerMs) {
  return static_cast<double>(TickDifference(frameTick, event.tick)) / ticksPerMs;
}

// Under stateLock: the frame's events ingested, in batch order. After a stall the motion from
// before it is dropped; only the input given within the last 250 ms is kept.
void IngestBatch(EngineState& engine, const EventBatch& batch, std::int64_t frameTick,
                 double elapsedMs, double ticksPerMs) {
  const bool stalled = elapsedMs > kStallLimitMs;
  if (stalled) ResetMotion(engine.motion);
  for (std::int32_t i = 0; i < batch.count; ++i) {
    const WheelEvent& event = batch.events[static_cast<std::size_t>(i)];
    if (stalled && !(EventAgeMs(event, frameTick, ticksPerMs) <= kStallLimitMs)) continue;
    IngestEvent(engine.motion, event, engine.physics, ticksPerMs);
  }
}

// Adds the frame's unclamped time to the interval's age, and derives the interval again at the
// cursor once that reaches 2000 ms (the excess is not carried).
void AgeInterval(FrameClock& clock, double elapsedMs) {
  clock.intervalAgeMs += elapsedMs;
  if (clock.intervalAgeMs >= kIntervalAgeLimitMs) TakeInterval(clock, ReadFrameIntervalAtCursor());
}

// The frame clock started with `interval`: the deadline's clock read first, then the counter,
// so that deriving the interval before them does not count into the first frame's step.
FrameClock RestartFrameClock(const IntervalReading& interval) {
  const std::int64_t nowNs = desk::MonotonicNowNs();
  return StartFrameClock(interval, nowNs, ReadCounter());
}

}  // namespace

FrameClock StartFrameClock(const IntervalReading& interval, std::int64_t nowNs,
                           std::int64_t counterTick) {
  FrameClock clock{};
  TakeInterval(clock, interval);
  clock.frameTarget = nowNs;
  clock.previousFrameTick = counterTick;
  return clock;
}

FrameClock StartFrameClock(double frameInterval, std::int64_t nowNs, std::int64_t counterTick) {
  return StartFrameClock(IntervalReading{frameInterval, desk::RECT{0, 0, 0, 0}, false}, nowNs,
                         counterTick);
}

void TakeInterval(FrameClock& clock, const IntervalReading& interval) {
  clock.frameInterval = interval.frameInterval;
  clock.intervalMonitor = interval.monitor;
  clock.intervalOnMonitor = interval.onMonitor;
  clock.intervalAgeMs = 0.0;
}

IntervalReading HeldInterval(const FrameClock& clock) {
  return IntervalReading{clock.frameInterval, clock.intervalMonitor, clock.intervalOnMonitor};
}

IntervalReading WakeInterval(const FrameClock& held, const desk::POINT* newest,
                             bool& deriveAfterFrame, desk::POINT& derivePoint) {
  deriveAfterFrame = false;
  if (newest == nullptr) return ReadFrameIntervalAtCursor();
  const IntervalReading kept = HeldInterval(held);
  if (!ReadingHolds(kept, *newest)) return ReadFrameInterval(*newest);
  deriveAfterFrame = true;
  derivePoint = *newest;
  return kept;
}

FrameReport StepSlots(SlotTable& slots, const FrameStep& frame, desk::InputBatch& injections) {
  // Every entry is written in the loop: the report is not zeroed first (a 192-byte fill that
  // cost more than the loop's own bookkeeping).
  FrameReport report;
  // The cursor matters only to injecting slots: without one, it is not read.
  desk::POINT cursor{};
  const bool injecting = std::any_of(slots.begin(), slots.end(), [](const ScrollSlot& slot) {
    return slot.active == 1 && slot.inject == 1;
  });
  const bool haveCursor = injecting && desk::GetCursorPos(&cursor) != 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    ScrollSlot& slot = slots[i];
    SlotFrame& done = report[i];
    done = SlotFrame{SlotOutcome::kFree, SlotStep{0, 0.0, 0.0}};
    if (slot.active == 0) continue;
    // Injected input goes wherever the cursor is: once the cursor has left the slot's last
    // event position, the output would land somewhere else.
    if (slot.inject == 1 && haveCursor && CursorLeftSlot(slot, cursor)) {
      ClearSlot(slot);
      done.outcome = SlotOutcome::kDropped;
      continue;
    }
    done.outcome = SlotOutcome::kStepped;
    done.step = StepSlot(slot, frame.stepMs, frame.smoothingMs, frame.momentumGain, frame.frameTick,
                         frame.ticksPerMs);
    if (done.step.amount == 0) continue;
    DeliverWheel(slot, done.step.amount, frame.frameTick, injections);
    if (slot.active == 0) done.outcome = SlotOutcome::kLost;
  }
  return report;
}

double StepTime(double elapsedMs, double frameInterval) {
  const double ceiling = kStepCeilingIntervals * frameInterval;
  const double stepMs = ceiling <= elapsedMs ? ceiling : elapsedMs;
  const double floor = kStepFloorIntervals * frameInterval;
  return stepMs > floor ? stepMs : floor;
}

bool RunFrame(EngineState& engine, FrameClock& clock, std::int64_t frameTick, EventBatch& batch) {
  const double ticksPerMs = engine.ticksPerMs.load();
  const double elapsedMs =
      static_cast<double>(TickDifference(frameTick, clock.previousFrameTick)) / ticksPerMs;
  AgeInterval(clock, elapsedMs);
  DrainInto(engine.queue, batch);

  desk::InputBatch injections;
  injections.count = 0;
  bool moving = false;
  {
    std::lock_guard lock(engine.stateLock);
    IngestBatch(engine, batch, frameTick, elapsedMs, ticksPerMs);
    const double smoothingMs = engine.physics.smoothingMs.load();
    const double momentumGain = engine.physics.momentumGain.load();
    const double stepMs = StepTime(elapsedMs, clock.frameInterval);
    StepSlots(engine.motion.slots, {stepMs, smoothingMs, momentumGain, frameTick, ticksPerMs},
              injections);
    moving = AnySlotActive(engine.motion);
  }
  // SendInput runs every low-level mouse hook on the desktop before it returns: never under
  // stateLock, which host threads take.
  desk::SendInputBatch(injections);
  return moving;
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

void StartLoop(LoopState& loop) {
  desk::BeginPreciseSleep();
  loop.preciseSleep = true;
  desk::SetThreadPriority(desk::GetCurrentThread(), desk::THREAD_PRIORITY_HIGHEST);
  loop.clock = RestartFrameClock(ReadFrameIntervalAtCursor());
  loop.deriveAfterFrame = false;
  loop.batch.count = 0;
  loop.frameTick = loop.clock.previousFrameTick;
  loop.deadline = loop.clock.frameTarget;
}

bool LoopFrame(LoopState& loop) {
  loop.frameTick = ReadCounter();
  trace::MarkWakeStep(trace::kFrameStart, loop.frameTick);
  const bool moving = RunFrame(gEngine, loop.clock, loop.frameTick, loop.batch);
  trace::MarkWakeStep(trace::kFrameDone);
  if (loop.deriveAfterFrame) {
    // The first frame after a wake ran on the interval kept from before the park; its output
    // is out, and the interval is derived afresh before its deadline is set.
    loop.deriveAfterFrame = false;
    TakeInterval(loop.clock, ReadFrameInterval(loop.derivePoint));
    trace::MarkWakeStep(trace::kDerived);
  }
  trace::CloseWake();
  loop.deadline = AdvanceDeadline(loop.clock);
  return moving;
}

bool LoopParks(bool moving) {
  return !moving && BeginPark(gEngine.queue);
}

ParkEnd LoopPark(LoopState& loop) {
  EngineState& e = gEngine;
  // Nothing moves and nothing is queued: no frame, no armed timer, no desktop call until a push
  // or a stop gives the wake signal.
  desk::PausePreciseSleep();
  const bool parked = desk::WaitForWake(e.queue.wake, loop.deadline);
  EndPark(e.queue);
  if (parked && !e.running.load()) return ParkEnd::kStopped;
  if (parked) trace::MarkWoken();
  desk::ResumePreciseSleep();
  if (!parked) return ParkEnd::kNotParked;
  trace::MarkWakeStep(trace::kTimerReady);
  // Woken by a push: the frame clock starts again and the next frame runs at once; the motion
  // state is kept.
  desk::POINT newest{};
  const bool queued = NewestPosition(e.queue, newest);
  const IntervalReading interval =
      WakeInterval(loop.clock, queued ? &newest : nullptr, loop.deriveAfterFrame, loop.derivePoint);
  loop.clock = RestartFrameClock(interval);
  trace::MarkWakeInterval(loop.deriveAfterFrame ? trace::kIntervalKept
                          : queued              ? trace::kIntervalAtEvent
                                                : trace::kIntervalAtCursor);
  trace::MarkWakeStep(trace::kIntervalReady);
  return ParkEnd::kPushed;
}

void LoopSlept(LoopState& loop, std::int64_t nowNs) {
  FinishFrame(loop.clock, nowNs, loop.frameTick);
}

void EndLoop(LoopState& loop) {
  if (loop.preciseSleep) desk::EndPreciseSleep();
  loop.preciseSleep = false;
}

void FrameLoop() {
  EngineState& e = gEngine;
  LoopState loop;  // on this thread's stack, the batch reused by every frame
  loop.preciseSleep = false;
  loop.deriveAfterFrame = false;
  try {
    StartLoop(loop);
    while (e.running.load()) {
      const bool moving = LoopFrame(loop);
      if (LoopParks(moving)) {
        const ParkEnd end = LoopPark(loop);
        if (end == ParkEnd::kStopped) break;
        if (end == ParkEnd::kPushed) continue;
      }
      desk::SleepUntilNs(loop.deadline);
      LoopSlept(loop, desk::MonotonicNowNs());
    }
  } catch (...) {
    // Only a failing standard mutex can throw here, which normal operation never sees. The
    // thread then ends quietly instead of taking the host's process down with it.
  }
  EndLoop(loop);
}

}  // namespace quorvel
