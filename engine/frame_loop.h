// The frame loop: the body of the engine's one worker thread. Each frame drains the queued wheel
// events, applies them, steps every active slot (which delivers the frame's output) and sleeps
// until the next deadline, at frameInterval, on absolute deadlines.
//
// The loop is split so that one frame's work and the pacing arithmetic each run on their own
// with given clock readings; FrameLoop is the thin driver that reads the clocks and sleeps.
#pragma once

#include "engine/engine_state.h"
#include "engine/frame_interval.h"
#include "intake/event_ring.h"

#include "motion/slots.h"
#include "motion/step.h"

#include <array>
#include <cstdint>

namespace quorvel {

inline constexpr double kIntervalAgeLimitMs = 2000.0;  // the frame interval is derived again
inline constexpr double kStallLimitMs = 250.0;         // a longer frame resets all motion
inline constexpr double kStepCeilingIntervals = 4.0;
inline constexpr double kStepFloorIntervals = 0.25;
inline constexpr double kCursorDistanceLimitSquared = 22500.0;  // 150 pixels
inline constexpr double kNsPerMs = 1'000'000.0;
inline constexpr double kCatchUpIntervals = 4.0;

// What every slot stepped in one frame shares.
struct FrameStep {
  double stepMs;           // the frame's step time, from StepTime
  double smoothingMs;      // read once for the frame, after its events were ingested
  double momentumGain;     // likewise
  std::int64_t frameTick;  // the counter reading at the frame's start
  double ticksPerMs;
};

// The loop's own timing, on the frame thread only.
struct FrameClock {
  double frameInterval;            // ms, from the last derivation (IntervalReading)
  double intervalAgeMs;            // frame time summed since frameInterval was derived
  std::int64_t frameTarget;        // ns on the monotonic clock: where this frame's sleep ends
  std::int64_t previousFrameTick;  // counter reading at the previous frame's start
  desk::RECT intervalMonitor;      // the monitor frameInterval was derived for, when known
  bool intervalOnMonitor;          // false: the last derivation read no monitor
};

// Thread start, and a wake from a park: the frame interval as derived, the first deadline at
// `nowNs` and the counter reading the first frame's step counts from. The reading's monitor is
// kept with the interval; a bare interval has none.
FrameClock StartFrameClock(const IntervalReading& interval, std::int64_t nowNs,
                           std::int64_t counterTick);
FrameClock StartFrameClock(double frameInterval, std::int64_t nowNs, std::int64_t counterTick);

// A fresh derivation takes the place of the frame interval: its monitor kept with it, the age
// back to 0.
void TakeInterval(FrameClock& clock, const IntervalReading& interval);

// The interval the clock holds, with its monitor, as a reading.
IntervalReading HeldInterval(const FrameClock& clock);

// The step time handed to StepSlot: elapsedMs held between 0.25 and 4 frame intervals.
double StepTime(double elapsedMs, double frameInterval);

// What became of one slot in a frame.
enum class SlotOutcome : std::uint8_t {
  kFree,     // not active at the frame's start
  kDropped,  // injecting, and the cursor lay more than 150 pixels from its last event: cleared
  kStepped,  // stepped; a non-zero amount was delivered (the slot may have retired)
  kLost,     // stepped, and delivery found its target gone: cleared, the amount not sent
};

struct SlotFrame {
  SlotOutcome outcome;
  SlotStep step;  // kStepped and kLost: what the step came to
};

using FrameReport = std::array<SlotFrame, kSlotCount>;

// One frame's slot work: reads the cursor once when an injecting slot is active, then takes
// every active slot in table order, drops an injecting one whose last event lies more than 150
// pixels from the cursor, steps the others and delivers each non-zero amount: posted at once,
// injected into `injections` for the caller to send after releasing stateLock. The caller holds
// stateLock.
FrameReport StepSlots(SlotTable& slots, const FrameStep& frame, desk::InputBatch& injections);

// One frame's work on `engine` for a frame whose counter reading is frameTick: the interval age,
// the drain into `batch`, then under stateLock the stall rule or the ingestion of the batch, and
// every active slot stepped (or dropped by the cursor-distance rule) and its output delivered,
// the injected inputs in one SendInput once stateLock is released. True while a slot is still
// active afterwards.
bool RunFrame(EngineState& engine, FrameClock& clock, std::int64_t frameTick, EventBatch& batch);

// Moves the deadline on by one frame interval and returns it: where this frame's sleep ends.
std::int64_t AdvanceDeadline(FrameClock& clock);

// After the sleep: `nowNs` is a fresh clock reading. A deadline lagging it by more than four
// intervals moves to it.
void FinishFrame(FrameClock& clock, std::int64_t nowNs, std::int64_t frameTick);

// The loop's own state between its pieces: the frame thread's, or that of a driver that runs
// the frames itself in virtual time, without a thread.
struct LoopState {
  FrameClock clock;
  EventBatch batch;        // reused by every frame
  std::int64_t frameTick;  // the counter reading at the current frame's start
  std::int64_t deadline;   // where the current frame's sleep ends
  bool preciseSleep;       // between BeginPreciseSleep and EndPreciseSleep, parks included
  // A push's wake started the clock with the interval kept from before the park: LoopFrame
  // derives it afresh at `derivePoint` (the newest queued event's position) once the frame's
  // output is out.
  bool deriveAfterFrame = false;
  desk::POINT derivePoint{};
};

// How a park ended.
enum class ParkEnd : std::uint8_t {
  kPushed,     // a push woke the loop: the frame clock starts again, the next frame runs at once
  kStopped,    // a stop woke it: the loop ends (EndLoop ends precise sleep)
  kNotParked,  // the wait returned at once without the signal: the frame sleeps to its deadline
};

// FrameLoop in pieces, on gEngine; FrameLoop sequences them, and so must anyone who runs the
// frames in its place:
//
//   StartLoop
//   while running:
//     moving = LoopFrame
//     if LoopParks(moving):
//       LoopPark: kStopped ends the loop, kPushed goes on with the next frame at once
//     sleep until `deadline`, then LoopSlept with a fresh clock reading
//   EndLoop
//
// Thread start: precise sleep begun, the thread's priority raised, the frame interval derived
// at the cursor, the frame clock started.
void StartLoop(LoopState& loop);
// One frame: the counter read, RunFrame on gEngine, the interval derived afresh if a wake asked
// for it (deriveAfterFrame), the deadline moved on one interval. True while a slot is still
// active.
bool LoopFrame(LoopState& loop);
// After a frame's work: true when it parks the loop, which it does when nothing moved and
// nothing is queued (BeginPark). The loop then waits in LoopPark instead of sleeping.
bool LoopParks(bool moving);
// A park: precise sleep paused (the timer kept, a raised timer resolution released), the wait
// for the wake signal (desk::WaitForWake, which returns at once once a push or a stop has given
// it), the park mark cleared; unless a stop woke it, precise sleep resumed, and after a push
// the frame clock started afresh by WakeInterval's choice.
ParkEnd LoopPark(LoopState& loop);
// The interval a push's wake starts the frame clock with, where `held` is the clock from
// before the park and `newest` the newest queued event's position (null: none is queued any
// more). When that position lies on the monitor of the held interval, the held interval, with
// `deriveAfterFrame` set and `derivePoint` the position; otherwise derived first, at the
// position, or at the cursor when there is none.
IntervalReading WakeInterval(const FrameClock& held, const desk::POINT* newest,
                             bool& deriveAfterFrame, desk::POINT& derivePoint);
// After the sleep to `deadline`: `nowNs` is a fresh clock reading (FinishFrame).
void LoopSlept(LoopState& loop, std::int64_t nowNs);
// The loop's end: precise sleep ended if it is still on.
void EndLoop(LoopState& loop);

// The frame thread's body: runs frames on gEngine until `running` is found false. After a frame
// that leaves no slot active and nothing queued it parks, instead of sleeping to the next
// deadline, until a push or a stop wakes it; a push's wake starts the frames again at once.
void FrameLoop();

}  // namespace quorvel
