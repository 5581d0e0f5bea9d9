#include "session/bench_script.h"

#include <sstream>

namespace quorvel::sim {

std::string SixWindowMinute() {
  std::ostringstream s;
  s << "window 1 rect 0 0 640 540\nwindow 2 rect 640 0 640 540\nwindow 3 rect 1280 0 640 540\n"
       "window 4 class #32768 rect 0 540 640 540\n"
       "window 5 class ApplicationFrameWindow rect 640 540 640 540\n"
       "window 6 rect 1280 540 640 540 noposts\n";
  const int x[] = {300, 900, 1500, 300, 900, 1500};
  const int y[] = {250, 250, 250, 800, 800, 800};
  // Every 250 ms a burst of five notches 12 ms apart, the windows in turn, now and then
  // reversed: the wheel keeps every window busy for the whole minute.
  for (int burst = 0; burst < 240; ++burst) {
    const int w = burst % 6;
    const int sign = burst % 7 == 3 ? -1 : 1;
    for (int n = 0; n < 5; ++n) {
      s << "at " << burst * 250 + n * 12 << " wheel " << sign * 120 << ' ' << w + 1 << ' ' << x[w]
        << ' ' << y[w] << (burst % 5 == 4 ? " horizontal" : "") << '\n';
    }
  }
  s << "until 60000\n";
  return s.str();
}

}  // namespace quorvel::sim
