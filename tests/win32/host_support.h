// Support for the programs that drive the real Quorvel.dll through real windows: loading the
// library by path, windows that record every wheel message they handle, a message pump whose
// every wait is bounded, and a low-level mouse hook on a thread of its own.
//
// Windows created here belong to the thread that creates them, and their records are read on
// that thread only. The hook's records are shared with the hook thread under a lock.
#pragma once

#include "host/library_win32.h"

#include <windows.h>

#include "quorvel/quorvel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::win32test {

// --- The library ------------------------------------------------------------------------------

// The five exports of a loaded Quorvel.dll, resolved by name: quorvel-host's own loader.
using QuorvelLibrary = quorvel::host::QuorvelApi;

// The folder of the running program, with a trailing backslash.
using quorvel::host::ProgramFolder;

// Quorvel.dll beside the running program (the build copies it there).
std::wstring LibraryPath();

// The address of an export, looked up by name or by ordinal; null when there is none.
void* ExportByName(HMODULE module, const char* name);
void* ExportByOrdinal(HMODULE module, unsigned ordinal);

// Loads LibraryPath() and the five exports by name, as quorvel-host does. False, with the
// library released again, when the library or any export is missing.
bool LoadQuorvel(QuorvelLibrary& library);

// Sets the default motion values.
void SetDefaultPhysics(const QuorvelLibrary& library);

// --- Recording windows ------------------------------------------------------------------------

// A custom message a test posts to one of its windows after an action: the wheel messages
// recorded after it were posted (or injected) after the action.
inline constexpr UINT kSentinelMessage = WM_APP + 0x51;

// One wheel message (or sentinel) that a recording window handled.
struct ReceivedMessage {
  UINT message;         // WM_MOUSEWHEEL, WM_MOUSEHWHEEL or kSentinelMessage
  WPARAM wParam;        // amount in the high word, key state in the low word
  LPARAM lParam;        // screen position: y in the high word, x in the low word
  ULONG_PTR extraInfo;  // GetMessageExtraInfo() while it was handled: 0 for a posted message
  bool afterSentinel;   // a sentinel had been handled before this message
};

// The signed wheel amount of a wheel message's wParam.
inline int WheelAmount(WPARAM wParam) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((wParam >> 16) & 0xFFFFu));
}
// The key-state bits of a wheel message's wParam.
inline unsigned KeyStateBits(WPARAM wParam) {
  return static_cast<unsigned>(wParam & 0xFFFFu);
}
// The lParam the engine posts for a pushed position: the low 16 bits of y over those of x.
inline LPARAM PositionLParam(int x, int y) {
  return static_cast<LPARAM>(((static_cast<std::uint32_t>(y) & 0xFFFFu) << 16) |
                             (static_cast<std::uint32_t>(x) & 0xFFFFu));
}

// Creates a window of the given class (registered on first use with the recording window
// procedure), shown without being activated, that records its wheel messages and sentinels.
// Without a parent it is a borderless top-level popup at the given screen rectangle; with one, a
// child at the given position in the parent's client area. Null on failure.
HWND CreateRecordingWindow(const wchar_t* className, int x, int y, int width, int height,
                           HWND parent = nullptr);

// Shows a window without activating it. (Under Wine without a window manager, an activated
// top-level window is handed to the absent manager, and destroying it then waits two seconds
// for an answer that never comes.)
void ShowWithoutActivating(HWND window);

// Makes an existing window (of any class, e.g. a system class) record its wheel messages and
// sentinels too, before its own procedure handles them.
void RecordWindow(HWND window);

// What a window handled so far, in order. Empty for a window never recorded.
const std::vector<ReceivedMessage>& Received(HWND window);

// The sum of the amounts, and the count, of the messages of one kind the window handled.
int ReceivedSum(HWND window, UINT message);
int ReceivedCount(HWND window, UINT message);
// The same, for the messages handled after the window's sentinel.
int ReceivedSumAfterSentinel(HWND window, UINT message);
int ReceivedCountAfterSentinel(HWND window, UINT message);

// How many wheel messages all recording windows of this thread handled so far.
std::size_t ReceivedWheelCountAll();

// Posts the sentinel to the window.
void PostSentinel(HWND window);

// Forgets a window's records (for a window that is about to be destroyed).
void ForgetWindow(HWND window);

// --- Pumping ----------------------------------------------------------------------------------

// Dispatches every message queued for this thread.
void PumpPending();

// Pumps this thread's messages until `done` holds or `timeoutMs` have passed; true when it held.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs);

// Pumps this thread's messages for `ms` milliseconds.
void PumpFor(DWORD ms);

// --- The low-level mouse hook -----------------------------------------------------------------

// One wheel event the hook saw.
struct HookedWheel {
  WPARAM message;       // WM_MOUSEWHEEL or WM_MOUSEHWHEEL
  int amount;           // the signed high word of mouseData
  DWORD flags;          // LLMHF_INJECTED and friends
  ULONG_PTR extraInfo;  // dwExtraInfo
  POINT point;          // cursor position of the event
};

// A WH_MOUSE_LL hook on a thread of its own (with its own message loop), recording every wheel
// event and letting it through. One at a time per process.
class WheelHook {
 public:
  WheelHook() = default;
  WheelHook(const WheelHook&) = delete;
  WheelHook& operator=(const WheelHook&) = delete;
  ~WheelHook();

  // Starts the thread and installs the hook; false when either failed.
  bool Start();
  // Removes the hook and ends the thread.
  void Stop();

  // A copy of the wheel events seen so far, oldest first.
  std::vector<HookedWheel> Events() const;
  // How many wheel events were seen so far.
  std::size_t Count() const;

  // The hook thread's body.
  DWORD Run();

 private:
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  HANDLE ready_ = nullptr;              // set by the thread once the hook is in place (or failed)
  std::atomic<bool> installed_{false};  // written by the thread before `ready_` is set
};

// The sum of the amounts of the hooked events of one kind, from index `from` on.
int HookedSum(const std::vector<HookedWheel>& events, WPARAM message, std::size_t from = 0);

}  // namespace quorvel::win32test
