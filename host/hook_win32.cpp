#include "host/hook_win32.h"

#include "host/host_protocol.h"
#include "host/strings_win32.h"
#include "settings/program_name.h"

namespace quorvel::host {

static_assert(kMaxNameLength <= kNameCapacity,
              "every name the settings accept must fit the hook's names whole");

namespace {

// The state of the hook procedure that runs: hook procedures take no context.
std::atomic<HookState*> gActive{nullptr};

std::int32_t WheelDelta(DWORD mouseData) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((mouseData >> 16) & 0xFFFFu));
}

ShortName NameOf(const std::string& utf8, bool fold) {
  ShortName name;
  const std::wstring wide = Widen(utf8);
  SetName(name, wide);
  if (fold) FoldProgramName(name.text, name.length);
  return name;
}

LRESULT CALLBACK LowLevelMouseProc(int code, WPARAM message, LPARAM data) noexcept {
  if (code == HC_ACTION && (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL)) {
    HookState* const state = gActive.load(std::memory_order_relaxed);
    if (state != nullptr &&
        HandleWheel(*state, message, *reinterpret_cast<const MSLLHOOKSTRUCT*>(data))) {
      return 1;
    }
  } else if (code == HC_ACTION && message == WM_MOUSEMOVE) {
    HookState* const state = gActive.load(std::memory_order_relaxed);
    if (state != nullptr) {
      state->lastMoveMs.store(reinterpret_cast<const MSLLHOOKSTRUCT*>(data)->time,
                              std::memory_order_relaxed);
      state->sawMove.store(true, std::memory_order_relaxed);
    }
  }
  return CallNextHookEx(nullptr, code, message, data);
}

// A change of the foreground window: the fullscreen answer is read again on the next event.
void CALLBACK ForegroundChanged(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) noexcept {
  HookState* const state = gActive.load(std::memory_order_relaxed);
  if (state != nullptr) ForgetForeground(state->facts);
}

// Between two events: the new settings in force, the old ones back to the main thread to be
// freed there (here when it cannot take them).
void SwapInSettings(const HookThread& hook, HookState& state, LPARAM next) {
  const ActiveSettings* const retired = state.settings;
  state.settings = reinterpret_cast<const ActiveSettings*>(next);
  if (retired != nullptr && PostMessageW(hook.mainWindow, kRetiredSettingsMessage, 0,
                                         reinterpret_cast<LPARAM>(retired)) == 0) {
    delete retired;
  }
}

HHOOK InstallMouseHook() {
  return SetWindowsHookExW(WH_MOUSE_LL, LowLevelMouseProc, GetModuleHandleW(nullptr), 0);
}

// A new hook first, then the old one removed (which fails harmlessly when Windows has removed
// it already): no wheel event passes unseen in between.
void Reinstall(HookThread& hook, WPARAM reason) {
  const HHOOK fresh = InstallMouseHook();
  const DWORD error = fresh == nullptr ? GetLastError() : 0;
  if (fresh != nullptr) {
    if (hook.mouseHook != nullptr) UnhookWindowsHookEx(hook.mouseHook);
    hook.mouseHook = fresh;
    hook.installs.fetch_add(1);
    hook.reinstalls.fetch_add(1);
  }
  PostMessageW(hook.mainWindow, kHookReinstalledMessage, reason,
               static_cast<LPARAM>(fresh != nullptr ? 0 : (error != 0 ? error : 1)));
}

// The hook thread's message loop (the hook procedure runs inside it), until WM_QUIT.
void RunHookMessages(HookThread& hook, HookState& state) {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == kSwapSettingsMessage) {
      SwapInSettings(hook, state, message.lParam);
      continue;
    }
    if (message.hwnd == nullptr && message.message == kReinstallMessage) {
      Reinstall(hook, message.wParam);
      continue;
    }
    if (message.hwnd == nullptr && message.message == kDropHookMessage) {
      // The handle stays: the thread goes on as if the hook were there.
      UnhookWindowsHookEx(hook.mouseHook);
      SetEvent(hook.droppedEvent.get());
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

DWORD WINAPI HookThreadMain(LPVOID parameter) noexcept {
  HookThread& hook = *static_cast<HookThread*>(parameter);
  HookState& state = *hook.state;
  MSG message;
  // Makes the thread's message queue before the main thread posts to it.
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  // Windows removes a hook that answers too slowly; the wheel must not wait behind other work.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  gActive.store(&state);
  hook.mouseHook = InstallMouseHook();
  const HWINEVENTHOOK foregroundHook =
      SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, ForegroundChanged,
                      0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
  const bool installed = hook.mouseHook != nullptr;
  if (installed) hook.installs.fetch_add(1);
  hook.installed.store(installed);
  SetEvent(hook.startedEvent.get());

  if (installed) {
    RunHookMessages(hook, state);
    ResetEvent(hook.readyEvent.get());
    UnhookWindowsHookEx(hook.mouseHook);
    hook.mouseHook = nullptr;
  }
  if (foregroundHook != nullptr) UnhookWinEvent(foregroundHook);
  gActive.store(nullptr);
  return installed ? 0 : 1;
}

}  // namespace

