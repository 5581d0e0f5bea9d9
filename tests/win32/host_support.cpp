/*
 * Gives tests access to the library under test and two places to observe wheel input: windows that
 * record the messages they get, and a low-level mouse hook. Window records belong to the thread
 * that owns the windows and fill up only while that thread dispatches messages, so a test pumps
 * before it reads them. Hook events arrive on a separate thread and go into one list behind a
 * mutex. A posted sentinel message splits a window's record into what came before it and what came
 * after.
 */
#include "host_support.h"

#include <map>
#include <mutex>

namespace quorvel::win32test {

// --- The library ------------------------------------------------------------------------------

std::wstring LibraryPath() {
  return ProgramFolder() + L"Quorvel.dll";
}

void* ExportByName(HMODULE module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

void* ExportByOrdinal(HMODULE module, unsigned ordinal) {
  // An ordinal is passed as a "name" whose pointer value is the ordinal (MAKEINTRESOURCEA).
  const auto asName = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal & 0xFFFFu));
  return reinterpret_cast<void*>(GetProcAddress(module, asName));
}

bool LoadQuorvel(QuorvelLibrary& library) {
  std::string error;
  return quorvel::host::LoadQuorvel(library, error);
}

void SetDefaultPhysics(const QuorvelLibrary& library) {
  library.setScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                           QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT);
}

// --- Recording windows ------------------------------------------------------------------------

namespace {

struct WindowRecord {
  std::vector<ReceivedMessage> messages;
  bool sentinelSeen = false;
  WNDPROC original = nullptr;  // the window's own procedure, for windows made to record
};

// Only the thread that owns the windows touches this.
std::map<HWND, WindowRecord>& Records() {
  static std::map<HWND, WindowRecord> records;
  return records;
}

bool IsRecorded(UINT message) {
  return message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL || message == kSentinelMessage;
}

void Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRecord& record = Records()[window];
  // The flag is set before the message is stored, so the sentinel itself and everything recorded
  // later for this window count as after it.
  if (message == kSentinelMessage) record.sentinelSeen = true;
  // The extra info belongs to the message the thread is handling now, so it has to be read here
  // and not when a test looks at the record.
  const auto extraInfo = static_cast<ULONG_PTR>(GetMessageExtraInfo());
  record.messages.push_back(
      ReceivedMessage{message, wParam, lParam, extraInfo, record.sentinelSeen});
}

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsRecorded(message)) {
    // Handled here: a child's wheel message does not travel on to its parent.
    Record(window, message, wParam, lParam);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK RecordingSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto found = Records().find(window);
  const WNDPROC original = found == Records().end() ? nullptr : found->second.original;
  if (IsRecorded(message)) {
    Record(window, message, wParam, lParam);
    // Wheel messages go on to the window's own procedure, so it still reacts to them; the sentinel
    // means nothing to it and stops here.
    if (message == kSentinelMessage) return 0;
  }
  if (original == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return CallWindowProcW(original, window, message, wParam, lParam);
}

bool EnsureClass(const wchar_t* className) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = RecordingProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = className;
  // The second window of a class finds it registered already, which counts as success.
  return RegisterClassW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Lets Received return a reference even for a window that has no record.
const std::vector<ReceivedMessage> kNothing;

}  // namespace

void ShowWithoutActivating(HWND window) {
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  UpdateWindow(window);
}

HWND CreateRecordingWindow(const wchar_t* className, int x, int y, int width, int height,
                           HWND parent) {
  if (!EnsureClass(className)) return nullptr;
  const DWORD style = parent == nullptr ? WS_POPUP : WS_CHILD;
  const HWND window = CreateWindowExW(0, className, L"Quorvel test window", style, x, y, width,
                                      height, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return nullptr;
  // Windows can reuse handle values, so a record left from an earlier window with the same handle
  // is replaced by an empty one.
  Records()[window] = WindowRecord{};
  ShowWithoutActivating(window);
  return window;
}

// Swaps in the recording procedure and keeps the old one to forward to. Do this once per window: a
// second call would store the recording procedure as its own original, and forwarding would never
// end.
void RecordWindow(HWND window) {
  WindowRecord& record = Records()[window];
  record.original = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingSubclassProc)));
}

const std::vector<ReceivedMessage>& Received(HWND window) {
  const auto found = Records().find(window);
  return found == Records().end() ? kNothing : found->second.messages;
}

namespace {

// With amounts 120 before the sentinel and 40 after it, the full sum is 160 and the sum after the
// sentinel is 40.
int SumOf(HWND window, UINT message, bool afterSentinelOnly) {
  int sum = 0;
  for (const ReceivedMessage& m : Received(window))
    if (m.message == message && (!afterSentinelOnly || m.afterSentinel))
      sum += WheelAmount(m.wParam);
  return sum;
}

int CountOf(HWND window, UINT message, bool afterSentinelOnly) {
  int count = 0;
  for (const ReceivedMessage& m : Received(window))
    if (m.message == message && (!afterSentinelOnly || m.afterSentinel)) ++count;
  return count;
}

}  // namespace

