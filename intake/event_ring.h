// The wheel event queue: a bounded ring between the host's threads, which push events, and the
// frame thread, which drains it once per frame, with the lock that guards it. A full ring drops
// its oldest event.
#pragma once

#include "intake/wheel_event.h"
#include "platform/desktop.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace quorvel {

inline constexpr int kRingCapacity = 256;  // entries; at most 255 events are queued

// Empty when head == tail; full when (head + 1) mod 256 == tail.
struct EventRing {
  std::array<WheelEvent, kRingCapacity> entries;
  std::int32_t head;  // the entry the next push writes
  std::int32_t tail;  // the oldest queued event
};

// The ring, its lock, and the frame thread's parking. queueLock guards the ring and `parked`;
// it is held only for the copies of one operation, never together with another lock.
struct EventQueue {
  EventRing ring{};  // all zero: empty
  std::mutex queueLock;
  bool parked = false;    // the frame thread waits for `wake`: the next push gives it
  desk::WakeSignal wake;  // given by the push that ends a park, and by a stop
};

// The destination of one drain: one more entry than the ring can hold, so a drain always fits.
struct EventBatch {
  std::array<WheelEvent, kRingCapacity> events;
  std::int32_t count;
};

// Appends a complete event under queueLock, dropping the oldest queued one when 255 are queued.
// Ends a park: gives the wake signal, after the lock is released, when the frame thread waits.
void Enqueue(EventQueue& queue, const WheelEvent& event);

// Moves every queued event into the batch, oldest first, under queueLock; returns their count.
std::int32_t DrainInto(EventQueue& queue, EventBatch& batch);

// Empties the ring under queueLock: both indices back to 0; the entries stay as they are.
void Clear(EventQueue& queue);

// The number of events queued at this moment, read under queueLock.
std::int32_t QueuedCount(EventQueue& queue);

// The position of the newest queued event, read under queueLock; false when none is queued.
bool NewestPosition(EventQueue& queue, desk::POINT& position);

// The frame thread's side of parking. BeginPark marks the queue parked and returns true when no
// event is queued (under queueLock, so a push either comes before and is seen, or after and
// gives the signal); false, and nothing changes, otherwise. EndPark clears the mark once the
// thread goes on. ResetPark, with no frame thread running, forgets a mark and a signal that a
// thread left behind.
bool BeginPark(EventQueue& queue);
void EndPark(EventQueue& queue);
void ResetPark(EventQueue& queue);

}  // namespace quorvel