std::unique_ptr<ActiveSettings> MakeActiveSettings(const Settings& settings) {
  auto active = std::make_unique<ActiveSettings>();
  for (const std::string& name : settings.excludedPrograms) {
    active->programs.push_back(NameOf(name, true));
  }
  for (const std::string& name : settings.excludedClasses) {
    active->classes.push_back(NameOf(name, false));
  }
  for (const ProgramSettings& program : settings.programs) {
    ProgramRule rule;
    rule.name = NameOf(program.name, true);
    rule.enabled = program.enabled;
    rule.motion.flags =
        program.output == ProgramOutput::kNotches ? QUORVEL_MOTION_WHOLE_NOTCHES : 0u;
    rule.motion.distanceScale = program.distanceScale.value_or(settings.distanceScale);
    rule.motion.smoothingMs = program.smoothingMs.value_or(settings.smoothingMs);
    rule.motion.accelerationGain = program.accelerationGain.value_or(settings.accelerationGain);
    rule.motion.momentumGain = program.momentumGain.value_or(settings.momentumGain);
    active->rules.push_back(rule);
  }
  active->direction = {settings.reverseVertical, settings.reverseHorizontal};
  PassThroughSettings& passThrough = active->passThrough;
  passThrough.ctrlWheel = settings.ctrlWheel;
  passThrough.highResolution = settings.highResolution;
  passThrough.fullscreen = settings.fullscreen;
  passThrough.remoteSession = settings.remoteSession;
  passThrough.reducedMotion = settings.reducedMotion;
  passThrough.excludedPrograms = active->programs.data();
  passThrough.excludedProgramCount = active->programs.size();
  passThrough.excludedClasses = active->classes.data();
  passThrough.excludedClassCount = active->classes.size();
  passThrough.programs = active->rules.data();
  passThrough.programCount = active->rules.size();
  return active;
}

void InitHookState(HookState& state, PushFunction push, PushExFunction pushEx,
                   const ActiveSettings* settings) noexcept {
  state.push = push;
  state.pushEx = pushEx;
  state.settings = settings;
  state.lastSmoothed.store(nullptr, std::memory_order_relaxed);
  state.history = PassThroughHistory{};
  InitFactCache(state.facts);
}

bool HandleWheel(HookState& state, WPARAM message, const MSLLHOOKSTRUCT& event) noexcept {
  DecisionInput input;
  input.event.delta = WheelDelta(event.mouseData);
  input.event.horizontal = message == WM_MOUSEHWHEEL;
  input.event.x = event.pt.x;
  input.event.y = event.pt.y;
  input.event.injected = (event.flags & LLMHF_INJECTED) != 0;
  input.event.extraInfo = event.dwExtraInfo;
  input.event.timeMs = event.time;
  input.paused = state.paused.load(std::memory_order_relaxed);
  input.settings = state.settings != nullptr ? &state.settings->passThrough : nullptr;
  input.history = state.history;
  input.system.remoteSession = state.remoteSession.load(std::memory_order_relaxed);
  input.system.animationsOff = state.animationsOff.load(std::memory_order_relaxed);
  state.history = NextHistory(state.history, input.event);

  const auto count = [&state](Verdict verdict) {
    state.verdicts[static_cast<std::size_t>(verdict)].fetch_add(1, std::memory_order_relaxed);
  };
  if (IsEngineOutput(input.event)) {
    count(Verdict::kEngineOutput);
    return false;
  }
  const DWORD now = GetTickCount();
  state.lastSeenMs.store(now, std::memory_order_relaxed);
  state.sawAny.store(true, std::memory_order_relaxed);
  // A paused host, and a rule for every window, pass before any read of the system.
  Verdict early = input.paused ? Verdict::kPaused : Verdict::kSmooth;
  if (early == Verdict::kSmooth && input.settings != nullptr) {
    early = EveryWindowRule(*input.settings, input.system);
  }
  if (early != Verdict::kSmooth) {
    count(early);
    return false;
  }

  input.event.ctrlDown = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
  const HWND target = WindowFromPoint(event.pt);
  input.target = target != nullptr ? FactsFor(state.facts, target, now) : nullptr;
  const Decision decision = DecideWithProgram(input);
  count(decision.verdict);
  if (decision.verdict != Verdict::kSmooth) return false;
  // A program's motion travels with its event: a glide keeps it whatever comes later.
  const std::int32_t delta = SmoothedDelta(input.event, state.settings->direction);
  const std::int32_t horizontal = input.event.horizontal ? 1 : 0;
  if (decision.program != nullptr) {
    state.pushEx(delta, target, input.event.x, input.event.y, horizontal,
                 &decision.program->motion);
  } else {
    state.push(delta, target, input.event.x, input.event.y, horizontal);
  }
  state.lastSmoothed.store(target, std::memory_order_relaxed);
  return true;
}

