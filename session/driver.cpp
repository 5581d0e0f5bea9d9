/*
 * Runs the engine's frame loop as a state machine over the driver's phase, on the caller's thread.
 * StartDriver leaves the phase at starting; RunFrameWork takes the due wait, runs one frame and
 * leaves it working; EndFrameWork turns that into sleeping or parked, and PushWheel turns parked
 * into woken. During a frame the desktop's hook gathers output in frameOutput, which is then
 * sorted and passed to the sink or kept in untaken. The engine and the simulated desktop are
 * shared by the whole process, so starting a second driver takes both from the first.
 */
#include "session/driver.h"

#include "engine/engine_state.h"
#include "platform/sim_desktop.h"
#include "quorvel/quorvel.h"

#include <algorithm>

namespace quorvel::sim {
namespace {

// The desktop's output hook: each record of the frame joins the frame's output with its place.
void KeepOutput(void* context, const simdesk::SentOutput& output) {
  auto& driver = *static_cast<Driver*>(context);
  if (output.injected) {
    const simdesk::InjectedInput& in = *output.input;
    // mouseData is unsigned, so the cast brings back the sign: 0xFFFFFF88 becomes -120.
    driver.frameOutput.push_back(
        {in.order,
         {in.atNs, in.meantFor, in.record.mi.dwFlags == desk::MOUSEEVENTF_HWHEEL,
          static_cast<std::int32_t>(in.record.mi.mouseData), true}});
  } else {
    const simdesk::PostedMessage& m = *output.posted;
    // The amount is the signed high word of wParam: 0xFF880000 gives 0xFF88, which is -120.
    // Without the 16-bit signed step it would read as 65416.
    const auto amount = static_cast<std::int16_t>(static_cast<std::uint16_t>(m.wParam >> 16));
    driver.frameOutput.push_back(
        {m.order, {m.atNs, m.window, m.message == desk::WM_MOUSEHWHEEL, amount, false}});
  }
}

// A frame's output in the order the engine decided it: its injected records are sent after the
// posted ones, once stateLock is released, but hold the places reserved when they were decided.
void HandOnFrameOutput(Driver& driver) {
  // An injected record that reserved place 1 arrives after a posted one with place 2; sorting puts
  // it first again.
  std::sort(driver.frameOutput.begin(), driver.frameOutput.end(),
            [](const Driver::Placed& a, const Driver::Placed& b) { return a.order < b.order; });
  for (const Driver::Placed& p : driver.frameOutput) {
    if (driver.sink != nullptr) {
      driver.sink(driver.sinkContext, p.sent);
    } else {
      driver.untaken.push_back(p.sent);
    }
  }
  driver.frameOutput.clear();
}

}  // namespace

void StartDriver(Driver& driver, desk::DWORD displayHz, std::span<const PhysicsValues> physics,
                 SentSink sink, void* sinkContext) {
  StopSmoothScroll();
  simdesk::Reset();
  simdesk::SetRefreshRate(0, displayHz);
  simdesk::SetOutputRecording(false);
  driver.phase = DriverPhase::kStopped;
  driver.moving = false;
  driver.frames = 0;
  driver.sink = sink;
  driver.sinkContext = sinkContext;
  driver.frameOutput.clear();
  // A starting capacity, not a limit: the vector still grows if a frame sends more.
  driver.frameOutput.reserve(4 * kSlotCount);
  driver.untaken.clear();
  // The hook holds the driver's address, so the driver must stay where it is until StopDriver
  // removes the hook.
  simdesk::SetOutputHook(KeepOutput, &driver);

  // Setting the defaults first means that an empty list runs at them, whatever an earlier session
  // had set.
  SetScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                   QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT);
  for (const PhysicsValues& p : physics) {
    SetScrollPhysics(p.distanceScale, p.smoothingMs, p.accelerationGain, p.momentumGain);
  }
  // The engine's own start, whose thread cannot be made: it is started without one, and the
  // driver runs its frames.
  simdesk::FailCall(simdesk::Call::StartThread, 1);
  StartSmoothScroll();
  driver.phase = DriverPhase::kStarting;
}

