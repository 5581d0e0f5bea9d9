#include "intake/event_ring.h"

#include "engine/engine_state.h"

#include <algorithm>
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
  // The queued events are at most two runs of entries: from tail to the end of the array, and
  // from its start to head.
  const std::int32_t count = (ring.head - ring.tail + kRingCapacity) % kRingCapacity;
  const std::int32_t first = std::min(count, kRingCapacity - ring.tail);
  const auto* entries = ring.entries.data();
  std::copy_n(entries + ring.tail, first, batch.events.data());
  std::copy_n(entries, count - first, batch.events.data() + first);
  ring.tail = ring.head;
  batch.count = count;
  return count;
}

void Clear() {
  std::lock_guard lock(gEngine.queueLock);
  gEngine.ring.tail = 0;
  gEngine.ring.head = 0;
}

}  // namespace quorvel
