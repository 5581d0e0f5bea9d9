// The simulator's benchmark session as a script: 60 s of virtual time, six windows (three
// posting, three injecting), a burst of five notches every 250 ms. quorvel_sim_bench times it
// natively, the lab's performance script inside the page.
#pragma once

#include <string>

namespace quorvel::sim {

std::string SixWindowMinute();

}  // namespace quorvel::sim
