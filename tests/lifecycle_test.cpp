// The exported functions and the engine's lifecycle: stopped, running, and started without a
// thread. The frame thread here runs on the virtual clock, as fast as the machine allows.
#include "engine_fixture.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvel::test {
namespace {

using simdesk::Call;

class LifecycleTest : public EngineTest {
 protected:
  // The count runs from 0 to the capacity minus one, and equal indexes mean empty. Adding the
  // capacity first keeps the sum from going negative once head has wrapped below tail: with a
  // capacity of 256, head 44 and tail 45 give 255.
  static std::int32_t Queued() {
    return (gEngine.queue.ring.head - gEngine.queue.ring.tail + kRingCapacity) % kRingCapacity;
  }
};

TEST_F(LifecycleTest, StartRunsOneThreadAndStopEndsIt) {
  StartSmoothScroll();
  EXPECT_TRUE(gEngine.running.load());
  EXPECT_NE(gEngine.frameThread, nullptr);
  EXPECT_EQ(simdesk::CallCount(Call::StartThread), 1);
  StopSmoothScroll();
  EXPECT_FALSE(gEngine.running.load());
  EXPECT_EQ(gEngine.frameThread, nullptr);
  EXPECT_EQ(simdesk::CallCount(Call::JoinThread), 1);
  // The thread prepared its sleeping, raised its priority and released its timer.
  EXPECT_EQ(simdesk::LastThreadPriority(), desk::THREAD_PRIORITY_HIGHEST);
  // These counts are stable because the stop has joined the thread, so its body has finished.
  EXPECT_EQ(simdesk::CallCount(Call::BeginPreciseSleep), 1);
  EXPECT_EQ(simdesk::CallCount(Call::EndPreciseSleep), 1);
}

TEST_F(LifecycleTest, AStartWhileRunningChangesNothing) {
  StartSmoothScroll();
  // Ticks per millisecond are the counter frequency divided by 1000, so 10000 stands for 10 MHz.
  EXPECT_EQ(gEngine.ticksPerMs.load(), 10000.0);
  // A second start that read the frequency again would store 3000, which makes an unwanted restart
  // visible below.
  simdesk::SetCounterFrequency(3'000'000);
  StartSmoothScroll();
  EXPECT_EQ(simdesk::CallCount(Call::StartThread), 1);
  EXPECT_EQ(simdesk::CallCount(Call::QueryPerformanceFrequency), 1);
  EXPECT_EQ(gEngine.ticksPerMs.load(), 10000.0);
  StopSmoothScroll();
}

TEST_F(LifecycleTest, AStopWhileStoppedReturnsAtOnce) {
  StopSmoothScroll();
  StartSmoothScroll();
  StopSmoothScroll();
  StopSmoothScroll();
  // Of the three stops only the middle one finds a thread to join.
  EXPECT_EQ(simdesk::CallCount(Call::JoinThread), 1);
  EXPECT_FALSE(gEngine.running.load());
}

TEST_F(LifecycleTest, ASecondStartAfterAStopRunsAgainWithTheNewCounterFrequency) {
  StartSmoothScroll();
  StopSmoothScroll();
  simdesk::SetCounterFrequency(3'000'000);
  SetScrollPhysics(2.0, 50.0, 0.5, 0.25);
  // Motion frozen by the stop is discarded by the next start; the physics values survive.
  gEngine.motion.slots[2].active = 1;
  // The test may write the motion directly because the stop has joined the frame thread that works
  // on it. The nonzero values make the start's reset visible.
  gEngine.motion.slots[2].pending = 400.0;
  gEngine.motion.wheelIntensity = 40.0;
  StartSmoothScroll();
  StopSmoothScroll();
  EXPECT_EQ(gEngine.ticksPerMs.load(), 3000.0);
  EXPECT_EQ(ActiveSlots(), 0);
  EXPECT_EQ(gEngine.motion.wheelIntensity, 0.0);
  EXPECT_EQ(gEngine.physics.distanceScale.load(), 2.0);
  EXPECT_EQ(gEngine.physics.momentumGain.load(), 0.25);
  EXPECT_EQ(simdesk::CallCount(Call::StartThread), 2);
}

TEST_F(LifecycleTest, EventsPushedWhileStoppedAreNeverIngested) {
  const desk::HWND window = simdesk::CreateSimWindow(u"Ordinary");
  for (int i = 0; i < 300; ++i) {
    // Each push gets its own tick, so the stamp alone identifies the newest event.
    simdesk::AdvanceCounter(10);
    PushScrollEvent(120, window, 5, 5, 0);
  }
  // A full ring leaves one place free, since equal indexes would read as empty. After 300 pushes
  // the oldest events have given way to newer ones.
  EXPECT_EQ(Queued(), 255);
  // Head is the next place to write, and adding 255 modulo 256 steps back by one: from head 44 to
  // entry 43.
  const std::size_t newest =
      static_cast<std::size_t>((gEngine.queue.ring.head + 255) % kRingCapacity);
  EXPECT_EQ(gEngine.queue.ring.entries[newest].tick, simdesk::Counter());
  // The start drops the backlog before frames run, so old wheel turns do not scroll a window
  // later.
  StartSmoothScroll();
  StopSmoothScroll();
  EXPECT_EQ(Queued(), 0);
  EXPECT_EQ(simdesk::PostedCount(), 0u);
  EXPECT_EQ(ActiveSlots(), 0);
}

// The first fields are what a push sees; keyState and axis are what the queued event must hold.
// Any nonzero horizontal argument, 2 or -1 included, is stored as 1.
struct PushCase {
  const char* name;
  bool ctrl, shift;
  std::int32_t horizontal;
  std::uint16_t keyState;
  std::uint8_t axis;
};

TEST_F(LifecycleTest, APushQueuesTheEventStampedWithTheCounterAndTheKeys) {
  const PushCase cases[] = {
      {"Neither", false, false, 0, 0, 0},
      {"CtrlAlone", true, false, 1, desk::MK_CONTROL, 1},
      {"ShiftAlone", false, true, 2, desk::MK_SHIFT, 1},
      {"Both", true, true, -1, desk::MK_CONTROL | desk::MK_SHIFT, 1},
  };
  const desk::HWND window = simdesk::CreateSimWindow(u"Ordinary");
  for (const PushCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks read entries[0], so each case needs the indexes back at zero, not merely an empty
    // queue.
    EngineClearQueue();
    simdesk::SetKeyDown(desk::VK_CONTROL, c.ctrl);
    simdesk::SetKeyDown(desk::VK_SHIFT, c.shift);
    simdesk::AdvanceCounter(1234);
    PushScrollEvent(-360, window, -7, 9, c.horizontal);
    ASSERT_EQ(Queued(), 1);
    const WheelEvent& e = gEngine.queue.ring.entries[0];
    EXPECT_EQ(e.delta, -360);
    EXPECT_EQ(e.tick, simdesk::Counter());
    EXPECT_EQ(e.window, window);
    EXPECT_EQ(e.x, -7);
    EXPECT_EQ(e.y, 9);
    EXPECT_EQ(e.keyState, c.keyState);
    EXPECT_EQ(e.horizontal, c.axis);
  }
}

// A push does not judge its arguments: a zero delta, a null window and a handle made from a plain
// number each take a place, so whatever reads the queue must cope with them.
TEST_F(LifecycleTest, NothingPushedIsRefused) {
  PushScrollEvent(0, nullptr, std::numeric_limits<std::int32_t>::min(), 0, 0);
  PushScrollEvent(std::numeric_limits<std::int32_t>::max(), reinterpret_cast<void*>(0x1234), 0, 0,
                  0);
  EXPECT_EQ(Queued(), 2);
  EXPECT_EQ(gEngine.queue.ring.entries[0].delta, 0);
  EXPECT_EQ(gEngine.queue.ring.entries[0].window, nullptr);
}

TEST_F(LifecycleTest, ClearWhileStoppedEmptiesTheQueueAndTheMotion) {
  const desk::HWND window = simdesk::CreateSimWindow(u"Ordinary");
  PushScrollEvent(120, window, 0, 0, 0);
  // Ingesting directly creates motion without a frame thread and leaves the pushed event queued,
  // so the clear has both to empty.
  IngestEvent(gEngine.motion, Event(120, kBaseTick, window), gEngine.physics,
              gEngine.ticksPerMs.load());
  ClearScrollVelocity();
  EXPECT_EQ(Queued(), 0);
  EXPECT_EQ(ActiveSlots(), 0);
  EXPECT_EQ(gEngine.motion.lastIngestTick, 0);
  EXPECT_FALSE(gEngine.running.load());
  EXPECT_EQ(simdesk::CallCount(Call::StartThread), 0);
}

TEST_F(LifecycleTest, SetScrollPhysicsClampsAndKeepsItsValuesAcrossStartAndClear) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One argument for each outcome: NaN ends at 20, -1 rises to 10, 2.5 is in range and stays, and
  // 1e9 is cut to 4.
  SetScrollPhysics(nan, -1.0, 2.5, 1e9);
  StartSmoothScroll();
  ClearScrollVelocity();
  StopSmoothScroll();
  EXPECT_EQ(gEngine.physics.distanceScale.load(), 20.0);
  EXPECT_EQ(gEngine.physics.smoothingMs.load(), 10.0);
  EXPECT_EQ(gEngine.physics.accelerationGain.load(), 2.5);
  EXPECT_EQ(gEngine.physics.momentumGain.load(), 4.0);
}

