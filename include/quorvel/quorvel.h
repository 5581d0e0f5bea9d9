/*
 * Quorvel: smooth, accelerated mouse-wheel scrolling for every window on the desktop.
 *
 * The host captures wheel input and, instead of letting each wheel event through, hands it to
 * the library with PushScrollEvent. The engine's worker thread turns it into a longer, eased
 * scroll and delivers it to the same window over the next frames, at twice the refresh rate of
 * the display under the cursor, as posted WM_MOUSEWHEEL / WM_MOUSEHWHEEL messages or, for
 * windows of composition-based UI frameworks and for menus, as injected wheel input.
 *
 * Usable from C and C++. On Windows link the import library of Quorvel.dll; the six functions
 * are exported by these plain names, with ordinals 1 to 6 in the order below.
 *
 * Threads
 *   - SetScrollPhysics, PushScrollEvent, PushScrollEventEx and ClearScrollVelocity: any thread,
 *     any time, also
 *     concurrently, whether or not the engine runs. SetScrollPhysics and ClearScrollVelocity may
 *     also be called from a thread that owns a low-level mouse hook (WH_MOUSE_LL), from inside
 *     that hook: the engine injects its input with no lock held.
 *   - StartSmoothScroll and StopSmoothScroll: one controlling thread, never two at once. Never
 *     call StopSmoothScroll from a thread that owns a low-level mouse hook: it waits for the
 *     worker thread, which may be inside SendInput waiting for that very hook.
 *   - None of the functions returns a result or reports an error, and no C++ exception ever
 *     leaves them.
 *
 * Resting
 *   - When nothing moves and nothing is queued, the worker thread parks: no frame, no timer, no
 *     window-system call, and the raised timer resolution or high-resolution timer released.
 *     The next PushScrollEvent wakes it, and its first frame runs at once.
 *
 * Waiting
 *   - PushScrollEvent and PushScrollEventEx wait at most for another push or for the engine
 *     copying the queue out, and give the parked worker thread one wake signal. They never wait
 *     for motion work or the window system, and cost the same.
 *   - ClearScrollVelocity waits at most for the rest of one frame's slot work.
 *   - StopSmoothScroll waits for the worker thread to finish its current frame: its work, any
 *     injected input it is sending, and its sleep to the next deadline, about one frame
 *     interval (2 to 20 ms); a parked engine stops at once. While the worker thread is inside
 *     SendInput, every low-level mouse hook on the desktop runs before SendInput returns, so a
 *     slow hook of any program holds the stop as long (up to the system's hook timeout).
 *     Nothing is delivered once it has returned. Never call it from DllMain or anything else
 *     that holds the Windows loader lock: the worker thread cannot end while that lock is held,
 *     and the stop would wait for ever.
 *
 * Starting
 *   - A start that cannot create the worker thread fails silently: the engine then delivers
 *     nothing, further starts return at once, and a StopSmoothScroll (which then returns at once)
 *     lets the next start try again.
 *   - A start discards every event pushed while the engine was stopped, and all motion.
 *
 * Unloading and exiting
 *   - Stop the engine before unloading the library. A FreeLibrary while it runs leaves the
 *     library loaded and the engine running (the worker thread holds the module until it ends);
 *     after a stop, FreeLibrary unloads it as usual.
 *   - A process may end while the engine runs (returning from main, exit, ExitProcess): it exits
 *     normally with its own status. The library's state is never torn down under its thread.
 */
#ifndef QUORVEL_QUORVEL_H
#define QUORVEL_QUORVEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* dwExtraInfo of every wheel input the engine injects. A host's wheel capture must let input
 * carrying it pass untouched, or it would smooth the engine's own output again. */
#define QUORVEL_INJECTED_INPUT_MARKER 0xBEEF1234u

/* SetScrollPhysics: defaults and limits. Every argument is clamped into its limits (upper limit
 * first; NaN gives the upper limit). */
#define QUORVEL_DISTANCE_SCALE_DEFAULT 6.5 /* output wheel units per input wheel unit */
#define QUORVEL_DISTANCE_SCALE_MIN 0.05
#define QUORVEL_DISTANCE_SCALE_MAX 20.0
#define QUORVEL_SMOOTHING_MS_DEFAULT 70.0 /* base time constant of the motion, ms */
#define QUORVEL_SMOOTHING_MS_MIN 10.0
#define QUORVEL_SMOOTHING_MS_MAX 400.0
#define QUORVEL_ACCELERATION_GAIN_DEFAULT 1.0 /* how much fast spinning adds distance */
#define QUORVEL_ACCELERATION_GAIN_MIN 0.0
#define QUORVEL_ACCELERATION_GAIN_MAX 4.0
#define QUORVEL_MOMENTUM_GAIN_DEFAULT 1.0 /* how much fast spinning lengthens the glide */
#define QUORVEL_MOMENTUM_GAIN_MIN 0.0
#define QUORVEL_MOMENTUM_GAIN_MAX 4.0

/* 1: Ends all motion and drops every queued event; the engine keeps running if it was. Events
 * that the worker thread had already taken from the queue for the frame under way when the call
 * came are not cancelled: their motion starts afresh. */
void ClearScrollVelocity(void);

/* 2: Hands over one wheel event: the signed delta (120 per notch), the window that is to scroll
 * (an HWND), the cursor position in screen coordinates, and non-zero for the horizontal wheel.
 * Nothing is validated: a zero delta or a stale window is simply without effect. */
void PushScrollEvent(int32_t delta, void* window, int32_t x, int32_t y, int32_t horizontal);

/* 3: Sets the four motion values at once; they survive stops and starts. */
void SetScrollPhysics(double distanceScale, double smoothingMs, double accelerationGain,
                      double momentumGain);

/* The motion one wheel event brings with it (PushScrollEventEx), in place of the values of
 * SetScrollPhysics: set `size` to sizeof(QuorvelMotion). The four values are clamped as
 * SetScrollPhysics clamps them. */
typedef struct QuorvelMotion {
  uint32_t size;  /* sizeof(QuorvelMotion); a smaller size counts as no motion */
  uint32_t flags; /* QUORVEL_MOTION_*; unknown bits are ignored */
  double distanceScale;
  double smoothingMs;
  double accelerationGain;
  double momentumGain;
} QuorvelMotion;

/* The window receives only whole notches (multiples of 120), with the same acceleration and
 * glide: for programs that scroll by notches and ignore smaller deltas. */
#define QUORVEL_MOTION_WHOLE_NOTCHES 1u

/* 4: Starts the engine's worker thread; returns at once if the engine already runs. */
void StartSmoothScroll(void);

/* 5: Stops the worker thread and waits for it; returns at once if the engine is stopped. Motion
 * in progress is frozen and discarded by the next start. */
void StopSmoothScroll(void);

/* 6: PushScrollEvent with the event's own motion, copied in at once: the event's window glides
 * with these values, whatever SetScrollPhysics or other windows' events do later, until an event
 * of that window without its own motion sets it back to the engine's values. A null `motion`, or
 * one whose `size` is smaller than sizeof(QuorvelMotion), makes it exactly PushScrollEvent. The
 * wheel intensity stays one for the whole desktop. */
void PushScrollEventEx(int32_t delta, void* window, int32_t x, int32_t y, int32_t horizontal,
                       const QuorvelMotion* motion);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_QUORVEL_H */
