// Events that bring their own motion: the slot they land in glides with the event's values,
// whatever the engine's physics or other windows' events do meanwhile; and a slot whose motion
// asks for whole notches sends nothing but multiples of 120.
#include "engine_fixture.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

namespace quorvel::test {
namespace {

const EventMotion kOwn{1, 0, 3.0, 100.0, 0.5, 2.0};

class OwnMotionTest : public MotionTest {
 protected:
  void SetUp() override {
    MotionTest::SetUp();
    first = simdesk::CreateSimWindow(u"Ordinary");
    second = simdesk::CreateSimWindow(u"Ordinary");
  }

  static WheelEvent WithMotion(WheelEvent event, const EventMotion& own) {
    event.motion = own;
    return event;
  }

  // What each window received, frame by frame, from a burst of `notches` notches 20 ms apart for
  // `first` (each given `own`), until every slot rests. `meanwhile` runs before each frame with
  // its index, for what else happens during the glide.
  template <typename Meanwhile>
  std::map<desk::HWND, std::vector<std::int32_t>> Run(int notches, const EventMotion& own,
                                                      Meanwhile meanwhile) {
    std::map<desk::HWND, std::vector<std::int32_t>> received;
    int event = 0;
    for (int frame = 0; frame < 5000; ++frame) {
      const std::int64_t tick = kBaseTick + Ticks(frame * kStepMs);
      while (event < notches && Ticks(event * 20.0) <= tick - kBaseTick) {
        Ingest(WithMotion(Event(120, kBaseTick + Ticks(event * 20.0), first), own));
        ++event;
      }
      meanwhile(frame, tick);
      if (event == notches && ActiveSlots() == 0) break;
      simdesk::ClearOutput();
      StepAll(tick);
      for (const auto& m : simdesk::Posted()) received[m.window].push_back(AmountOf(m));
    }
    EXPECT_EQ(ActiveSlots(), 0) << "the motion never ended";
    return received;
  }

  std::vector<std::int32_t> Run(int notches, const EventMotion& own) {
    return Run(notches, own, [](int, std::int64_t) {})[first];
  }

