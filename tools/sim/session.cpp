// The session runner: the real engine, started through its exports, on the simulated desktop's
// virtual clock. The frame thread runs the engine's own frame loop; between frames, in the
// desktop's sleep hook, the runner performs the script's commands at their exact times, as host
// threads would, and decides when the run ends. The controlling thread only starts the engine,
// waits for the end and stops it, so every run of a script is the same.
#include "tools/sim/session.h"

#include "engine/engine_state.h"
#include "engine/frame_interval.h"
#include "platform/sim_desktop.h"
#include "quorvel/quorvel.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace quorvel::sim {
namespace {

constexpr std::int64_t kLatestEndNs = 60'000'000'000;    // a run without `until` ends by 60 s
constexpr std::int64_t kMaxStallNs = 3'600'000'000'000;  // a frame's work: an hour at most

// The state of the one run in progress, shared with the desktop's hooks (plain functions).
struct Run {
  const Script* script = nullptr;
  std::size_t next = 0;               // the first command not yet performed
  std::map<int, desk::HWND> handles;  // script ID -> window
  std::int64_t stallNs = 0;           // work time of the frame about to start
  bool parked = false;                // the frame thread waits for a push: a stall does nothing
  std::int64_t frames = 0;
  std::int64_t endNs = 0;

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

Run* gRun = nullptr;

desk::HWND Handle(int id) {
  if (id == 0) return nullptr;
  const auto it = gRun->handles.find(id);
  return it == gRun->handles.end() ? nullptr : it->second;
}

void Perform(const Command& c) {
  switch (c.kind) {
    case CommandKind::kWheel:
      simdesk::SetCursor(c.x, c.y);
      simdesk::SetKeyDown(desk::VK_CONTROL, c.ctrl);
      simdesk::SetKeyDown(desk::VK_SHIFT, c.shift);
      PushScrollEvent(c.delta, Handle(c.window), c.x, c.y, c.horizontal ? 1 : 0);
      simdesk::SetKeyDown(desk::VK_CONTROL, false);
      simdesk::SetKeyDown(desk::VK_SHIFT, false);
      break;
    case CommandKind::kCursor:
      simdesk::SetCursor(c.x, c.y);
      break;
    case CommandKind::kDestroy:
      simdesk::DestroySimWindow(Handle(c.window));
      break;
    case CommandKind::kClear:
      ClearScrollVelocity();
      break;
    case CommandKind::kPhysics:
      SetScrollPhysics(c.physics.distanceScale, c.physics.smoothingMs, c.physics.accelerationGain,
                       c.physics.momentumGain);
      break;
    case CommandKind::kStall:
      // Held up: the next frame to start takes this long. A parked thread has no frame to hold.
      if (gRun->parked) break;
      gRun->stallNs = std::min(gRun->stallNs + c.stallNs, kMaxStallNs);  // an hour at most
      break;
  }
}

// Performs every command due at or before `ns`, each with the clock at its own time (or later,
// where a stall has already carried the clock past it).
void PerformUpTo(std::int64_t ns) {
  const std::vector<Command>& commands = gRun->script->commands;
  while (gRun->next < commands.size() && commands[gRun->next].atNs <= ns) {
    const Command& c = commands[gRun->next++];
    simdesk::SetNowNs(c.atNs);
    Perform(c);
  }
}

// Ends the run: no further frame starts. Holds the frame thread until the stop has been asked
// for, so the run ends at the same frame whatever the controlling thread's timing.
void Finish(std::int64_t nextStartNs) {
  gRun->endNs = nextStartNs;
  {
    std::lock_guard lock(gRun->mutex);
    gRun->done = true;
  }
  gRun->ended.notify_all();
  while (EngineRunning()) std::this_thread::yield();
}

// Before the first frame, which starts at 0 ns: `until 0` runs no frame at all.
void OnThreadStart() {
  if (gRun->script->untilMs.has_value() && gRun->script->untilNs <= 0) return Finish(0);
  PerformUpTo(0);
}

// The frame that just ran took as long as a pending stall says: what happens meanwhile happens
// at its own time.
void FinishStall() {
  if (gRun->stallNs == 0) return;
  const std::int64_t stallEnd = simdesk::NowNs() + gRun->stallNs;
  gRun->stallNs = 0;
  PerformUpTo(stallEnd);
  simdesk::SetNowNs(stallEnd);
}

// After a frame's work, before its sleep to `deadlineNs`.
void OnSleep(std::int64_t deadlineNs) {
  ++gRun->frames;
  FinishStall();
  // The next frame starts at its deadline, or at once when the clock is already past it.
  const std::int64_t nextStart = std::max(deadlineNs, simdesk::NowNs());
  const Script& script = *gRun->script;
  if (script.untilMs.has_value()) {
    if (nextStart >= script.untilNs) return Finish(nextStart);
  } else if (nextStart >= kLatestEndNs ||
             (gRun->next == script.commands.size() && !MotionInFlight())) {
    return Finish(nextStart);
  }
  PerformUpTo(nextStart);
}

// After a frame's work that left nothing moving and nothing queued, where the thread would sleep
// to `deadlineNs`: the thread parks until the next wheel command, which is performed at its own
// time and wakes it (the commands before it are performed at theirs and wake nothing). False
// when a stall of this frame outlasted a push: the thread then does not park.
bool OnPark(std::int64_t deadlineNs) {
  ++gRun->frames;
  FinishStall();
  if (MotionInFlight()) return false;
  const Script& script = *gRun->script;
  const std::vector<Command>& commands = script.commands;
  std::size_t wheel = gRun->next;
  while (wheel < commands.size() && commands[wheel].kind != CommandKind::kWheel) ++wheel;
  const std::int64_t limit = script.untilMs.has_value() ? script.untilNs : kLatestEndNs;
  gRun->parked = true;
  if (wheel == commands.size() || commands[wheel].atNs >= limit) {
    // No wheel before the end: what else comes before it is still performed. The run ends at
    // `until`, at 60 s when commands remain beyond it, or else where the next frame would have
    // started.
    PerformUpTo(limit - 1);
    gRun->parked = false;
    const bool cut = script.untilMs.has_value() || gRun->next < commands.size();
    Finish(cut ? limit : std::max(deadlineNs, simdesk::NowNs()));
    return true;
  }
  PerformUpTo(commands[wheel].atNs);
  gRun->parked = false;
  return true;
}

}  // namespace

SessionResult RunSession(const Script& script, const std::optional<PhysicsValues>& physics) {
  Run run;
  run.script = &script;
  gRun = &run;

  // A fresh desktop and engine: the clock at 0, the counter at 10,000,000 ticks of 100 ns.
  simdesk::Reset();
  simdesk::SetRefreshRate(0, script.displayHz);
  SetScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                   QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT);
  if (physics.has_value()) {
    SetScrollPhysics(physics->distanceScale, physics->smoothingMs, physics->accelerationGain,
                     physics->momentumGain);
  } else {
    for (const PhysicsValues& p : script.startPhysics) {
      SetScrollPhysics(p.distanceScale, p.smoothingMs, p.accelerationGain, p.momentumGain);
    }
  }

