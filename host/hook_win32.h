// The low-level mouse hook: a thread of its own with its own message loop, and the one function
// the hook procedure calls for each wheel event. That function decides and pushes (with the
// motion of the event's [[program]], if it has one), nothing else: no allocation, no file, no
// registry, no lock. The engine's global physics are the main thread's to set. New settings reach
// the hook thread as a message (built on the main thread) and are swapped in between two events;
// the replaced ones go back to the main thread to be freed there.
#pragma once

#include "host/facts_win32.h"
#include "host/handle_win32.h"
#include "host/host_protocol.h"
#include "host/passthrough.h"
#include "host/status.h"
#include "settings/settings.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::host {

// The settings as the hook reads them: names converted to wide text (program names case folded)
// in arrays that `passThrough` points into, and each [[program]]'s motion, with the global
// values where it sets none.
struct ActiveSettings {
  std::vector<ShortName> programs;
  std::vector<ShortName> classes;
  std::vector<ProgramRule> rules;
  PassThroughSettings passThrough;
  WheelDirection direction;
};

std::unique_ptr<ActiveSettings> MakeActiveSettings(const Settings& settings);

using PushFunction = void (*)(std::int32_t delta, void* window, std::int32_t x, std::int32_t y,
                              std::int32_t horizontal);
using PushExFunction = void (*)(std::int32_t delta, void* window, std::int32_t x, std::int32_t y,
                                std::int32_t horizontal, const QuorvelMotion* motion);

// Everything one wheel event reads and updates. `paused` and the system facts are written by the
// main thread; the counters only by the hook thread, and read by any (each one whole, no lock).
// The rest belongs to the hook thread once it runs.
struct HookState {
  // The engine's PushScrollEvent, for windows without a [[program]], and PushScrollEventEx, for
  // those with one (the event carries the program's motion, copied by the engine at once).
  PushFunction push = nullptr;
  PushExFunction pushEx = nullptr;
  std::atomic<bool> paused{false};
  std::atomic<bool> remoteSession{false};
  std::atomic<bool> animationsOff{false};
  const ActiveSettings* settings = nullptr;
  PassThroughHistory history;
  FactCache facts;

  // What became of each wheel event, by verdict.
  std::array<std::atomic<std::uint64_t>, kVerdictCount> verdicts{};
  // The last wheel event that was not the engine's own output: when (GetTickCount), and whether
  // there was one at all.
  std::atomic<std::uint32_t> lastSeenMs{0};
  std::atomic<bool> sawAny{false};
  // The window of the last wheel event pushed to the engine (null: none yet), for the menu's
  // "Don't smooth <program>". Written by the hook thread, read by the main thread.
  std::atomic<HWND> lastSmoothed{nullptr};
  // The last mouse move (its time stamp), and whether there was one: a hook that sees moves but
  // no wheel is alive behind another program's hook that keeps the wheel.
  std::atomic<std::uint32_t> lastMoveMs{0};
  std::atomic<bool> sawMove{false};
};

// Prepares a state: the two push functions, the first settings (not owned), the fact cache.
void InitHookState(HookState& state, PushFunction push, PushExFunction pushEx,
                   const ActiveSettings* settings) noexcept;

// The hook procedure's work for one WM_MOUSEWHEEL / WM_MOUSEHWHEEL: true when the event was
// pushed to the engine and the original is to be swallowed, false when it passes through.
bool HandleWheel(HookState& state, WPARAM message, const MSLLHOOKSTRUCT& event) noexcept;

// Why the hook is installed again.
enum class ReinstallReason : std::uint8_t {
  kStoppedReceiving,  // the hook watch found it no longer sees wheel input
  kResumed,           // the computer resumed from sleep
  kUnlocked,          // the session was unlocked or connected to again
};

struct HookThread {
  UniqueHandle thread;
  DWORD threadId = 0;
  UniqueHandle readyEvent;    // the named event of host_protocol.h
  UniqueHandle startedEvent;  // set by the thread once it has tried to install the hook
  UniqueHandle droppedEvent;  // set by the thread once it has removed its hook quietly
  HookState* state = nullptr;
  HWND mainWindow = nullptr;  // receives kRetiredSettingsMessage and kHookReinstalledMessage
  std::atomic<bool> installed{false};
  HHOOK mouseHook = nullptr;               // the hook thread's own
  std::atomic<std::uint32_t> installs{0};  // successful installs, the first one included
  std::atomic<std::uint32_t> reinstalls{0};
};

// Starts the thread, which installs the hook; waits for it. False (with `error`, UTF-8) when
// the thread or the hook could not be made. The named ready event is still reset: the caller
// sets it with AnnounceHookReady once the rest of the host is up too.
bool StartHookThread(HookThread& hook, HookState& state, HWND mainWindow, std::string& error);

// Sets the named ready event (when the hook is installed): the host is fully up.
void AnnounceHookReady(HookThread& hook);

// Removes the hook (the ready event is reset) and ends and joins the thread.
void StopHookThread(HookThread& hook);

// Asks the hook thread to install its hook again (a new one first, then the old one removed, so
// no wheel event falls between); it answers with kHookReinstalledMessage. False when the thread
// cannot be asked.
bool RequestReinstall(HookThread& hook, ReinstallReason reason);

// Diagnostics: makes the hook thread remove its hook without telling anyone, as Windows does
// when a hook times out. Returns once it has (at most 2 s); false when it could not be asked.
bool DropHookQuietly(HookThread& hook);

// Hands new settings to the hook thread. False when it cannot take them (the caller keeps
// ownership then); otherwise the hook thread owns them until it retires them.
bool SwapSettings(HookThread& hook, ActiveSettings* next);

}  // namespace quorvel::host