// --- A start that cannot make its thread ----------------------------------------------------

TEST_F(LifecycleTest, AFailedStartIsSilentUntilAStopClearsTheWay) {
  simdesk::FailCall(Call::StartThread, 1);
  StartSmoothScroll();
  // The running flag stays set although no thread exists, which is why the next start returns
  // early and only a stop makes another try possible.
  EXPECT_TRUE(gEngine.running.load());
  EXPECT_EQ(gEngine.frameThread, nullptr);

  StartSmoothScroll();  // returns at once: no second try
  EXPECT_EQ(simdesk::CallCount(Call::StartThread), 1);

  StopSmoothScroll();  // nothing to wait for
  EXPECT_FALSE(gEngine.running.load());
  EXPECT_EQ(simdesk::CallCount(Call::JoinThread), 0);

  StartSmoothScroll();
  EXPECT_EQ(simdesk::CallCount(Call::StartThread), 2);
  EXPECT_NE(gEngine.frameThread, nullptr);
  StopSmoothScroll();
  EXPECT_EQ(gEngine.frameThread, nullptr);
}

TEST_F(LifecycleTest, ARefusedJoinIsRetriedByTheNextStart) {
  StartSmoothScroll();
  simdesk::FailCall(Call::JoinThread, 1);
  StopSmoothScroll();
  EXPECT_FALSE(gEngine.running.load());
  EXPECT_NE(gEngine.frameThread, nullptr);  // kept for the next try
  // The next start must not hang on the leftover, however far that thread has got.

  StartSmoothScroll();  // joins the leftover, then starts afresh
  // One refused join from the stop and one successful retry from the start.
  EXPECT_EQ(simdesk::CallCount(Call::JoinThread), 2);
  EXPECT_EQ(simdesk::CallCount(Call::StartThread), 2);
  EXPECT_TRUE(gEngine.running.load());
  StopSmoothScroll();
  EXPECT_EQ(gEngine.frameThread, nullptr);
}

TEST_F(LifecycleTest, AJoinFromTheThreadItselfIsRefused) {
  desk::ThreadHandle self = nullptr;
  // The thread body captures nothing, so it can reach only variables with static storage. They are
  // reset on every run because statics keep their values.
  static desk::ThreadHandle* target = nullptr;
  static bool refused = false;
  target = &self;
  refused = false;
  // The body waits until its own handle is known, then tries to join itself.
  static std::atomic<bool> ready{false};
  ready = false;
  self = desk::StartThread([] {
    while (!ready.load()) std::this_thread::yield();
    refused = !desk::JoinThread(*target);
  });
  ASSERT_NE(self, nullptr);
  // The new thread may run before StartThread has returned its handle. Setting the atomic flag
  // after the assignment makes self visible to the body.
  ready = true;
  // This join also orders the body's write to the plain bool before the read below.
  EXPECT_TRUE(desk::JoinThread(self));
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace quorvel::test
