// The wheel event ring: the bounded queue between the host's threads, which push events, and
// the frame thread, which drains it once per frame. A full ring drops its oldest event.
#pragma once

#include "intake/wheel_event.h"

#include <array>
#include <cstdint>

namespace quorvel {

inline constexpr int kRingCapacity = 256;  // entries; at most 255 events are queued

// Empty when head == tail; full when (head + 1) mod 256 == tail. Guarded by queueLock.
struct EventRing {
  std::array<WheelEvent, kRingCapacity> entries;
  std::int32_t head;  // the entry the next push writes
  std::int32_t tail;  // the oldest queued event
};

// The destination of one drain: one more entry than the ring can hold, so a drain always fits.
struct EventBatch {
  std::array<WheelEvent, kRingCapacity> events;
  std::int32_t count;
};

// Appends a complete event under queueLock, dropping the oldest queued one when 255 are queued.
void Enqueue(const WheelEvent& event);

// Moves every queued event into the batch, oldest first, under queueLock; returns their count.
std::int32_t DrainInto(EventBatch& batch);

// Empties the ring under queueLock: both indices back to 0; the entries stay as they are.
void Clear();

}  // namespace quorvel
