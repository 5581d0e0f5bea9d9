/*
 * Checks that the four scroll physics values are clamped as they are stored, that a new record
 * starts at its defaults, and that clearing motion leaves them unchanged. The clamp cases go
 * through SetPhysics and are read back from the atomics in the shared physics record, in the same
 * order as the arguments.
 */
#include "engine_fixture.h"

#include <limits>
#include <ostream>

namespace quorvel::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct PhysicsCase {
  // Becomes the test name's suffix, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  double in[4];
  double out[4];
};

void PrintTo(const PhysicsCase& c, std::ostream* os) {
  *os << c.name;
}

class PhysicsClampTest : public MotionTest, public ::testing::WithParamInterface<PhysicsCase> {};

TEST_P(PhysicsClampTest, StoresClampedValues) {
  const PhysicsCase& c = GetParam();
  SetPhysics(c.in[0], c.in[1], c.in[2], c.in[3]);
  const ScrollPhysics& p = physics;
  // Exact comparison works because a result is either a limit or the untouched input; a stored NaN
  // would fail, since NaN equals nothing.
  EXPECT_EQ(p.distanceScale.load(), c.out[0]);
  EXPECT_EQ(p.smoothingMs.load(), c.out[1]);
  EXPECT_EQ(p.accelerationGain.load(), c.out[2]);
  EXPECT_EQ(p.momentumGain.load(), c.out[3]);
}

// NaN lands on the upper limits, as plus infinity does. Mixed clamps each value on its own: -1
// becomes 0.05, while 10 becomes 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhysicsClampTest,
    ::testing::Values(PhysicsCase{"NaN", {kNaN, kNaN, kNaN, kNaN}, {20, 400, 4, 4}},
                      PhysicsCase{"PlusInfinity", {kInf, kInf, kInf, kInf}, {20, 400, 4, 4}},
                      PhysicsCase{"AboveUpper", {20.5, 1e9, 4.01, 99}, {20, 400, 4, 4}},
                      PhysicsCase{"Zero", {0, 0, 0, 0}, {0.05, 10, 0, 0}},
                      PhysicsCase{"MinusInfinity", {-kInf, -kInf, -kInf, -kInf}, {0.05, 10, 0, 0}},
                      PhysicsCase{"AtLowerLimits", {0.05, 10, 0, 0}, {0.05, 10, 0, 0}},
                      PhysicsCase{"AtUpperLimits", {20, 400, 4, 4}, {20, 400, 4, 4}},
                      PhysicsCase{"Mixed", {-1, 5, -0.5, 10}, {0.05, 10, 0, 4}},
                      PhysicsCase{"Inside", {3.25, 123.5, 0.5, 2.75}, {3.25, 123.5, 0.5, 2.75}},
                      PhysicsCase{"NegativeZero", {-0.0, -0.0, -0.0, -0.0}, {0.05, 10, 0, 0}}),
    [](const ::testing::TestParamInfo<PhysicsCase>& param) { return param.param.name; });

TEST(PhysicsDefaults, AFreshRecordHoldsTheDefaults) {
  const ScrollPhysics fresh;
  EXPECT_EQ(fresh.distanceScale.load(), 6.5);
  EXPECT_EQ(fresh.smoothingMs.load(), 70.0);
  EXPECT_EQ(fresh.accelerationGain.load(), 1.0);
  EXPECT_EQ(fresh.momentumGain.load(), 1.0);
}

TEST_F(MotionTest, ResetMotionLeavesPhysicsAlone) {
  // Each value is within its limits and differs from its default, so either clamping or a reset
  // would show.
  SetPhysics(2.0, 30.0, 0.5, 3.0);
  ClearMotion();
  EXPECT_EQ(physics.distanceScale.load(), 2.0);
  EXPECT_EQ(physics.smoothingMs.load(), 30.0);
  EXPECT_EQ(physics.accelerationGain.load(), 0.5);
  EXPECT_EQ(physics.momentumGain.load(), 3.0);
}

}  // namespace
}  // namespace quorvel::test
