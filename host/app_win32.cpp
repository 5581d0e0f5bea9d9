#include "host/app_win32.h"

#include "host/config_win32.h"
#include "host/hook_win32.h"
#include "host/host_protocol.h"
#include "host/library_win32.h"
#include "host/options.h"
#include "host/report_win32.h"
#include "host/settings.h"
#include "host/strings_win32.h"
#include "host/tray_win32.h"

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

namespace quorvel::host {

namespace {

constexpr UINT_PTR kWatchTimer = 1;
constexpr UINT kWatchIntervalMs = 250;
// How long a command waits for the running instance's window to appear (it may be starting).
constexpr DWORD kFindWindowPatienceMs = 5000;
// How long a second start waits for the running instance to act on its command.
constexpr UINT kCommandPatienceMs = 10000;

struct App {
  Options options;
  Reporter reporter;
  SettingsPlaces places;
  SettingsWatch watch;
  std::wstring appliedPath;  // the file whose settings are in force; empty: the defaults
  Settings settings;         // in force
  QuorvelApi api;
  std::unique_ptr<HookState> hookState;
  HookThread hook;
  Tray tray;
  HWND window = nullptr;
  UINT taskbarCreated = 0;
  bool engineStarted = false;
  bool ended = false;
};

// The running instance, for the window procedure; the main window and the end of the clean-up,
// for the console handler's thread.
App* gApp = nullptr;
std::atomic<HWND> gMainWindow{nullptr};
HANDLE gEnded = nullptr;

// --- Settings ---------------------------------------------------------------------------------

// Reads and parses a settings file (wide path: any name Windows allows).
SettingsResult ReadSettings(const App& app, const std::wstring& path) {
  return LoadSettingsFile(std::filesystem::path(path), ReportedName(app.places, path));
}

std::wstring RunCommand(const App& app) {
  std::wstring command = L"\"" + ProgramPath() + L"\"";
  if (!app.places.explicitPath.empty())
    command += L" --config \"" + app.places.explicitPath + L"\"";
  return command;
}

void ApplyStartWithWindows(App& app, bool running) {
  std::string error;
  if (!SetStartWithWindows(app.settings.startWithWindows, RunCommand(app), error)) {
    Report(app.reporter, "quorvel-host: " + error, ReportKind::kError, running);
  }
}

// Puts valid settings in force: the engine's physics, the hook's pass-through, the Run entry.
void Apply(App& app, const Settings& settings) {
  const bool startupChanged = settings.startWithWindows != app.settings.startWithWindows;
  app.settings = settings;
  app.api.setScrollPhysics(settings.distanceScale, settings.smoothingMs, settings.accelerationGain,
                           settings.momentumGain);
  std::unique_ptr<ActiveSettings> active = MakeActiveSettings(settings);
  if (SwapSettings(app.hook, active.get())) active.release();
  if (startupChanged) ApplyStartWithWindows(app, true);
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Reads the file in force again (it changed, appeared or disappeared, or --reload asked).
void ReadSettingsAgain(App& app, bool asked) {
  const std::wstring path = SettingsFileInForce(app.places);
  // The file in force vanished: its settings stay, even where the look-up would now find a file
  // further down (a --reload takes that one).
  const bool vanished =
      !app.appliedPath.empty() && path != app.appliedPath && !FileExists(app.appliedPath) && !asked;
  if (path.empty() || vanished) {
    if (!app.appliedPath.empty()) {
      const SettingsError gone{ReportedName(app.places, app.appliedPath), 0, 0,
                               "the file is gone; the settings in force stay",
                               SettingsFault::kMissing};
      Report(app.reporter, kReportSettingsRefused + gone.Describe(), ReportKind::kError, true);
    } else if (asked) {
      Report(app.reporter, "quorvel-host: no settings file; the defaults are in force",
             ReportKind::kNote, true);
    }
    return;
  }
  const SettingsResult result = ReadSettings(app, path);
  if (!result.settings) {
    const std::string why = result.error ? result.error->Describe() : "unknown error";
    Report(app.reporter, kReportSettingsRefused + why, ReportKind::kError, true);
    return;
  }
  Apply(app, *result.settings);
  app.appliedPath = path;
  Report(app.reporter, kReportSettingsApplied + ReportedName(app.places, path), ReportKind::kNote,
         true);
}

// --- Commands and the notification-area icon --------------------------------------------------

void SetPaused(App& app, bool paused) {
  app.hookState->paused.store(paused);
  UpdateTray(app.tray, paused);
}

// Opens the settings file in its editor; with none yet, makes the application-data one from
// the example beside the program first.
void OpenSettings(App& app) {
  std::wstring path = SettingsFileInForce(app.places);
  if (path.empty()) {
    path = !app.places.appDataPath.empty() ? app.places.appDataPath : app.places.programPath;
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring example = ProgramFolder() + kExampleSettingsFileName;
    if (!FileExists(path) && CopyFileW(example.c_str(), path.c_str(), TRUE) == 0) {
      const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        const char text[] = "# quorvel-host settings (every key: quorvel-host.example.toml)\n";
        DWORD written = 0;
        WriteFile(file, text, static_cast<DWORD>(sizeof(text) - 1), &written, nullptr);
        CloseHandle(file);
      }
    }
  }
  SetLastError(ERROR_SUCCESS);
  const auto opened = reinterpret_cast<INT_PTR>(
      ShellExecuteW(app.window, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (opened > 32) return;
  if (opened == SE_ERR_NOASSOC || GetLastError() == ERROR_NO_ASSOCIATION) {
    // By its full path: a bare name would be looked for in the current folder first.
    wchar_t system[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring notepad = length > 0 && length < MAX_PATH
                                     ? std::wstring(system, length) + L"\\notepad.exe"
                                     : std::wstring();
    const std::wstring quoted = L"\"" + path + L"\"";
    const auto started =
        notepad.empty()
            ? INT_PTR{0}
            : reinterpret_cast<INT_PTR>(ShellExecuteW(app.window, L"open", notepad.c_str(),
                                                      quoted.c_str(), nullptr, SW_SHOWNORMAL));
    if (started > 32) return;
  }
  Report(app.reporter, "quorvel-host: cannot open " + Narrow(path), ReportKind::kError, true);
}

void OnTray(App& app, UINT event) {
  const bool paused = app.hookState->paused.load();
  switch (event) {
    case WM_LBUTTONDBLCLK:
      SetPaused(app, !paused);
      return;
    // A right-click (the shell also sends WM_RBUTTONUP for it, which would open the menu a
    // second time) or the keyboard. A single left click does nothing: it may be the first half
    // of a double-click.
    case WM_CONTEXTMENU:
    case NIN_KEYSELECT:
      break;
    default:
      return;
  }
  switch (ShowTrayMenu(app.tray, paused)) {
    case TrayChoice::kTogglePause:  // what the menu's label said: Pause or Resume
      SetPaused(app, !paused);
      break;
    case TrayChoice::kOpenSettings:
      OpenSettings(app);
      break;
    case TrayChoice::kExit:
      PostQuitMessage(kExitOk);
      break;
    case TrayChoice::kNothing:
      break;
  }
}

void OnCommand(App& app, HostCommand command) {
  switch (command) {
    case HostCommand::kQuit:
      PostQuitMessage(kExitOk);
      break;
    case HostCommand::kPause:
      SetPaused(app, true);
      break;
    case HostCommand::kResume:
      SetPaused(app, false);
      break;
    case HostCommand::kReload:
      MarkSettingsRead(app.watch, app.places);
      ReadSettingsAgain(app, true);
      break;
  }
}

// --- The end ----------------------------------------------------------------------------------

// Unhooks, stops the engine and releases the library; safe to call twice (the session's end
// does it inside the window procedure, the message loop's end after it).
void End(App& app) {
  if (app.ended) return;
  app.ended = true;
  gMainWindow.store(nullptr);
  if (app.window != nullptr) KillTimer(app.window, kWatchTimer);
  RemoveTray(app.tray);
  app.reporter.balloon = nullptr;
  StopHookThread(app.hook);
  if (app.engineStarted) app.api.stopSmoothScroll();
  app.engineStarted = false;
  if (app.window != nullptr) {
    MSG message;
    while (PeekMessageW(&message, app.window, kRetiredSettingsMessage, kRetiredSettingsMessage,
                        PM_REMOVE) != 0) {
      delete reinterpret_cast<ActiveSettings*>(message.lParam);
    }
  }
  if (app.hookState) {
    delete app.hookState->settings;
    app.hookState->settings = nullptr;
  }
  ReleaseQuorvel(app.api);
}

LRESULT HandleMessage(App& app, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kWatchTimer && !app.ended &&
          PollSettings(app.watch, app.places) == WatchStep::kChanged) {
        ReadSettingsAgain(app, false);
      }
      return 0;
    case kRetiredSettingsMessage:
      delete reinterpret_cast<ActiveSettings*>(lParam);
      return 0;
    case kTrayCallbackMessage:
      if (!app.ended) OnTray(app, static_cast<UINT>(lParam & 0xFFFF));
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The process may be ended as soon as this returns: the clean end happens now.
      if (wParam != 0) {
        End(app);
        PostQuitMessage(kExitOk);
      }
      return 0;
    case WM_CLOSE:
      PostQuitMessage(kExitOk);
      return 0;
    default:
      break;
  }
  if (message == app.taskbarCreated && app.taskbarCreated != 0 && !app.ended) {
    AddTray(app.tray, window, app.hookState->paused.load());
    return 0;
  }
  if (message > kHostCommandMessageBase &&
      message <= kHostCommandMessageBase + static_cast<UINT>(HostCommand::kReload)) {
    if (!app.ended) OnCommand(app, static_cast<HostCommand>(message - kHostCommandMessageBase));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  try {
    if (gApp != nullptr) return HandleMessage(*gApp, window, message, wParam, lParam);
  } catch (...) {
    // Nothing may leave a window procedure; the message counts as handled.
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Ctrl+C, Ctrl+Break or the console closing: the main thread ends the host; this thread waits
// for it (Windows ends the process when the handler returns).
BOOL WINAPI OnConsoleEvent(DWORD event) noexcept {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // Once the host is ending the window is gone; the end under way is waited for all the same,
  // so the process never dies half-way through it.
  const HWND window = gMainWindow.load();
  if (window != nullptr) {
    PostMessageW(window, kHostCommandMessageBase + static_cast<UINT>(HostCommand::kQuit), 0, 0);
  } else if (gEnded == nullptr) {
    return FALSE;
  }
  if (gEnded != nullptr) WaitForSingleObject(gEnded, 10000);
  return TRUE;
}

// --- Starting ---------------------------------------------------------------------------------

HWND CreateHostWindow() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = HostWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kHostWindowClass;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return nullptr;
  }
  // Top-level (not message-only): FindWindowW finds it and WM_ENDSESSION reaches it. Never shown.
  return CreateWindowExW(WS_EX_TOOLWINDOW, kHostWindowClass, L"quorvel-host", WS_POPUP, 0, 0, 0, 0,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

int Fail(App& app, const std::string& why, int status) {
  Report(app.reporter, "quorvel-host: " + why, ReportKind::kError);
  return status;
}

// The first instance: everything from the settings to the clean end.
int RunInstance(App& app) {
  app.places = FindSettingsPlaces(app.options.configPath);
  if (!app.places.explicitPath.empty() && !FileExists(app.places.explicitPath)) {
    return Fail(app, "the settings file " + app.places.explicitAsGiven + " does not exist",
                kExitInvalidSettings);
  }
  // The stamp before the read: an edit during the read is noticed afterwards.
  MarkSettingsRead(app.watch, app.places);
  const std::wstring path = SettingsFileInForce(app.places);
  if (!path.empty()) {
    const SettingsResult result = ReadSettings(app, path);
    if (!result.settings) {
      const std::string why = result.error ? result.error->Describe() : "unknown error";
      Report(app.reporter, kReportSettingsRefused + why, ReportKind::kError);
      return kExitInvalidSettings;
    }
    app.settings = *result.settings;
    app.appliedPath = path;
  }

  std::string error;
  if (!LoadQuorvel(app.api, error)) return Fail(app, error, kExitFailure);

  // Before the window exists: its procedure may run from here on (inside any message box too)
  // and reads the hook state.
  app.hookState = std::make_unique<HookState>();
  InitHookState(*app.hookState, app.api.pushScrollEvent,
                MakeActiveSettings(app.settings).release());

  gApp = &app;
  app.window = CreateHostWindow();
  if (app.window == nullptr) {
    delete app.hookState->settings;
    app.hookState->settings = nullptr;
    ReleaseQuorvel(app.api);
    return Fail(app, "cannot create the host window", kExitFailure);
  }
  app.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  // Run elevated, the host would otherwise never hear Explorer's restart nor the commands of a
  // second start run normally.
  if (app.taskbarCreated != 0) {
    ChangeWindowMessageFilterEx(app.window, app.taskbarCreated, MSGFLT_ALLOW, nullptr);
  }
  for (UINT command = static_cast<UINT>(HostCommand::kQuit);
       command <= static_cast<UINT>(HostCommand::kReload); ++command) {
    ChangeWindowMessageFilterEx(app.window, kHostCommandMessageBase + command, MSGFLT_ALLOW,
                                nullptr);
  }

  app.api.setScrollPhysics(app.settings.distanceScale, app.settings.smoothingMs,
                           app.settings.accelerationGain, app.settings.momentumGain);
  app.api.startSmoothScroll();
  app.engineStarted = true;
  ApplyStartWithWindows(app, false);
  if (!app.appliedPath.empty()) {
    Report(app.reporter, kReportSettingsApplied + ReportedName(app.places, app.appliedPath),
           ReportKind::kNote);
  }

  if (!StartHookThread(app.hook, *app.hookState, app.window, error)) {
    End(app);
    return Fail(app, error, kExitFailure);
  }

  AddTray(app.tray, app.window, false);  // the host works on without it
  app.reporter.balloon = ShowTrayBalloon;
  app.reporter.balloonContext = &app.tray;
  gMainWindow.store(app.window);
  if (app.reporter.attachedToConsole) SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  SetTimer(app.window, kWatchTimer, kWatchIntervalMs, nullptr);
  AnnounceHookReady(app.hook);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  End(app);
  DestroyWindow(app.window);
  app.window = nullptr;
  gApp = nullptr;
  return kExitOk;
}

// A second start with a command: hands it to the running instance's window.
int HandOver(App& app, Command command) {
  HostCommand host = HostCommand::kQuit;
  const char* name = "--quit";
  switch (command) {
    case Command::kPause:
      host = HostCommand::kPause;
      name = "--pause";
      break;
    case Command::kResume:
      host = HostCommand::kResume;
      name = "--resume";
      break;
    case Command::kReload:
      host = HostCommand::kReload;
      name = "--reload";
      break;
    default:
      break;
  }
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    const HWND window = FindWindowW(kHostWindowClass, nullptr);
    if (window != nullptr) {
      // Sent, not posted: once it returns the running instance has acted on the command.
      DWORD_PTR answer = 0;
      if (SendMessageTimeoutW(window, kHostCommandMessageBase + static_cast<UINT>(host), 0, 0,
                              SMTO_ABORTIFHUNG, kCommandPatienceMs, &answer) != 0) {
        return kExitOk;
      }
      return Fail(app, std::string("the running quorvel-host did not take ") + name, kExitFailure);
    }
    if (GetTickCount64() - start >= kFindWindowPatienceMs) break;
    Sleep(100);
  }
  return Fail(app, std::string("no running quorvel-host to hand ") + name + " to", kExitFailure);
}

}  // namespace

std::vector<std::wstring> CommandLineArguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.emplace_back(words[i]);
  LocalFree(words);
  return arguments;
}

int RunHost(const std::vector<std::wstring>& arguments) {
  // ShellExecuteW and the known-folder look-up want COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::vector<std::string> utf8;
  for (const std::wstring& argument : arguments) utf8.push_back(Narrow(argument));
  const OptionsResult parsed = ParseOptions(utf8);

  App app;
  const bool quiet = parsed.options ? parsed.options->quiet
                                    : std::find(utf8.begin(), utf8.end(), "--quiet") != utf8.end();
  InitReporter(app.reporter, quiet);
  int status = kExitOk;
  HANDLE instance = nullptr;
  if (!parsed.options) {
    Report(app.reporter, parsed.error, ReportKind::kError);
    status = parsed.status;
  } else if (parsed.options->help) {
    app.places = FindSettingsPlaces("");
    std::string text =
        HelpText(HelpFolders{Narrow(app.places.appDataPath), Narrow(app.places.programPath)});
    if (!text.empty() && text.back() == '\n') text.pop_back();
    Report(app.reporter, text, ReportKind::kInfo);
  } else if (parsed.options->version) {
    std::string text = VersionText();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    Report(app.reporter, text, ReportKind::kInfo);
  } else {
    app.options = *parsed.options;
    instance = CreateMutexW(nullptr, FALSE, kInstanceMutexName);
    const bool another = instance != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    if (app.options.command != Command::kNone) {
      status = another ? HandOver(app, app.options.command)
                       : Fail(app, "quorvel-host is not running", kExitFailure);
    } else if (another) {
      status = Fail(app, "quorvel-host is already running", kExitAlreadyRunning);
    } else if (instance == nullptr) {
      status = Fail(app, "cannot create the single-instance mutex", kExitFailure);
    } else {
      gEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      status = RunInstance(app);
    }
  }
  CloseReporter(app.reporter);
  if (instance != nullptr) CloseHandle(instance);
  if (SUCCEEDED(com)) CoUninitialize();
  if (gEnded != nullptr) SetEvent(gEnded);
  return status;
}

}  // namespace quorvel::host
