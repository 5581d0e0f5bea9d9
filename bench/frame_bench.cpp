// One frame's work with all six slots active and sending on every frame: three slots post to
// ordinary top-level windows, three inject into children of an "ApplicationFrameWindow" root
// that lies under the cursor, with the cursor within 150 pixels of their events.
//
// The frame's counter reading is an argument of RunFrame, which reads no counter itself: each
// iteration advances that reading by one frame interval, so no fixture call lands in the timed
// loop. Output recording is off, so the desktop only counts what it receives.
//
// Its floor is the simulated desktop's share: the two lock round trips of a frame and exactly the
// desktop calls a frame of these six slots makes (the three injected records reserved their
// places and sent in one batch after stateLock), without any motion arithmetic.
#include "bench_support.h"

#include "engine/engine_state.h"
#include "engine/frame_interval.h"
#include "engine/frame_loop.h"
#include "intake/event_ring.h"
#include "motion/ingest.h"
#include "motion/slots.h"
#include "motion/step.h"
#include "output/deliver.h"
#include "platform/desktop.h"
#include "platform/sim_desktop.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quorvel::bench {
namespace {

constexpr desk::LONG kCursorX = 960;
constexpr desk::LONG kCursorY = 540;
constexpr std::size_t kPostingSlots = 3;  // slots 0 to 2 post, slots 3 to 5 inject
constexpr std::size_t kSlots = static_cast<std::size_t>(kSlotCount);
constexpr std::int32_t kFrameAmount = 1200;  // what every slot sends per frame here
constexpr int kGlideFrames = 60;  // frames after which every slot glides: well past 120 ms

// The desktop of the six slots. Posting windows are made first, so that the injecting root's
// children, made last, are the windows under the cursor.
struct SixWindows {
  std::array<desk::HWND, kSlots> windows{};
  std::array<std::int32_t, kSlots> eventX{};  // x of each slot's events; y is kCursorY
  desk::HWND root = nullptr;
};

SixWindows MakeSixWindows() {
  ResetEngineAndDesktop();
  simdesk::SetOutputRecording(false);
  SixWindows six;
  for (std::size_t i = 0; i < kPostingSlots; ++i)
    six.windows[i] = simdesk::CreateSimWindow(u"QuorvelSimWindow");
  six.root = simdesk::CreateSimWindow(u"ApplicationFrameWindow");
  for (std::size_t i = kPostingSlots; i < kSlots; ++i)
    six.windows[i] = simdesk::CreateSimWindow(u"QuorvelSimWindow", six.root);
  for (std::size_t i = 0; i < kSlots; ++i)
    six.eventX[i] = kCursorX - 50 + 20 * static_cast<std::int32_t>(i);
  simdesk::SetCursor(kCursorX, kCursorY);
  return six;
}

struct SixSlots {
  SixWindows six;
  FrameClock clock{};
  std::int64_t frameTick = 0;      // the latest frame's counter reading
  std::int64_t ticksPerFrame = 0;  // one frame interval in counter ticks
};

// Claims the six slots with one event each and starts the frame clock. False, with the run
// marked as failed, when the slots did not come out as three posting and three injecting ones.
bool SetUpSixSlots(benchmark::State& state, SixSlots& s) {
  s.six = MakeSixWindows();
  const std::int64_t tick = simdesk::Counter();
  {
    EngineState& e = Engine();
    std::lock_guard lock(e.stateLock);
    for (std::size_t i = 0; i < kSlots; ++i) {
      IngestEvent(e.motion,
                  MakeEvent(120, tick + static_cast<std::int64_t>(i), s.six.windows[i],
                            s.six.eventX[i], kCursorY),
                  e.physics, e.ticksPerMs.load());
    }
    for (std::size_t i = 0; i < kSlots; ++i) {
      const ScrollSlot& slot = e.motion.slots[i];
      const std::uint8_t inject = i < kPostingSlots ? 0 : 1;
      if (slot.active != 1 || slot.window != s.six.windows[i] || slot.inject != inject) {
        state.SkipWithError("the six slots could not be set up");
        return false;
      }
    }
  }
  s.clock = StartFrameClock(QueryFrameInterval(), desk::MonotonicNowNs(), tick);
  s.frameTick = tick;
  s.ticksPerFrame = static_cast<std::int64_t>(s.clock.frameInterval * kTicksPerMs);
  return true;
}

// One frame as the frame loop runs it, minus its counter read and its sleep. Every slot first
// gets the largest pending distance again, so that each one sends the per-frame maximum. The
// frame thread is not running: the slots are written without stateLock.
void RunOneFrame(SixSlots& s, EventBatch& batch) {
  for (ScrollSlot& slot : Engine().motion.slots) slot.pending = kPendingLimit;
  s.frameTick += s.ticksPerFrame;
  RunFrame(Engine(), s.clock, s.frameTick, batch);
  AdvanceDeadline(s.clock);
  FinishFrame(s.clock, s.clock.frameTarget, s.frameTick);
}

// Queues `count` events, round-robin over the six slots, with ticks spread evenly between the
// previous frame's reading and the next one's.
void QueueFrameEvents(const SixSlots& s, std::int64_t count) {
  for (std::int64_t j = 0; j < count; ++j) {
    const auto i = static_cast<std::size_t>(j % kSlotCount);
    const std::int64_t tick = s.frameTick + (j + 1) * s.ticksPerFrame / (count + 1);
    Enqueue(Engine().queue, MakeEvent(120, tick, s.six.windows[i], s.six.eventX[i], kCursorY));
  }
}

std::uint64_t OutputCount() {
  return simdesk::PostedCount() + simdesk::InjectedCount();
}

std::int64_t DesktopCalls() {
  std::int64_t calls = 0;
  for (int c = 0; c < static_cast<int>(simdesk::Call::kCount); ++c)
    calls += simdesk::CallCount(static_cast<simdesk::Call>(c));
  return calls;
}

// Per-frame counters of the desktop's view: outputs received and calls made. A frame that does
// not send six outputs measured something else, and the run is marked as failed.
void ReportFrames(benchmark::State& state, std::uint64_t outputsBefore, bool expectSix) {
  const auto frames = static_cast<double>(state.iterations());
  const auto outputs = static_cast<double>(OutputCount() - outputsBefore);
  state.counters["outputs_per_frame"] = outputs / frames;
  state.counters["desk_calls_per_frame"] = static_cast<double>(DesktopCalls()) / frames;
  if (expectSix && outputs != static_cast<double>(kSlotCount) * frames)
    state.SkipWithError("not every slot sent output on every frame");
}

void BM_FrameSixSlots(benchmark::State& state) {
  SixSlots s;
  if (!SetUpSixSlots(state, s)) return;
  EventBatch batch;
  batch.count = 0;
  const std::uint64_t before = OutputCount();
  simdesk::ResetCallCounts();
  for (auto _ : state) RunOneFrame(s, batch);
  ReportFrames(state, before, true);
  state.SetLabel("RunFrame, 3 posting + 3 injecting slots, no events");
}

void BM_FrameSixSlots_Floor(benchmark::State& state) {
  const SixWindows six = MakeSixWindows();
  std::mutex queueLock;
  std::mutex stateLock;
  desk::InputBatch injections;
  for (std::size_t i = kPostingSlots; i < kSlots; ++i)
    FillWheelInput(injections.records[i - kPostingSlots], kFrameAmount, false);
  const std::uint64_t before = OutputCount();
  simdesk::ResetCallCounts();
  for (auto _ : state) {
    { std::lock_guard drain(queueLock); }
    injections.count = 0;
    {
      std::lock_guard lock(stateLock);
      desk::POINT cursor{};
      desk::GetCursorPos(&cursor);
      for (std::size_t i = 0; i < kPostingSlots; ++i) {
        const desk::HWND window = six.windows[i];
        desk::IsWindow(window);
        desk::PostMessageW(window, desk::WM_MOUSEWHEEL, WheelWParam(kFrameAmount, 0),
                           WheelLParam(six.eventX[i], kCursorY));
      }
      for (std::size_t i = kPostingSlots; i < kSlots; ++i) {
        desk::IsWindow(six.windows[i]);
        desk::POINT at{};
        desk::GetCursorPos(&at);
        const desk::HWND under = desk::WindowFromPoint(at);
        if (desk::GetAncestor(under, desk::GA_ROOT) == six.root) {
          const desk::UINT k = injections.count++;
          injections.windows[k] = six.windows[i];
          injections.places[k] = desk::ReserveOutputPlace();
        }
      }
    }
    desk::SendInputBatch(injections);
  }
  ReportFrames(state, before, true);
  state.SetLabel(
      "floor: 2 lock round trips + the frame's 20 desktop calls and 3 place reservations");
}

// The motion arithmetic of BM_FrameSixSlots alone: the six slots' StepSlot calls of one frame,
// in the state that benchmark keeps them in (gliding, each with the largest pending distance),
// without the desktop, the locks or delivery. The frame's time over its floor is this plus the
// frame's bookkeeping.
void BM_FrameSixSlots_Steps(benchmark::State& state) {
  SixSlots s;
  if (!SetUpSixSlots(state, s)) return;
  EventBatch batch;
  batch.count = 0;
  // Past the driving phase: every slot glides from here on, as in nearly all of the frame
  // benchmark's iterations.
  for (int i = 0; i < kGlideFrames; ++i) RunOneFrame(s, batch);
  EngineState& e = Engine();
  const double stepMs = StepTime(s.clock.frameInterval, s.clock.frameInterval);
  const double smoothingMs = e.physics.smoothingMs.load();
  const double momentumGain = e.physics.momentumGain.load();
  const double ticksPerMs = e.ticksPerMs.load();
  std::int64_t sent = 0;
  for (auto _ : state) {
    s.frameTick += s.ticksPerFrame;
    for (ScrollSlot& slot : e.motion.slots) {
      slot.pending = kPendingLimit;
      sent += StepSlot(slot, stepMs, smoothingMs, momentumGain, s.frameTick, ticksPerMs).amount;
    }
    benchmark::DoNotOptimize(sent);
  }
  bool gliding = true;
  for (const ScrollSlot& slot : e.motion.slots) gliding = gliding && slot.glideStarted == 1;
  if (!gliding || sent != static_cast<std::int64_t>(kSlotCount) * kFrameAmount * state.iterations())
    state.SkipWithError("not every slot glided and sent the per-frame maximum");
  state.SetLabel("the frame's six StepSlot calls alone, gliding");
}

void BM_FrameSixSlotsEvents(benchmark::State& state) {
  SixSlots s;
  if (!SetUpSixSlots(state, s)) return;
  const std::int64_t events = state.range(0);
  EventBatch batch;
  batch.count = 0;
  const std::uint64_t before = OutputCount();
  simdesk::ResetCallCounts();
  for (auto _ : state) {
    QueueFrameEvents(s, events);
    RunOneFrame(s, batch);
  }
  if (batch.count != events) state.SkipWithError("the frame did not drain the queued events");
  ReportFrames(state, before, true);
  state.SetLabel("queue the events + RunFrame draining and ingesting them");
}

// The queueing part of BM_FrameSixSlotsEvents alone; nothing drains, so the ring fills once and
// then drops its oldest event on every push, in constant time as before.
void BM_FrameSixSlotsEvents_Refill(benchmark::State& state) {
  SixSlots s;
  if (!SetUpSixSlots(state, s)) return;
  const std::int64_t events = state.range(0);
  for (auto _ : state) {
    QueueFrameEvents(s, events);
    s.frameTick += s.ticksPerFrame;
  }
  state.SetLabel("queue the events only");
}

// RunFrame with a batch of events, timed on its own with the steady clock (two clock reads per
// frame are included).
void BM_FrameSixSlotsEvents_Manual(benchmark::State& state) {
  SixSlots s;
  if (!SetUpSixSlots(state, s)) return;
  const std::int64_t events = state.range(0);
  EventBatch batch;
  batch.count = 0;
  const std::uint64_t before = OutputCount();
  simdesk::ResetCallCounts();
  for (auto _ : state) {
    QueueFrameEvents(s, events);
    const auto start = std::chrono::steady_clock::now();
    RunOneFrame(s, batch);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  if (batch.count != events) state.SkipWithError("the frame did not drain the queued events");
  ReportFrames(state, before, true);
  state.SetLabel("RunFrame draining and ingesting the events, timed alone");
}

BENCHMARK(BM_FrameSixSlots);
BENCHMARK(BM_FrameSixSlots_Floor);
BENCHMARK(BM_FrameSixSlots_Steps);
BENCHMARK(BM_FrameSixSlotsEvents)->ArgName("events")->Arg(6)->Arg(24);
BENCHMARK(BM_FrameSixSlotsEvents_Refill)->ArgName("events")->Arg(6)->Arg(24);
BENCHMARK(BM_FrameSixSlotsEvents_Manual)->ArgName("events")->Arg(6)->Arg(24)->UseManualTime();

}  // namespace
}  // namespace quorvel::bench