int ReceivedSum(HWND window, UINT message) {
  return SumOf(window, message, false);
}
int ReceivedCount(HWND window, UINT message) {
  return CountOf(window, message, false);
}
int ReceivedSumAfterSentinel(HWND window, UINT message) {
  return SumOf(window, message, true);
}
int ReceivedCountAfterSentinel(HWND window, UINT message) {
  return CountOf(window, message, true);
}

std::size_t ReceivedWheelCountAll() {
  std::size_t count = 0;
  for (const auto& [window, record] : Records())
    for (const ReceivedMessage& m : record.messages)
      if (m.message != kSentinelMessage) ++count;
  return count;
}

void PostSentinel(HWND window) {
  PostMessageW(window, kSentinelMessage, 0, 0);
}

// This also drops a subclassed window's saved procedure, after which its messages go to
// DefWindowProcW, so call it when the window is finished with. References from Received for this
// window end here too.
void ForgetWindow(HWND window) {
  Records().erase(window);
}

// --- Pumping ----------------------------------------------------------------------------------

void PumpPending() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Pumps and tests the condition before looking at the clock, so even a timeout of 0 handles what
// is pending and checks once.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    PumpPending();
    if (done()) return true;
    if (GetTickCount64() - start >= timeoutMs) return false;
    // Wakes for new messages, or after a few milliseconds for conditions fed by other threads.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

// --- The low-level mouse hook -----------------------------------------------------------------

namespace {

// A hook procedure gets no pointer to its owner, so the events live in one process-wide list that
// every WheelHook object shares.
struct HookShared {
  std::mutex lock;
  std::vector<HookedWheel> events;  // guarded by `lock`
};

HookShared& Shared() {
  static HookShared shared;
  return shared;
}

LRESULT CALLBACK LowLevelMouseProc(int code, WPARAM wParam, LPARAM lParam) {
  // Wheel events are noted and then passed down the chain like all others, so recording does not
  // swallow them.
  if (code == HC_ACTION && (wParam == WM_MOUSEWHEEL || wParam == WM_MOUSEHWHEEL)) {
    const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
    const HookedWheel event{wParam, WheelAmount(static_cast<WPARAM>(info->mouseData)), info->flags,
                            info->dwExtraInfo, info->pt};
    std::lock_guard guard(Shared().lock);
    Shared().events.push_back(event);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

DWORD WINAPI HookThreadMain(LPVOID parameter) {
  return static_cast<WheelHook*>(parameter)->Run();
}

}  // namespace

WheelHook::~WheelHook() {
  Stop();
}

// Clears the shared list before the new thread can add to it. The event says only that installing
// was tried; installed_, stored before the event is set, says whether it worked.
bool WheelHook::Start() {
  Stop();
  {
    std::lock_guard guard(Shared().lock);
    Shared().events.clear();
  }
  installed_.store(false);
  ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ready_ == nullptr) return false;
  thread_ = CreateThread(nullptr, 0, HookThreadMain, this, 0, &threadId_);
  if (thread_ == nullptr) return false;
  return WaitForSingleObject(ready_, 10000) == WAIT_OBJECT_0 && installed_.load();
}

DWORD WheelHook::Run() {
  MSG message;
  // Makes the thread's message queue before anyone posts to it.
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  // Calls to a low-level hook are delivered through the message loop of the thread that installed
  // it, so this same thread must go on pumping.
  const HHOOK hook =
      SetWindowsHookExW(WH_MOUSE_LL, LowLevelMouseProc, GetModuleHandleW(nullptr), 0);
  installed_.store(hook != nullptr);
  SetEvent(ready_);
  if (hook == nullptr) return 1;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  UnhookWindowsHookEx(hook);
  return 0;
}

// WM_QUIT makes GetMessageW return 0, which ends the loop and removes the hook. The wait comes
// before closing ready_, because the thread uses that handle and this object. Recorded events
// remain readable afterwards.
void WheelHook::Stop() {
  if (thread_ != nullptr) {
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, 10000);
    CloseHandle(thread_);
    thread_ = nullptr;
    threadId_ = 0;
  }
  if (ready_ != nullptr) CloseHandle(ready_);
  ready_ = nullptr;
}

std::vector<HookedWheel> WheelHook::Events() const {
  std::lock_guard guard(Shared().lock);
  return Shared().events;
}

std::size_t WheelHook::Count() const {
  std::lock_guard guard(Shared().lock);
  return Shared().events.size();
}

// A Count() taken before an action serves as `from`: amounts 120, 120, 40 of one message with
// `from` 2 give 40. A `from` at or past the end gives 0.
int HookedSum(const std::vector<HookedWheel>& events, WPARAM message, std::size_t from) {
  int sum = 0;
  for (std::size_t i = from; i < events.size(); ++i)
    if (events[i].message == message) sum += events[i].amount;
  return sum;
}

}  // namespace quorvel::win32test
