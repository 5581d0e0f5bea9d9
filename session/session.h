// Running a script through the real engine on the simulated desktop, in virtual time.
#pragma once

#include "session/script.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel::sim {

// One frame's output for one slot.
struct Delivery {
  std::int64_t atNs;  // the frame's start on the monotonic clock
  int window;         // the script ID of the slot's window
  bool horizontal;
  std::int32_t amount;
  bool injected;  // false: posted
};

struct WindowAxis {
  int window;
  bool horizontal;
  friend bool operator==(const WindowAxis&, const WindowAxis&) = default;
  friend auto operator<=>(const WindowAxis&, const WindowAxis&) = default;
};

// How a run went, besides its deliveries.
struct SessionEnd {
  std::vector<WindowAxis> activeAtEnd;  // slots still active when the run ended
  double frameIntervalMs;               // what the display gives at the start
  std::int64_t endNs;                   // the start of the first frame that did not run
  std::int64_t frames;                  // frames that ran
  std::size_t commandsNotPerformed;     // due at or after the run's end (`until`, or 3600000 ms)
};

struct SessionResult {
  std::vector<Delivery> deliveries;     // in delivery order
  std::vector<WindowAxis> activeAtEnd;  // slots still active when the run ended
  double frameIntervalMs;               // what the display gives at the start
  std::int64_t endNs;                   // the start of the first frame that did not run
  std::int64_t frames;                  // frames that ran
  std::size_t commandsNotPerformed;     // due at or after the run's end (`until`, or 3600000 ms)
};

// Takes each delivery as its frame ends, in delivery order.
using DeliverySink = void (*)(void* context, const Delivery& delivery);

// Runs the script once, handing each delivery to `sink` as it is sent; nothing of the output is
// kept, so memory does not grow with the run's length. `physics`, when given, takes the place of
// the script's `physics` lines (its `at MS physics` commands still apply).
SessionEnd RunSession(const Script& script, const std::optional<PhysicsValues>& physics,
                      DeliverySink sink, void* context);

// The same, with the deliveries collected.
SessionResult RunSession(const Script& script, const std::optional<PhysicsValues>& physics);

}  // namespace quorvel::sim
