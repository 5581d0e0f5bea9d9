#include "engine_fixture.h"

#include "intake/event_ring.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <latch>
#include <random>
#include <thread>
#include <vector>

namespace quorvel::test {
namespace {

// Each test event carries a serial number in both `delta` and `tick`, so a drained event can be
// traced back to the push that queued it.
WheelEvent Numbered(std::int32_t serial) {
  return Event(serial, serial, nullptr);
}

// A queue of the test's own; the helpers carry the queue operations' names and work on it.
class EventRingTest : public ::testing::Test {
 protected:
  void Enqueue(const WheelEvent& event) { quorvel::Enqueue(queue, event); }
  std::int32_t DrainInto(EventBatch& batch) { return quorvel::DrainInto(queue, batch); }
  void Clear() { quorvel::Clear(queue); }

  // Places both indices at `index`: an empty ring whose next push writes entry `index`.
  void StartAt(std::int32_t index) {
    queue.ring.head = index;
    queue.ring.tail = index;
  }

  // Pushes the serials first, first + 1, ..., first + n - 1.
  void PushSerials(std::int32_t first, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) Enqueue(Numbered(first + i));
  }

  // Drains the ring and returns the serials in batch order; checks that the returned count and
  // batch.count agree and that every drained event arrived whole.
  std::vector<std::int32_t> DrainSerials() {
    EventBatch batch{};
    batch.count = -7;  // stale garbage: a drain must overwrite it
    const std::int32_t n = DrainInto(batch);
    EXPECT_EQ(n, batch.count);
    std::vector<std::int32_t> serials;
    for (std::int32_t i = 0; i < n; ++i) {
      const WheelEvent& e = batch.events[static_cast<std::size_t>(i)];
      EXPECT_EQ(e.tick, e.delta) << "event " << i << " arrived torn";
      serials.push_back(e.delta);
    }
    return serials;
  }

  static std::vector<std::int32_t> Range(std::int32_t first, std::int32_t n) {
    std::vector<std::int32_t> v;
    for (std::int32_t i = 0; i < n; ++i) v.push_back(first + i);
    return v;
  }

  EventQueue queue;  // empty
};

constexpr std::int32_t kMaxQueued = kRingCapacity - 1;  // 255

// --- Draining -----------------------------------------------------------------------------------

TEST_F(EventRingTest, DrainingAnEmptyRingGivesNothingAndLeavesTheIndices) {
  for (const std::int32_t index : {0, 1, 137, 254, 255}) {
    SCOPED_TRACE(index);
    StartAt(index);
    EXPECT_TRUE(DrainSerials().empty());
    EXPECT_EQ(queue.ring.head, index);
    EXPECT_EQ(queue.ring.tail, index);
  }
}

TEST_F(EventRingTest, DrainingTwiceGivesTheEventsOnce) {
  PushSerials(1, 3);
  EXPECT_EQ(DrainSerials(), Range(1, 3));
  EXPECT_TRUE(DrainSerials().empty());
}

TEST_F(EventRingTest, DrainLeavesTheIndicesWhereTheHeadStoodAndThePushContinuesThere) {
  PushSerials(1, 5);
  EXPECT_EQ(DrainSerials(), Range(1, 5));
  EXPECT_EQ(queue.ring.head, 5);
  EXPECT_EQ(queue.ring.tail, 5);

  Enqueue(Numbered(42));
  EXPECT_EQ(queue.ring.entries[5].delta, 42);
  EXPECT_NE(queue.ring.entries[0].delta, 42);
  EXPECT_EQ(queue.ring.head, 6);
  EXPECT_EQ(queue.ring.tail, 5);
  EXPECT_EQ(DrainSerials(), std::vector<std::int32_t>{42});
}

// --- Overflow -----------------------------------------------------------------------------------

struct OverflowCase {
  std::int32_t start;   // where both indices stand before the pushes
  std::int32_t pushes;  // pushed between two drains
};

TEST_F(EventRingTest, OverflowKeepsTheNewestEventsInPushOrder) {
  const OverflowCase cases[] = {
      {0, 254},   {0, 255},    {0, 256}, {0, 1000},  {100, 255}, {100, 256},
      {255, 255}, {255, 1000}, {1, 257}, {200, 511}, {254, 2},   {128, 767},
  };
  for (const OverflowCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << ", pushes " << c.pushes);
    StartAt(c.start);
    PushSerials(1, c.pushes);
    const std::int32_t kept = c.pushes < kMaxQueued ? c.pushes : kMaxQueued;
    const std::int32_t head = (c.start + c.pushes) % kRingCapacity;
    EXPECT_EQ(queue.ring.head, head);
    EXPECT_EQ(queue.ring.tail, (head - kept + kRingCapacity) % kRingCapacity);
    EXPECT_EQ(DrainSerials(), Range(c.pushes - kept + 1, kept));
  }
}

