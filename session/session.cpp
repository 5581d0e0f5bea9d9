// The session runner: the real engine, started through its exports, on the simulated desktop's
// virtual clock. The driver runs the engine's own frame loop, one frame at a time; between
// frames the runner performs the script's commands at their exact times, as host threads would,
// and decides when the run ends. Everything happens on the calling thread, so every run of a
// script is the same.
#include "session/session.h"

#include "engine/engine_state.h"
#include "engine/frame_interval.h"
#include "platform/sim_desktop.h"
#include "quorvel/quorvel.h"
#include "session/driver.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>

namespace quorvel::sim {
namespace {

// A run without `until` ends once everything is done, at the script's last instant at the latest.
constexpr std::int64_t kLatestEndNs = static_cast<std::int64_t>(kMaxScriptMs) * 1'000'000;
constexpr std::int64_t kMaxStallNs = 3'600'000'000'000;  // a frame's work: an hour at most

// The state of one run.
struct Run {
  const Script* script = nullptr;
  Driver* driver = nullptr;
  std::size_t next = 0;               // the first command not yet performed
  std::map<int, desk::HWND> handles;  // script ID -> window
  std::map<desk::HWND, int> ids;      // window -> script ID
  std::int64_t stallNs = 0;           // work time of the frame about to start
  bool parked = false;                // the loop waits for a push: a stall does nothing
  DeliverySink sink = nullptr;
  void* sinkContext = nullptr;
};

desk::HWND Handle(const Run& run, int id) {
  if (id == 0) return nullptr;
  const auto it = run.handles.find(id);
  return it == run.handles.end() ? nullptr : it->second;
}

int IdOf(const Run& run, desk::HWND handle) {
  const auto it = run.ids.find(handle);
  return it == run.ids.end() ? 0 : it->second;
}

void HandOn(void* context, const Sent& sent) {
  const Run& run = *static_cast<const Run*>(context);
  run.sink(run.sinkContext,
           {sent.atNs, IdOf(run, sent.window), sent.horizontal, sent.amount, sent.injected});
}

void Perform(Run& run, const Command& c) {
  switch (c.kind) {
    case CommandKind::kWheel:
      PushWheel(*run.driver,
                {c.delta, Handle(run, c.window), c.x, c.y, c.horizontal, c.ctrl, c.shift});
      break;
    case CommandKind::kCursor:
      simdesk::SetCursor(c.x, c.y);
      break;
    case CommandKind::kDestroy:
      simdesk::DestroySimWindow(Handle(run, c.window));
      break;
    case CommandKind::kClear:
      ClearScrollVelocity();
      break;
    case CommandKind::kPhysics:
      SetScrollPhysics(c.physics.distanceScale, c.physics.smoothingMs, c.physics.accelerationGain,
                       c.physics.momentumGain);
      break;
    case CommandKind::kStall:
      // Held up: the next frame to start takes this long. A parked loop has no frame to hold.
      if (run.parked) break;
      run.stallNs = std::min(run.stallNs + c.stallNs, kMaxStallNs);  // an hour at most
      break;
  }
}

// Performs every command due at or before `ns`, each with the clock at its own time (or later,
// where a stall has already carried the clock past it).
void PerformUpTo(Run& run, std::int64_t ns) {
  const std::vector<Command>& commands = run.script->commands;
  while (run.next < commands.size() && commands[run.next].atNs <= ns) {
    const Command& c = commands[run.next++];
    simdesk::SetNowNs(c.atNs);
    Perform(run, c);
  }
}

// The frame that just did its work took as long as a pending stall says: what happens meanwhile
// happens at its own time, before the frame's sleep or park.
void FinishStall(Run& run) {
  if (run.stallNs == 0) return;
  const std::int64_t stallEnd = simdesk::NowNs() + run.stallNs;
  run.stallNs = 0;
  PerformUpTo(run, stallEnd);
  simdesk::SetNowNs(stallEnd);
}

// The frames and the commands between them, until the run ends; returns where it ended: the
// start of the first frame that did not run.
std::int64_t RunFrames(Run& run) {
  const Script& script = *run.script;
  const std::vector<Command>& commands = script.commands;
  Driver& driver = *run.driver;
  // The first frame starts at 0 ns: `until 0` runs none.
  if (script.untilMs.has_value() && script.untilNs <= 0) return 0;
  PerformUpTo(run, 0);
  for (;;) {
    RunFrameWork(driver);
    FinishStall(run);
    EndFrameWork(driver);
    if (driver.phase == DriverPhase::kParked) {
      // Nothing moves and nothing is queued: every command up to the next wheel command is
      // performed at its own time (none of them wakes the loop, and a stall does nothing), then
      // that wheel command, whose push wakes the loop: the next frame starts at its time.
      std::size_t wheel = run.next;
      while (wheel < commands.size() && commands[wheel].kind != CommandKind::kWheel) ++wheel;
      const std::int64_t limit = script.untilMs.has_value() ? script.untilNs : kLatestEndNs;
      run.parked = true;
      if (wheel == commands.size() || commands[wheel].atNs >= limit) {
        // No wheel before the end: what else comes before it is still performed. The run ends
        // at `until`, at the script's last instant when commands remain there, or else where
        // the next frame would have started.
        PerformUpTo(run, limit - 1);
        run.parked = false;
        const bool cut = script.untilMs.has_value() || run.next < commands.size();
        return cut ? limit : std::max(driver.loop.deadline, simdesk::NowNs());
      }
      PerformUpTo(run, commands[wheel].atNs);
      run.parked = false;
      continue;
    }
    // The next frame starts at its deadline, or at once when the clock is already past it.
    const std::int64_t nextStart = NextFrameNs(driver).value_or(simdesk::NowNs());
    if (script.untilMs.has_value()) {
      if (nextStart >= script.untilNs) return nextStart;
    } else if (nextStart >= kLatestEndNs || (run.next == commands.size() && !MotionInFlight())) {
      return nextStart;
    }
    PerformUpTo(run, nextStart);
  }
}

void Collect(void* context, const Delivery& delivery) {
  static_cast<std::vector<Delivery>*>(context)->push_back(delivery);
}

}  // namespace

SessionEnd RunSession(const Script& script, const std::optional<PhysicsValues>& physics,
                      DeliverySink sink, void* context) {
  Driver driver;
  Run run;
  run.script = &script;
  run.driver = &driver;
  run.sink = sink;
  run.sinkContext = context;

  // A fresh desktop and engine: the clock at 0, the counter at 10,000,000 ticks of 100 ns.
  const std::span<const PhysicsValues> startPhysics =
      physics.has_value() ? std::span<const PhysicsValues>(&*physics, 1)
                          : std::span<const PhysicsValues>(script.startPhysics);
  StartDriver(driver, script.displayHz, startPhysics, HandOn, &run);

  for (const WindowDecl& w : script.windows) {
    simdesk::WindowShape shape;
    if (!w.className.empty()) shape.className = w.className;
    shape.parent = Handle(run, w.parent);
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
    run.ids[handle] = w.id;
  }

  SessionEnd end{};
  end.frameIntervalMs = QueryFrameInterval();
  end.endNs = RunFrames(run);
  StopDriver(driver);

  for (const ScrollSlot& slot : CopySlots()) {
    if (slot.active == 1) end.activeAtEnd.push_back({IdOf(run, slot.window), slot.horizontal == 1});
  }
  std::sort(end.activeAtEnd.begin(), end.activeAtEnd.end());
  end.frames = driver.frames;
  end.commandsNotPerformed = script.commands.size() - run.next;

  // Leave nothing behind for the next run in this process.
  ClearScrollVelocity();
  return end;
}

SessionResult RunSession(const Script& script, const std::optional<PhysicsValues>& physics) {
  SessionResult result{};
  SessionEnd end = RunSession(script, physics, Collect, &result.deliveries);
  result.activeAtEnd = std::move(end.activeAtEnd);
  result.frameIntervalMs = end.frameIntervalMs;
  result.endNs = end.endNs;
  result.frames = end.frames;
  result.commandsNotPerformed = end.commandsNotPerformed;
  return result;
}

}  // namespace quorvel::sim
