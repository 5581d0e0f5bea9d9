#include "engine/engine_state.h"

#include <new>

namespace quorvel {
namespace {

// Built in static storage when the library loads and never destroyed: its thread handle and
// locks stay valid until the process itself is gone.
alignas(EngineState) unsigned char gStorage[sizeof(EngineState)];

}  // namespace

EngineState& gEngine = *::new (static_cast<void*>(gStorage)) EngineState();

void EngineEnqueue(const WheelEvent& event) {
  Enqueue(gEngine.queue, event);
}

void EngineClearQueue() {
  Clear(gEngine.queue);
}

void EngineResetMotion() {
  ResetMotion(gEngine.motion);
}

bool MotionInFlight() {
  if (QueuedCount(gEngine.queue) != 0) return true;
  std::lock_guard lock(gEngine.stateLock);
  return AnySlotActive(gEngine.motion);
}

bool EngineRunning() {
  return gEngine.running.load();
}

SlotTable CopySlots() {
  std::lock_guard lock(gEngine.stateLock);
  return gEngine.motion.slots;
}

}  // namespace quorvel
