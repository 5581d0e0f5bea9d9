// The engine's frame loop without a thread: the driver runs the loop's own pieces (StartLoop,
// LoopFrame, LoopParks, LoopPark, LoopSlept, EndLoop) in the order FrameLoop runs them, on the
// simulated desktop's virtual clock, one frame at a time when its caller says so. A sleep is
// taken when the next frame is due, so the caller can act at any moment before it; a park
// lasts until the next push, whose frame then runs at the push's time.
//
// The engine is started through its exports with no frame thread (the driver is its frame
// thread), and wheel events, clears and physics go through the exports as a host's would.
// Everything runs on the caller's one thread, so the driver also runs where there are no
// threads at all.
#pragma once

#include "engine/frame_loop.h"
#include "platform/desktop.h"
#include "session/script.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::sim {

// One wheel message or injected input record as the desktop received it.
struct Sent {
  std::int64_t atNs;  // the clock when it was sent: its frame's start
  desk::HWND window;  // the window it was meant for
  bool horizontal;
  std::int32_t amount;
  bool injected;  // false: posted
};

// Takes each piece of output in the order the engine decided it, as its frame ends. Null: the
// driver keeps the output until TakeSent.
using SentSink = void (*)(void* context, const Sent& sent);

enum class DriverPhase : std::uint8_t {
  kStopped,   // not started, or stopped
  kStarting,  // started: the loop's start and first frame come next, at the clock's time
  kWorking,   // a frame's work is done; its sleep or park is decided by EndFrameWork
  kSleeping,  // the next frame starts at the deadline, or at once when the clock has passed it
  kParked,    // nothing moves: no frame runs until a push
  kWoken,     // a push ended the park: the next frame starts at once
};

struct Driver {
  LoopState loop{};
  DriverPhase phase = DriverPhase::kStopped;
  bool moving = false;      // the last frame left a slot active
  std::int64_t frames = 0;  // frames run since the start
  SentSink sink = nullptr;
  void* sinkContext = nullptr;
  // What the current frame sent, with each record's place in the desktop's output order.
  struct Placed {
    std::uint64_t order;
    Sent sent;
  };
  std::vector<Placed> frameOutput;
  std::vector<Sent> untaken;  // without a sink: the output since the last TakeSent
};

// A fresh simulated desktop (Reset) whose primary display runs at `displayHz`, the engine's
// physics at their defaults and then each of `physics` in turn, the engine started with no
// thread, and the desktop's output handed to `sink` (or kept for TakeSent) instead of logged.
// The clock is at 0; the loop's start and first frame come at the first step.
void StartDriver(Driver& driver, desk::DWORD displayHz, std::span<const PhysicsValues> physics,
                 SentSink sink = nullptr, void* sinkContext = nullptr);

// Ends the loop and stops the engine. The slots stay as they are, as after a thread's stop.
void StopDriver(Driver& driver);

// When the next frame starts: none while parked, stopped, or before EndFrameWork.
std::optional<std::int64_t> NextFrameNs(const Driver& driver);

// The next frame's work at its start: first the sleep to its deadline, the wake from a park or
// the loop's start, then LoopFrame; the frame's output goes to the sink. Then EndFrameWork
// decides the park; what the caller does in between happens during the frame's work (the clock
// moved on is work time).
void RunFrameWork(Driver& driver);
void EndFrameWork(Driver& driver);
// Both, for one frame.
void StepFrame(Driver& driver);

// Runs every frame that starts before `ns`, then moves the clock to `ns` (never back).
void AdvanceTo(Driver& driver, std::int64_t ns);

// A wheel event given at the clock's time: the cursor there, Ctrl and Shift as given (released
// again after the push), pushed with PushScrollEvent. A push ends a park.
struct WheelPush {
  std::int32_t delta;
  desk::HWND window;
  std::int32_t x;
  std::int32_t y;
  bool horizontal;
  bool ctrl;
  bool shift;
};
void PushWheel(Driver& driver, const WheelPush& push);

// The output since the last take (only without a sink).
std::vector<Sent> TakeSent(Driver& driver);

}  // namespace quorvel::sim
