// EngineState: the library's one static state, shared by the exported functions and the frame
// thread. Every subsystem's free functions work on the single instance gEngine.
//
// gEngine is never destroyed: a process may end, or a host may unload the library, while the
// frame thread still runs, so no destructor ever joins the thread or touches a lock.
// docs/design.md has the whole picture of who writes what.
#pragma once

#include "intake/event_ring.h"
#include "motion/physics.h"
#include "motion/slots.h"
#include "platform/desktop.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace quorvel {

struct EngineState {
  // --- Tuning -------------------------------------------------------------------------------
  // Written whole by SetPhysics on any host thread, read whole by the frame thread; no lock.
  ScrollPhysics physics;

  // --- Locks --------------------------------------------------------------------------------
  // Never held together: a caller takes one, releases it, and only then takes the other.
  std::mutex queueLock;  // guards `ring`
  std::mutex stateLock;  // guards `slots`, `wheelIntensity`, `lastIngestTick`

  // --- Lifecycle ----------------------------------------------------------------------------
  // Changed only by StartSmoothScroll and StopSmoothScroll on the one controlling thread.
  desk::ThreadHandle frameThread = nullptr;  // null: no frame thread to join

  // --- Intake -------------------------------------------------------------------------------
  EventRing ring{};  // pushed by host threads, drained by the frame thread (queueLock)

  std::atomic<bool> running{false};  // set by a start, cleared by a stop; the loop's only exit

  // --- Motion (stateLock) -------------------------------------------------------------------
  // Written by ingestion, stepping and delivery on the frame thread and by ResetMotion.
  SlotTable slots{};                // all zero at load: six free slots
  double wheelIntensity = 0.0;      // notches per second, 0 to 100 (IngestEvent, ResetMotion)
  std::int64_t lastIngestTick = 0;  // tick of the last non-zero event; 0: none since a reset

  // --- Timing -------------------------------------------------------------------------------
  // Counter ticks per millisecond: the counter frequency / 1000, fixed by each start before the
  // frame thread exists; read by the frame thread.
  std::atomic<double> ticksPerMs{0.0};
};

extern EngineState& gEngine;

}  // namespace quorvel