TEST_F(EventRingTest, PushIntoAFullRingDropsExactlyTheOldest) {
  PushSerials(1, kMaxQueued);
  ASSERT_EQ(queue.ring.tail, 0);
  ASSERT_EQ(queue.ring.head, 255);

  Enqueue(Numbered(1000));
  EXPECT_EQ(queue.ring.head, 0);
  EXPECT_EQ(queue.ring.tail, 1);
  std::vector<std::int32_t> expected = Range(2, kMaxQueued - 1);
  expected.push_back(1000);
  EXPECT_EQ(DrainSerials(), expected);
}

// --- Wrapping -----------------------------------------------------------------------------------

TEST_F(EventRingTest, IndicesWrapFromTheLastEntryToTheFirst) {
  StartAt(250);
  PushSerials(1, 10);
  EXPECT_EQ(queue.ring.head, 4);
  EXPECT_EQ(queue.ring.tail, 250);
  EXPECT_EQ(queue.ring.entries[255].delta, 6);
  EXPECT_EQ(queue.ring.entries[0].delta, 7);
  EXPECT_EQ(DrainSerials(), Range(1, 10));
  EXPECT_EQ(queue.ring.head, 4);
  EXPECT_EQ(queue.ring.tail, 4);
}

// Random pushes and drains against a plain queue that drops its oldest beyond 255 events: over
// many laps of the ring no event is lost, repeated or reordered, and the indices stay in range.
TEST_F(EventRingTest, MatchesABoundedQueueOverManyLaps) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> burst(0, 300);
  std::deque<std::int32_t> model;
  std::int32_t serial = 0;
  std::int64_t totalPushes = 0;
  for (int round = 0; round < 400; ++round) {
    const int n = burst(rng);
    for (int i = 0; i < n; ++i) {
      Enqueue(Numbered(++serial));
      model.push_back(serial);
      if (model.size() > static_cast<std::size_t>(kMaxQueued)) model.pop_front();
    }
    totalPushes += n;
    ASSERT_GE(queue.ring.head, 0);
    ASSERT_LT(queue.ring.head, kRingCapacity);
    ASSERT_EQ(queue.ring.head, static_cast<std::int32_t>(totalPushes % kRingCapacity));
    if (round % 3 != 2) {  // now and then two bursts pile up before a drain
      const std::vector<std::int32_t> expected(model.begin(), model.end());
      ASSERT_EQ(DrainSerials(), expected) << "round " << round;
      ASSERT_EQ(queue.ring.tail, queue.ring.head);
      model.clear();
    }
  }
  EXPECT_GT(totalPushes, 20 * kRingCapacity);  // the ring went round many times
}

// --- Clear --------------------------------------------------------------------------------------

TEST_F(EventRingTest, ClearEmptiesTheRingAndTheNextPushWritesEntryZero) {
  StartAt(200);
  PushSerials(1, 100);  // wraps: entries 200..255 and 0..43
  Clear();
  EXPECT_EQ(queue.ring.head, 0);
  EXPECT_EQ(queue.ring.tail, 0);
  EXPECT_TRUE(DrainSerials().empty());

  Enqueue(Numbered(500));
  EXPECT_EQ(queue.ring.entries[0].delta, 500);
  EXPECT_EQ(queue.ring.head, 1);
  EXPECT_EQ(queue.ring.tail, 0);
  EXPECT_EQ(DrainSerials(), std::vector<std::int32_t>{500});  // none of the cleared events
}

