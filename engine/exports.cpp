// The five exported functions and the engine's lifecycle. Every export absorbs every failure:
// there is no result, and no exception ever leaves one.
#include "engine/engine_state.h"
#include "engine/frame_loop.h"
#include "motion/physics.h"
#include "platform/desktop.h"

#include "quorvel/quorvel.h"

#include <mutex>

namespace quorvel {
namespace {

std::uint16_t KeyState() {
  // Bit 15 of the 16-bit answer is set while the key is down.
  std::uint16_t keys = 0;
  if ((static_cast<std::uint16_t>(desk::GetAsyncKeyState(desk::VK_CONTROL)) & 0x8000u) != 0)
    keys |= desk::MK_CONTROL;
  if ((static_cast<std::uint16_t>(desk::GetAsyncKeyState(desk::VK_SHIFT)) & 0x8000u) != 0)
    keys |= desk::MK_SHIFT;
  return keys;
}

// Joins a frame thread left over from a refused join, if any. False when the join is refused
// again.
bool JoinFrameThread() {
  EngineState& e = gEngine;
  if (e.frameThread == nullptr) return true;
  if (!desk::JoinThread(e.frameThread)) return false;
  e.frameThread = nullptr;
  return true;
}

}  // namespace
}  // namespace quorvel

using quorvel::gEngine;

extern "C" void ClearScrollVelocity(void) {
  try {
    quorvel::EngineClearQueue();
    std::lock_guard lock(gEngine.stateLock);
    quorvel::EngineResetMotion();
  } catch (...) {
  }
}

extern "C" void PushScrollEvent(int32_t delta, void* window, int32_t x, int32_t y,
                                int32_t horizontal) {
  try {
    quorvel::desk::LONGLONG tick = 0;
    quorvel::desk::QueryPerformanceCounter(&tick);
    const std::uint16_t keys = quorvel::KeyState();
    quorvel::EngineEnqueue(quorvel::WheelEvent{delta, tick,
                                               static_cast<quorvel::desk::HWND>(window), x, y, keys,
                                               static_cast<std::uint8_t>(horizontal != 0)});
  } catch (...) {
  }
}

// No try: SetPhysics is noexcept (clamping and atomic stores), so nothing can leave here.
extern "C" void SetScrollPhysics(double distanceScale, double smoothingMs, double accelerationGain,
                                 double momentumGain) {
  static_assert(noexcept(quorvel::SetPhysics(gEngine.physics, 0.0, 0.0, 0.0, 0.0)));
  quorvel::SetPhysics(gEngine.physics, distanceScale, smoothingMs, accelerationGain, momentumGain);
}

extern "C" void StartSmoothScroll(void) {
  try {
    quorvel::EngineState& e = gEngine;
    if (e.running.load()) return;
    quorvel::desk::LONGLONG frequency = 0;
    quorvel::desk::QueryPerformanceFrequency(&frequency);
    e.ticksPerMs.store(static_cast<double>(frequency) / 1000.0);
    {
      std::lock_guard lock(e.stateLock);
      quorvel::EngineResetMotion();
    }
    quorvel::EngineClearQueue();
    // A thread left over from a refused join is joined before `running` is set: set first, it
    // would tell the leftover to go on, and the join would wait for ever. If the join is refused
    // again, that thread (if it still runs) carries on as the engine's frame thread.
    const bool joined = quorvel::JoinFrameThread();
    e.running.store(true);
    if (!joined) return;
    // A thread that cannot be made leaves the engine started without one: later starts return
    // at once, and a stop clears the way for the next try.
    // A thread that ended while parked may have left its mark and a stop's signal behind.
    quorvel::ResetPark(e.queue);
    e.frameThread = quorvel::desk::StartThread(quorvel::FrameLoop);
  } catch (...) {
  }
}

extern "C" void StopSmoothScroll(void) {
  try {
    quorvel::EngineState& e = gEngine;
    if (!e.running.load()) return;
    e.running.store(false);
    // A parked frame thread wakes, finds `running` false and ends at once.
    quorvel::desk::Wake(e.queue.wake);
    quorvel::JoinFrameThread();
  } catch (...) {
  }
}
