#include "intake/event_ring.h"

#include "engine/engine_state.h"

#include <mutex>

namespace quorvel {
namespace {

constexpr std::int32_t Next(std::int32_t index) {
  return (index + 1) % kRingCapacity;
}

}  // namespace

void Enqueue(const WheelEvent& event) {
  EventRing& ring = gEngine.ring;
  std::lock_guard lock(gEngine.queueLock);
  const std::int32_t next = Next(ring.head);
  if (next == ring.tail) ring.tail = Next(ring.tail);
  ring.entries[static_cast<std::size_t>(ring.head)] = event;
  ring.head = next;
}

std::int32_t DrainInto(EventBatch& batch) {
  EventRing& ring = gEngine.ring;
  std::lock_guard lock(gEngine.queueLock);
  std::int32_t count = 0;
  while (ring.tail != ring.head) {
    batch.events[static_cast<std::size_t>(count++)] =
        ring.entries[static_cast<std::size_t>(ring.tail)];
    ring.tail = Next(ring.tail);
  }
  batch.count = count;
  return count;
}

void Clear() {
  std::lock_guard lock(gEngine.queueLock);
  gEngine.ring.tail = 0;
  gEngine.ring.head = 0;
}

}  // namespace quorvel
