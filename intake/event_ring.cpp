/*
 * Every operation takes the queue's lock once and works on two indices that wrap around the array.
 * Pushes move head, and drains bring tail up to it. The parked mark shares that lock, so a push
 * and a parking frame thread cannot miss each other.
 */
#include "intake/event_ring.h"

#include "platform/trace.h"

#include <algorithm>

namespace quorvel {
namespace {

constexpr std::int32_t Next(std::int32_t index) {
  return (index + 1) % kRingCapacity;
}

// Adding the capacity keeps a wrapped difference positive: head 3 and tail 250 give (3 - 250 +
// 256) % 256 = 9.
constexpr std::int32_t Count(const EventRing& ring) {
  return (ring.head - ring.tail + kRingCapacity) % kRingCapacity;
}

}  // namespace

void Enqueue(EventQueue& queue, const WheelEvent& event) {
  EventRing& ring = queue.ring;
  bool wake = false;
  {
    std::lock_guard lock(queue.queueLock);
    const std::int32_t next = Next(ring.head);
    if (next == ring.tail) ring.tail = Next(ring.tail);
    ring.entries[static_cast<std::size_t>(ring.head)] = event;
    ring.head = next;
    // Taking and clearing the mark in one locked step lets only the first of several pushes
    // signal.
    wake = queue.parked;
    queue.parked = false;
  }
  if (!wake) return;
  trace::MarkWakingPush(event.tick);
  // Signalled outside the lock, so the woken thread does not run straight into a lock this push
  // still holds.
  desk::Wake(queue.wake);
  trace::MarkSignalGiven();
}

std::int32_t DrainInto(EventQueue& queue, EventBatch& batch) {
  EventRing& ring = queue.ring;
  std::lock_guard lock(queue.queueLock);
  // The queued events are at most two runs of entries: from tail to the end of the array, and
  // from its start to head.
  const std::int32_t count = Count(ring);
  // With tail 250 and 9 events, 6 come from the end of the array and 3 from its start; without a
  // wrap the second copy is empty.
  const std::int32_t first = std::min(count, kRingCapacity - ring.tail);
  const auto* entries = ring.entries.data();
  std::copy_n(entries + ring.tail, first, batch.events.data());
  std::copy_n(entries, count - first, batch.events.data() + first);
  ring.tail = ring.head;
  batch.count = count;
  return count;
}

void Clear(EventQueue& queue) {
  std::lock_guard lock(queue.queueLock);
  queue.ring.tail = 0;
  queue.ring.head = 0;
}

std::int32_t QueuedCount(EventQueue& queue) {
  std::lock_guard lock(queue.queueLock);
  return Count(queue.ring);
}

bool NewestPosition(EventQueue& queue, desk::POINT& position) {
  const EventRing& ring = queue.ring;
  std::lock_guard lock(queue.queueLock);
  if (Count(ring) == 0) return false;
  // Head is one past the newest entry; adding 255 instead of subtracting 1 turns head 0 into entry
  // 255.
  const WheelEvent& newest =
      ring.entries[static_cast<std::size_t>((ring.head + kRingCapacity - 1) % kRingCapacity)];
  position = desk::POINT{newest.x, newest.y};
  return true;
}

bool BeginPark(EventQueue& queue) {
  std::lock_guard lock(queue.queueLock);
  if (Count(queue.ring) != 0) return false;
  queue.parked = true;
  return true;
}

// Needed when the wait ends without a push, as on a stop; a push has already cleared the mark.
void EndPark(EventQueue& queue) {
  std::lock_guard lock(queue.queueLock);
  queue.parked = false;
}

void ResetPark(EventQueue& queue) {
  EndPark(queue);
  desk::ResetWake(queue.wake);
}

}  // namespace quorvel