  desk::HWND first = nullptr;
  desk::HWND second = nullptr;
};

TEST_F(OwnMotionTest, AnEventsOwnMotionGlidesAsThoseValuesWould) {
  const std::vector<std::int32_t> own = Run(5, kOwn);
  ClearMotion();
  SetPhysics(kOwn.distanceScale, kOwn.smoothingMs, kOwn.accelerationGain, kOwn.momentumGain);
  const std::vector<std::int32_t> global = Run(5, EventMotion{});
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own, global);
}

// Once its events have been given, the first window's glide is the same frame for frame whatever
// comes after: a change of the engine's physics, and another window's events with other values.
TEST_F(OwnMotionTest, AGlideKeepsItsOwnMotionWhateverComesLater) {
  const std::vector<std::int32_t> alone = Run(5, kOwn);
  ClearMotion();
  const EventMotion other{1, 0, 20.0, 10.0, 4.0, 4.0};
  const auto received = Run(5, kOwn, [&](int frame, std::int64_t tick) {
    if (frame == 14) SetPhysics(20.0, 10.0, 4.0, 0.0);
    if (frame >= 15 && frame < 25) Ingest(WithMotion(Event(120, tick, second, 900, 500), other));
  });
  EXPECT_EQ(received.at(first), alone);
  EXPECT_FALSE(received.at(second).empty());
}

TEST_F(OwnMotionTest, AnEventWithoutMotionSetsTheSlotBackToTheEngines) {
  SetPhysics(6.5, 40.0, 0.0, 1.0);  // no acceleration: the second event adds 780
  Ingest(WithMotion(Event(120, kBaseTick, first), kOwn));
  ScrollSlot& slot = motion.slots[0];
  EXPECT_EQ(slot.motion.own, 1);
  EXPECT_EQ(slot.pending, 360.0);  // 120 x 3
  Ingest(Event(120, kBaseTick + Ticks(5), first));
  EXPECT_EQ(slot.motion.own, 0);
  EXPECT_EQ(slot.pending, 360.0 + 780.0);
  StepAll(kBaseTick + Ticks(6));
  EXPECT_DOUBLE_EQ(slot.velocity, 1140.0 / 40.0);  // the engine's smoothing
}

TEST_F(OwnMotionTest, ClaimingOrClearingASlotDropsItsOwnMotion) {
  Ingest(WithMotion(Event(120, kBaseTick, first), kOwn));
  ScrollSlot& slot = motion.slots[0];
  ASSERT_EQ(slot.motion.own, 1);
  ClearMotion();
  EXPECT_EQ(slot.motion.own, 0);
  Ingest(WithMotion(Event(120, kBaseTick, first), kOwn));
  ClaimSlot(slot, second, 0);
  EXPECT_EQ(slot.motion.own, 0);
}

// --- Whole notches -------------------------------------------------------------------------------

const EventMotion kNotches{1, 1, 6.5, 70.0, 1.0, 1.0};  // the defaults, as whole notches

TEST_F(OwnMotionTest, OneNotchArrivesAsSevenWholeNotches) {
  const std::vector<std::int32_t> amounts = Run(1, kNotches);
  std::int64_t total = 0;
  for (const std::int32_t a : amounts) {
    EXPECT_EQ(a % 120, 0) << a;
    total += a;
  }
  // 780 units: six notches, and the half notch left goes out as a seventh.
  EXPECT_EQ(total, 840);
  EXPECT_EQ(amounts.size(), 7u);
}

TEST_F(OwnMotionTest, BurstsArriveAsWholeNotchesAndStayWithinTheLimit) {
  for (const int notches : {2, 5, 20, 60}) {
    SCOPED_TRACE(notches);
    ClearMotion();
    for (const std::int32_t a : Run(notches, kNotches)) {
      EXPECT_EQ(a % 120, 0) << a;
      EXPECT_NE(a, 0);
      EXPECT_LE(std::abs(a), 1200);
    }
  }
}

struct LastNotchCase {
  const char* name;
  double carry;
  std::int32_t sent;  // by the frame that finds nothing pending
};

// When nothing is pending, a carry of half a notch or more goes out as one last notch of its
// sign; less is dropped. Either way the slot then retires.
TEST_F(OwnMotionTest, HalfANotchLeftGoesOutAsALastNotch) {
  const LastNotchCase cases[] = {
      {"59", 59.0, 0},   {"60", 60.0, 120},    {"119", 119.5, 120},
      {"-59", -59.0, 0}, {"-60", -60.0, -120},
  };
  for (const LastNotchCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScrollSlot& slot = motion.slots[0];
    ClaimSlot(slot, first, 0);
    slot.motion = kNotches;
    slot.carry = c.carry;
    slot.lastEventTick = kBaseTick;
    simdesk::ClearOutput();
    StepAll(kBaseTick + Ticks(200));
    EXPECT_EQ(DeliveredTotal(), c.sent);
    EXPECT_EQ(slot.active, c.sent != 0 ? 1 : 0);
    simdesk::ClearOutput();
    StepAll(kBaseTick + Ticks(200 + kStepMs));
    EXPECT_EQ(DeliveredTotal(), 0);
    EXPECT_EQ(slot.active, 0);
  }
}

TEST_F(OwnMotionTest, WholeNotchesAreHeldAt1200AFrame) {
  for (const double sign : {1.0, -1.0}) {
    SCOPED_TRACE(sign);
    ScrollSlot& slot = motion.slots[0];
    ClaimSlot(slot, first, 0);
    slot.motion = kNotches;
    slot.pending = sign * 36000.0;
    slot.lastEventTick = kBaseTick;
    simdesk::ClearOutput();
    StepAll(kBaseTick + Ticks(1));
    EXPECT_EQ(DeliveredTotal(), static_cast<std::int64_t>(sign * 1200));
    EXPECT_DOUBLE_EQ(slot.pending + slot.carry, sign * (36000.0 - 1200.0));
  }
}

}  // namespace
}  // namespace quorvel::test
