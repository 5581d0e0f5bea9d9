// EngineState: the library's one static state, gEngine, shared by the exported functions and
// the frame thread. Each subsystem owns its part (the event queue, the motion, the physics
// values) and is handed it; only engine/ names gEngine.
//
// gEngine is never destroyed: a process may end, or a host may unload the library, while the
// frame thread still runs, so no destructor ever joins the thread or touches a lock.
// docs/design.md has the whole picture of who writes what.
#pragma once

#include "intake/event_ring.h"
#include "intake/wheel_event.h"
#include "motion/ingest.h"
#include "motion/physics.h"
#include "motion/slots.h"
#include "platform/desktop.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace quorvel {

struct EngineState {
  // --- Tuning -------------------------------------------------------------------------------
  // Written whole by SetScrollPhysics on any host thread, read whole by the frame thread.
  ScrollPhysics physics;

  // --- Intake (queueLock, inside the queue) -------------------------------------------------
  // Pushed by host threads, drained by the frame thread, emptied by starts and clears.
  EventQueue queue;

  // --- Motion (stateLock) -------------------------------------------------------------------
  // Written by ingestion, stepping and delivery on the frame thread and by ResetMotion on host
  // threads. Never held together with queueLock.
  std::mutex stateLock;
  MotionState motion;

  // --- Lifecycle ----------------------------------------------------------------------------
  // Changed only by StartSmoothScroll and StopSmoothScroll on the one controlling thread.
  desk::ThreadHandle frameThread = nullptr;  // null: no frame thread to join
  std::atomic<bool> running{false};          // set by a start, cleared by a stop; the loop's exit

  // --- Timing -------------------------------------------------------------------------------
  // Counter ticks per millisecond: the counter frequency / 1000, fixed by each start before the
  // frame thread exists; read by the frame thread.
  std::atomic<double> ticksPerMs{0.0};
};

extern EngineState& gEngine;

// What the exported functions do to gEngine's parts: each hands its part to the subsystem
// function (Enqueue, Clear, ResetMotion). The caller takes the lock a comment names.
void EngineEnqueue(const WheelEvent& event);
void EngineClearQueue();
void EngineResetMotion();  // stateLock held

// True while a queued event or an active slot means more output may come. Takes queueLock,
// then stateLock, one after the other.
bool MotionInFlight();

// The `running` flag: true from a start until a stop.
bool EngineRunning();

// A copy of the slot table as it stands, taken under stateLock.
SlotTable CopySlots();

}  // namespace quorvel