  std::map<desk::HWND, int> ids;
  for (const WindowDecl& w : script.windows) {
    simdesk::WindowShape shape;
    if (!w.className.empty()) shape.className = w.className;
    shape.parent = Handle(w.parent);
    if (w.hasRect) {
      // The desktop's rectangles end at an int32 edge: one reaching past 2^31 - 1 ends there.
      const auto edge = [](std::int32_t start, std::int32_t length) {
        return static_cast<desk::LONG>(
            std::min<std::int64_t>(std::int64_t{start} + length, INT32_MAX));
      };
      shape.rect = {w.x, w.y, edge(w.x, w.width), edge(w.y, w.height)};
    }
    shape.refusesPosts = w.noPosts;
    const desk::HWND handle = simdesk::CreateSimWindow(shape);
    run.handles[w.id] = handle;
    ids[handle] = w.id;
  }

  SessionResult result{};
  result.frameIntervalMs = QueryFrameInterval();

  simdesk::SetThreadStartHook(OnThreadStart);
  simdesk::SetSleepHook(OnSleep);
  simdesk::SetParkHook(OnPark);
  StartSmoothScroll();
  {
    std::unique_lock lock(run.mutex);
    run.ended.wait(lock, [&run] { return run.done; });
  }
  StopSmoothScroll();
  simdesk::SetSleepHook(nullptr);
  simdesk::SetParkHook(nullptr);
  simdesk::SetThreadStartHook(nullptr);

  // What the windows received, posted and injected, in the order it was sent.
  struct Sent {
    std::uint64_t order;
    Delivery delivery;
  };
  std::vector<Sent> sent;
  const auto idOf = [&ids](desk::HWND handle) {
    const auto it = ids.find(handle);
    return it == ids.end() ? 0 : it->second;
  };
  for (const simdesk::PostedMessage& m : simdesk::Posted()) {
    const auto amount = static_cast<std::int16_t>(static_cast<std::uint16_t>(m.wParam >> 16));
    sent.push_back(
        {m.order, {m.atNs, idOf(m.window), m.message == desk::WM_MOUSEHWHEEL, amount, false}});
  }
  for (const simdesk::InjectedInput& in : simdesk::Injected()) {
    sent.push_back({in.order,
                    {in.atNs, idOf(in.meantFor), in.record.mi.dwFlags == desk::MOUSEEVENTF_HWHEEL,
                     static_cast<std::int32_t>(in.record.mi.mouseData), true}});
  }
  std::sort(sent.begin(), sent.end(),
            [](const Sent& a, const Sent& b) { return a.order < b.order; });
  for (const Sent& s : sent) result.deliveries.push_back(s.delivery);

  for (const ScrollSlot& slot : CopySlots()) {
    if (slot.active == 1) result.activeAtEnd.push_back({idOf(slot.window), slot.horizontal == 1});
  }
  std::sort(result.activeAtEnd.begin(), result.activeAtEnd.end());
  result.endNs = run.endNs;
  result.frames = run.frames;
  result.commandsNotPerformed = script.commands.size() - run.next;

  // Leave nothing behind for the next run in this process.
  ClearScrollVelocity();
  gRun = nullptr;
  return result;
}

}  // namespace quorvel::sim
