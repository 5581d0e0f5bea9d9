// The facts the pass-through decision needs about the window under the cursor, read from the
// system on the first wheel event over a window and then served from fixed-size tables: the
// hook procedure neither allocates nor waits on anything slow for a window it has seen in the
// last two seconds. Entries expire, so that a handle reused by a new window, or a window that
// changed, is read again. Only the hook thread touches a cache.
#pragma once

#include "host/passthrough.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::host {

// How long the facts of a window and of a process are trusted, in milliseconds.
inline constexpr DWORD kFactLifetimeMs = 2000;
// How long the answer "does the foreground window fill its monitor" is trusted, in
// milliseconds. A change of the foreground window forgets it at once (ForgetForeground).
inline constexpr DWORD kForegroundLifetimeMs = 250;
inline constexpr std::size_t kWindowCacheSize = 64;
inline constexpr std::size_t kProcessCacheSize = 32;

struct WindowFacts {
  HWND window = nullptr;  // null: a free entry
  HWND root = nullptr;    // the top-level window it belongs to
  DWORD readAtMs = 0;
  TargetFacts facts;
};

struct ProcessFacts {
  DWORD processId = 0;  // 0: a free entry
  DWORD readAtMs = 0;
  ShortName programName;  // case folded base name; empty when the process could not be opened
  bool reachable = false;
};

struct ForegroundFacts {
  bool known = false;
  HWND window = nullptr;
  bool fillsMonitor = false;  // without a caption
  DWORD readAtMs = 0;
};

struct FactCache {
  WindowFacts windows[kWindowCacheSize];
  ProcessFacts processes[kProcessCacheSize];
  std::size_t nextWindow = 0;  // where the next new window goes when no entry is free
  std::size_t nextProcess = 0;
  ForegroundFacts foreground;
  DWORD ownProcessId = 0;
  DWORD ownIntegrity = 0;  // the host's mandatory integrity level (a SECURITY_MANDATORY_*_RID)
  bool ownIntegrityKnown = false;
};

// Empties the cache and reads the host's own process id and integrity level.
void InitFactCache(FactCache& cache) noexcept;

// The facts of `window` (non-null), from the cache or read now, with the foreground answer
// brought up to date. The pointer stays valid until the next call.
const TargetFacts* FactsFor(FactCache& cache, HWND window, DWORD nowMs) noexcept;

// Forgets every window and process (the next look-ups read them afresh).
void ForgetWindows(FactCache& cache) noexcept;
// Forgets the foreground answer (the foreground window changed).
void ForgetForeground(FactCache& cache) noexcept;

// The mandatory integrity level of a process (opened with at least
// PROCESS_QUERY_LIMITED_INFORMATION); false when its token cannot be read.
bool ReadIntegrityLevel(HANDLE process, DWORD& level) noexcept;

// The file name of a process's program (e.g. L"notepad.exe"), read into `buffer`; empty when it
// cannot be read.
std::wstring_view ProgramFileName(HANDLE process, wchar_t (&buffer)[1024]) noexcept;

// The file name of the program that owns `window`; empty when it cannot be read. For the
// windows and menus of the main thread (it allocates), not for the hook.
std::wstring ProgramOfWindow(HWND window);

// Whether a top-level window is the desktop's: of class Progman or WorkerW (the shell's desktop
// window, or the one hosting the desktop's icons after the shell has moved them).
bool IsDesktopTopLevel(HWND window) noexcept;

// Whether a top-level window has no caption and covers the whole of its monitor. Never true for
// the desktop or the shell's desktop window.
bool FillsMonitorWithoutCaption(HWND window) noexcept;

}  // namespace quorvel::host
