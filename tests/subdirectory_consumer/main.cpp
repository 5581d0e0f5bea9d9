// A host built with the Quorvel sources in its own tree: the five functions through the public
// header, on the simulated desktop that stands in for Windows natively, whose records show what
// the window received.
#include <quorvel/quorvel.h>

#include "platform/sim_desktop.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace desk = quorvel::desk;
namespace simdesk = quorvel::simdesk;

static_assert(QUORVEL_INJECTED_INPUT_MARKER == 0xBEEF1234u);
static_assert(QUORVEL_DISTANCE_SCALE_MIN < QUORVEL_DISTANCE_SCALE_DEFAULT &&
              QUORVEL_DISTANCE_SCALE_DEFAULT < QUORVEL_DISTANCE_SCALE_MAX);
static_assert(QUORVEL_SMOOTHING_MS_MIN < QUORVEL_SMOOTHING_MS_DEFAULT &&
              QUORVEL_SMOOTHING_MS_DEFAULT < QUORVEL_SMOOTHING_MS_MAX);

namespace {

struct Received {
  std::int64_t total = 0;    // the wheel amount of every message to the window
  bool onlyVertical = true;  // every message to the window was WM_MOUSEWHEEL
  std::size_t others = 0;    // messages to any other window
};

Received ReceivedBy(desk::HWND window) {
  Received r;
  for (const simdesk::PostedMessage& m : simdesk::Posted()) {
    if (m.window != window) {
      ++r.others;
      continue;
    }
    r.onlyVertical = r.onlyVertical && m.message == desk::WM_MOUSEWHEEL;
    r.total += static_cast<std::int16_t>(static_cast<std::uint16_t>(m.wParam >> 16));
  }
  return r;
}

int Fail(const char* what) {
  std::fprintf(stderr, "quorvel subdirectory consumer: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  const desk::HWND window = simdesk::CreateSimWindow(u"Ordinary");
  simdesk::SetCursor(10, 20);
  SetScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                   QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT);
  StartSmoothScroll();
  PushScrollEvent(120, window, 10, 20, 0);
  // One notch at the default physics glides 6.5 x 120 = 780 wheel units, 779 when the last
  // fraction is dropped; the frame thread runs on the virtual clock, as fast as it can.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ReceivedBy(window).total < 779 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  StopSmoothScroll();
  const Received glide = ReceivedBy(window);
  if (glide.total < 779 || glide.total > 780) {
    std::fprintf(stderr, "received %lld wheel units\n", static_cast<long long>(glide.total));
    return Fail("one notch did not glide 779 or 780 wheel units");
  }
  if (!glide.onlyVertical || glide.others != 0) return Fail("a message other than the notch's");

  // Nothing is delivered once the stop has returned, and a second cycle starts afresh.
  const std::uint64_t posted = simdesk::PostedCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (simdesk::PostedCount() != posted) return Fail("a message after StopSmoothScroll");
  StartSmoothScroll();
  ClearScrollVelocity();
  StopSmoothScroll();
  StopSmoothScroll();
  if (simdesk::PostedCount() != posted) return Fail("a message from the second cycle");

  std::puts("quorvel subdirectory consumer: ok");
  return 0;
}
