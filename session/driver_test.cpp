// The thread-free driver: driven step by step, it gives what quorvel-sim gives for the same
// wheel events, and it parks and wakes as the frame thread does.
#include "session/driver.h"

#include "platform/sim_desktop.h"
#include "session/script.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::sim {
namespace {

struct Notch {
  std::int64_t atNs;
  std::int32_t delta;
};

// Two notches close together, a rest long enough to park, then a reversal.
constexpr Notch kNotches[] = {{0, 120}, {40'000'000, 120}, {2'000'000'000, -240}};
constexpr std::int64_t kEndNs = 3'000'000'000;

TEST(Driver, StepByStepItGivesWhatTheSimulatorGivesAndRestsBetweenGestures) {
  std::string text = "window 1\n";
  for (const Notch& n : kNotches) {
    text += "at " + std::to_string(n.atNs / 1'000'000) + " wheel " + std::to_string(n.delta) +
            " 1 500 500\n";
  }
  text += "until " + std::to_string(kEndNs / 1'000'000) + "\n";
  const auto parsed = ParseScript(text);
  ASSERT_TRUE(std::holds_alternative<Script>(parsed));
  const SessionResult expected = RunSession(std::get<Script>(parsed), std::nullopt);
  ASSERT_GT(expected.deliveries.size(), 20u);

  Driver driver;
  StartDriver(driver, 60, {});
  const desk::HWND window = simdesk::CreateSimWindow(simdesk::WindowShape{});
  std::vector<Sent> sent;
  const auto take = [&] {
    for (const Sent& s : TakeSent(driver)) sent.push_back(s);
  };
  for (const Notch& n : kNotches) {
    AdvanceTo(driver, n.atNs);
    take();
    if (n.atNs == 2'000'000'000) {
      // Long after the first gesture ended: parked, and no frame runs however far the clock goes.
      EXPECT_FALSE(NextFrameNs(driver).has_value());
      const std::int64_t frames = driver.frames;
      AdvanceTo(driver, n.atNs);
      EXPECT_EQ(driver.frames, frames);
      ASSERT_FALSE(sent.empty());
      EXPECT_LT(sent.back().atNs, 1'500'000'000);
    }
    PushWheel(driver, {n.delta, window, 500, 500, false, false, false});
    // At the start and after the rest, the push is answered by a frame at its own time; during
    // the motion the next frame keeps its deadline.
    if (n.atNs != 40'000'000) {
      EXPECT_EQ(NextFrameNs(driver), std::optional<std::int64_t>(n.atNs));
    }
  }
  AdvanceTo(driver, kEndNs);
  take();
  EXPECT_TRUE(TakeSent(driver).empty());
  EXPECT_EQ(driver.frames, expected.frames);
  StopDriver(driver);

  ASSERT_EQ(sent.size(), expected.deliveries.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Delivery& d = expected.deliveries[i];
    EXPECT_EQ(sent[i].atNs, d.atNs) << i;
    EXPECT_EQ(sent[i].amount, d.amount) << i;
    EXPECT_EQ(sent[i].window, window) << i;
    EXPECT_FALSE(sent[i].injected) << i;
  }
  // The desktop kept no log of its own: the output went to the driver only.
  EXPECT_TRUE(simdesk::Posted().empty());
  EXPECT_EQ(simdesk::PostedCount(), sent.size());
}

}  // namespace
}  // namespace quorvel::sim
