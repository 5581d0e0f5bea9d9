// EngineState: the library's one static state, shared by the exported calls and the frame
// thread. Every subsystem's free functions work on the single instance gEngine.
//
// Who writes what is written beside each member; docs/design.md has the whole picture.
#pragma once

#include "motion/physics.h"
#include "motion/slots.h"

#include <atomic>
#include <cstdint>

namespace quorvel {

struct EngineState {
  // --- Tuning -------------------------------------------------------------------------------
  // Written whole by SetPhysics on any host thread, read whole by the frame thread; no lock.
  ScrollPhysics physics;

  // --- Motion -------------------------------------------------------------------------------
  // Written by ingestion, stepping and delivery on the frame thread and by ResetMotion.
  SlotTable slots{};                // all zero at load: six free slots
  double wheelIntensity = 0.0;      // notches per second, 0 to 100 (IngestEvent, ResetMotion)
  std::int64_t lastIngestTick = 0;  // tick of the last non-zero event; 0: none since a reset

  // --- Timing -------------------------------------------------------------------------------
  // Counter ticks per millisecond: the counter frequency / 1000, fixed by the engine's start
  // before the frame thread exists; read by ingestion and stepping.
  std::atomic<double> ticksPerMs{0.0};
};

extern EngineState gEngine;

}  // namespace quorvel