bool StartHookThread(HookThread& hook, HookState& state, HWND mainWindow, std::string& error) {
  hook.state = &state;
  hook.mainWindow = mainWindow;
  hook.installed.store(false);
  hook.installs.store(0);
  hook.reinstalls.store(0);
  // A test may have made the event already; then this opens it.
  hook.readyEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, kHookReadyEventName));
  if (!hook.readyEvent) {
    error = "cannot create the hook's ready event (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // Left set by an instance that did not end cleanly, it would tell of a hook that is not there.
  ResetEvent(hook.readyEvent.get());
  hook.startedEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  hook.droppedEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!hook.startedEvent || !hook.droppedEvent) {
    error = "cannot create an event (error " + std::to_string(GetLastError()) + ")";
    StopHookThread(hook);
    return false;
  }
  hook.thread.Reset(CreateThread(nullptr, 0, HookThreadMain, &hook, 0, &hook.threadId));
  if (!hook.thread) {
    error = "cannot start the hook thread (error " + std::to_string(GetLastError()) + ")";
    StopHookThread(hook);
    return false;
  }
  // The thread tries to install the hook, then sets the started event; or it ends.
  const HANDLE waits[] = {hook.startedEvent.get(), hook.thread.get()};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 10000);
  if (woke == WAIT_OBJECT_0 && hook.installed.load()) return true;
  error = "cannot install the low-level mouse hook";
  StopHookThread(hook);
  return false;
}

void StopHookThread(HookThread& hook) {
  if (hook.thread) {
    PostThreadMessageW(hook.threadId, WM_QUIT, 0, 0);
    WaitForSingleObject(hook.thread.get(), INFINITE);
    hook.thread.Reset();
    hook.threadId = 0;
  }
  if (hook.readyEvent) ResetEvent(hook.readyEvent.get());
  hook.readyEvent.Reset();
  hook.startedEvent.Reset();
  hook.droppedEvent.Reset();
  hook.installed.store(false);
}

void AnnounceHookReady(HookThread& hook) {
  if (hook.readyEvent && hook.installed.load()) SetEvent(hook.readyEvent.get());
}

bool RequestReinstall(HookThread& hook, ReinstallReason reason) {
  if (!hook.thread) return false;
  return PostThreadMessageW(hook.threadId, kReinstallMessage, static_cast<WPARAM>(reason), 0) != 0;
}

bool DropHookQuietly(HookThread& hook) {
  if (!hook.thread || !hook.droppedEvent) return false;
  ResetEvent(hook.droppedEvent.get());
  if (PostThreadMessageW(hook.threadId, kDropHookMessage, 0, 0) == 0) return false;
  // The second start's --drop-hook returns once the hook is gone, so its next wheel input meets
  // no hook.
  return WaitForSingleObject(hook.droppedEvent.get(), 2000) == WAIT_OBJECT_0;
}

bool SwapSettings(HookThread& hook, ActiveSettings* next) {
  if (!hook.thread) return false;
  return PostThreadMessageW(hook.threadId, kSwapSettingsMessage, 0,
                            reinterpret_cast<LPARAM>(next)) != 0;
}

}  // namespace quorvel::host