TEST_F(EventRingTest, ClearLeavesTheEntriesAsTheyAre) {
  PushSerials(1, 3);
  Clear();
  EXPECT_EQ(queue.ring.entries[0].delta, 1);
  EXPECT_EQ(queue.ring.entries[1].delta, 2);
  EXPECT_EQ(queue.ring.entries[2].delta, 3);
}

// --- Threads ------------------------------------------------------------------------------------

// Several host threads push while the frame thread drains. Each event is tagged with its
// producer (delta) and that producer's sequence number (tick), so the drained stream shows
// whether an event was duplicated, torn or delivered out of its producer's order.
TEST_F(EventRingTest, ConcurrentPushesAndDrainsNeverDuplicateOrReorderAProducersEvents) {
  constexpr int kProducers = 4;
  constexpr std::int64_t kPerProducer = 5'000;
  std::latch start(kProducers + 1);
  std::atomic<int> producersLeft{kProducers};

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([this, p, &start, &producersLeft] {
      start.arrive_and_wait();
      for (std::int64_t seq = 0; seq < kPerProducer; ++seq)
        Enqueue(Event(p, seq, nullptr, p, static_cast<std::int32_t>(seq)));
      producersLeft.fetch_sub(1);
    });
  }

  std::vector<std::vector<std::int64_t>> seen(kProducers);
  std::int64_t torn = 0;
  std::int64_t badProducer = 0;
  EventBatch batch{};
  auto drainOnce = [&] {
    const std::int32_t n = DrainInto(batch);
    for (std::int32_t i = 0; i < n; ++i) {
      const WheelEvent& e = batch.events[static_cast<std::size_t>(i)];
      if (e.delta < 0 || e.delta >= kProducers) {
        ++badProducer;
        continue;
      }
      if (e.x != e.delta || e.y != static_cast<std::int32_t>(e.tick)) ++torn;
      seen[static_cast<std::size_t>(e.delta)].push_back(e.tick);
    }
  };
  start.arrive_and_wait();
  // Drain like a frame thread: between drains the lock is free for the producers for a while (a
  // drainer that only yields can starve them on some platforms' mutexes, for minutes on a
  // loaded machine under Wine).
  while (producersLeft.load() > 0) {
    drainOnce();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (std::thread& t : producers) t.join();
  drainOnce();  // whatever the last pushes left queued

  EXPECT_EQ(badProducer, 0);
  EXPECT_EQ(torn, 0);
  std::int64_t drained = 0;
  for (int p = 0; p < kProducers; ++p) {
    const std::vector<std::int64_t>& ticks = seen[static_cast<std::size_t>(p)];
    drained += static_cast<std::int64_t>(ticks.size());
    // Strictly increasing: no event twice, none ahead of an earlier one of the same producer.
    std::int64_t disorder = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) disorder += ticks[i] <= ticks[i - 1] ? 1 : 0;
    EXPECT_EQ(disorder, 0) << "producer " << p;
    if (!ticks.empty()) {
      EXPECT_GE(ticks.front(), 0);
      EXPECT_LT(ticks.back(), kPerProducer);
    }
  }
  // Only a full ring drops, and after a drop it holds 255 events until a drain takes them, so
  // at least 255 events always come through; the ring ends empty.
  EXPECT_GE(drained, kMaxQueued);
  EXPECT_LE(drained, kProducers * kPerProducer);
  EXPECT_EQ(queue.ring.head, queue.ring.tail);
  // The last push of each producer stays queued until the final drain at the latest, unless
  // 255 later pushes of other producers pushed it out; the very last push of all is never lost.
  bool lastPushSeen = false;
  for (int p = 0; p < kProducers; ++p) {
    const std::vector<std::int64_t>& ticks = seen[static_cast<std::size_t>(p)];
    if (!ticks.empty() && ticks.back() == kPerProducer - 1) lastPushSeen = true;
  }
  EXPECT_TRUE(lastPushSeen);
}

}  // namespace
}  // namespace quorvel::test