void StopDriver(Driver& driver) {
  if (driver.phase == DriverPhase::kStopped) return;
  // A stop clears `running` and gives the wake signal: a parked loop wakes to find it.
  StopSmoothScroll();
  // The stop must come before this wait: with one thread, nobody else could give the signal
  // LoopPark waits for.
  if (driver.phase == DriverPhase::kParked || driver.phase == DriverPhase::kWoken) {
    LoopPark(driver.loop);
  }
  // While starting, StartLoop has not run yet, so there is no loop to end.
  if (driver.phase != DriverPhase::kStarting) EndLoop(driver.loop);
  driver.phase = DriverPhase::kStopped;
  simdesk::SetOutputHook(nullptr, nullptr);
}

std::optional<std::int64_t> NextFrameNs(const Driver& driver) {
  switch (driver.phase) {
    case DriverPhase::kStarting:
    case DriverPhase::kWoken:
      return simdesk::NowNs();
    case DriverPhase::kSleeping:
      // If the caller moved the clock to 20 ms during a frame whose next deadline is 16 ms, the
      // late frame starts at 20 ms.
      return std::max(driver.loop.deadline, simdesk::NowNs());
    case DriverPhase::kStopped:
    case DriverPhase::kWorking:
    case DriverPhase::kParked:
      break;
  }
  return std::nullopt;
}

void RunFrameWork(Driver& driver) {
  switch (driver.phase) {
    case DriverPhase::kStarting:
      StartLoop(driver.loop);
      break;
    case DriverPhase::kWoken:
      switch (LoopPark(driver.loop)) {
        case ParkEnd::kPushed:
          break;
        case ParkEnd::kStopped:
          EndLoop(driver.loop);
          driver.phase = DriverPhase::kStopped;
          return;
        // LoopPark did not park after all, so the frame waits for its deadline just as in the
        // sleeping phase.
        case ParkEnd::kNotParked:
          desk::SleepUntilNs(driver.loop.deadline);
          LoopSlept(driver.loop, desk::MonotonicNowNs());
          break;
      }
      break;
    case DriverPhase::kSleeping:
      desk::SleepUntilNs(driver.loop.deadline);
      LoopSlept(driver.loop, desk::MonotonicNowNs());
      break;
    case DriverPhase::kStopped:
    case DriverPhase::kWorking:
    case DriverPhase::kParked:
      return;  // no frame is due
  }
  // A stop may have come during the wait; then the loop ends here and no frame is run or counted.
  if (!EngineRunning()) {
    EndLoop(driver.loop);
    driver.phase = DriverPhase::kStopped;
    return;
  }
  driver.moving = LoopFrame(driver.loop);
  ++driver.frames;
  HandOnFrameOutput(driver);
  driver.phase = DriverPhase::kWorking;
}

void EndFrameWork(Driver& driver) {
  if (driver.phase != DriverPhase::kWorking) return;
  driver.phase = LoopParks(driver.moving) ? DriverPhase::kParked : DriverPhase::kSleeping;
}

void StepFrame(Driver& driver) {
  RunFrameWork(driver);
  EndFrameWork(driver);
}

void AdvanceTo(Driver& driver, std::int64_t ns) {
  // Settles a frame left at working by RunFrameWork; otherwise no next frame would be known and
  // the loop below would not run.
  EndFrameWork(driver);
  // The comparison is strict: a frame due exactly at `ns` stays pending, so a push made at `ns`
  // still comes before it.
  for (std::optional<std::int64_t> next = NextFrameNs(driver); next.has_value() && *next < ns;
       next = NextFrameNs(driver)) {
    StepFrame(driver);
  }
  simdesk::SetNowNs(ns);
}

void PushWheel(Driver& driver, const WheelPush& push) {
  simdesk::SetCursor(push.x, push.y);
  simdesk::SetKeyDown(desk::VK_CONTROL, push.ctrl);
  simdesk::SetKeyDown(desk::VK_SHIFT, push.shift);
  PushScrollEvent(push.delta, push.window, push.x, push.y, push.horizontal ? 1 : 0);
  simdesk::SetKeyDown(desk::VK_CONTROL, false);
  simdesk::SetKeyDown(desk::VK_SHIFT, false);
  // The push found the queue parked and gave the wake signal.
  if (driver.phase == DriverPhase::kParked) driver.phase = DriverPhase::kWoken;
}

std::vector<Sent> TakeSent(Driver& driver) {
  std::vector<Sent> taken;
  taken.swap(driver.untaken);
  return taken;
}

}  // namespace quorvel::sim
