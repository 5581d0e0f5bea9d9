#include "host/app_win32.h"

#include "host/config_win32.h"
#include "host/facts_win32.h"
#include "host/hand_over_win32.h"
#include "host/handle_win32.h"
#include "host/hook_watch_win32.h"
#include "host/hook_win32.h"
#include "host/host_protocol.h"
#include "host/library_win32.h"
#include "host/options.h"
#include "host/report_win32.h"
#include "host/settings_file_win32.h"
#include "host/settings_window_win32.h"
#include "host/status.h"
#include "host/strings_win32.h"
#include "host/tray_win32.h"
#include "host/uninstall_win32.h"
#include "settings/program_name.h"
#include "settings/settings.h"

#include <objbase.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace quorvel::host {

namespace {

static_assert(kSwapSettingsMessage == WM_APP + 0x100 && kHostCommandMessageBase == WM_APP + 0x200,
              "the private window messages lie in WM_APP's range");

constexpr UINT_PTR kWatchTimer = 1;
static_assert(kWatchTimer != kHookWatchTimer, "the host window's timers differ");
constexpr UINT kWatchIntervalMs = 250;

// The parts of a running host. Each starts and ends on its own; RunInstance starts them in
// turn and End ends them.

// The session's single-instance mutex.
struct SingleInstance {
  UniqueHandle mutex;
  bool another = false;  // another instance holds the mutex
};

// A read of the settings file while the host runs: made on a thread of its own (a large file
// takes a while to parse and check), handed to the main thread with kSettingsReadMessage.
struct SettingsRead {
  std::wstring path;
  SettingsResult result;
  std::unique_ptr<ActiveSettings> active;  // the hook's form of valid settings
};

struct SettingsReader {
  std::thread thread;
  std::unique_ptr<SettingsRead> done;  // the thread's result, once `finished` (null: it failed)
  std::atomic<bool> finished{false};
  bool busy = false;        // a read is under way (its thread not yet joined)
  bool again = false;       // another read was asked for meanwhile
  bool againAsked = false;  // ... and by --reload or a write of the host's own
};

// The settings file, its watch, and the settings in force.
struct HostSettings {
  SettingsPlaces places;
  SettingsWatch watch;
  std::wstring appliedPath;  // the file whose settings are in force; empty: the defaults
  Settings inForce;
  bool started = false;  // read at the start (before the single-instance test, with --config)
  SettingsReader reader;
  // The last read's refusal while the settings of appliedPath (or the defaults) stay in force,
  // and the refusal a balloon told last (one balloon for one refusal).
  std::optional<SettingsError> refusal;
  std::string ballooned;
};

// Quorvel.dll and whether its engine runs.
struct Engine {
  QuorvelApi api;
  bool started = false;
};

// The wheel hook: what one event reads, and the thread that installs and runs the hook.
struct Hook {
  std::unique_ptr<HookState> state;
  HookThread thread;
};

// The hidden top-level window: commands from a second start, the session's end, the icon's
// messages, Explorer's restart, raw input, power and session changes and the settings poll.
struct HostWindow {
  HWND handle = nullptr;
  UINT taskbarCreated = 0;
};

struct App {
  Options options;
  Reporter reporter;
  HostSettings settings;
  Engine engine;
  Hook hook;
  HostWindow window;
  Tray tray;
  Watch watch;  // keeping the hook (hook_watch_win32.h)
  // The file the settings window writes, and its bytes as the window last read or wrote it
  // (none: there was no file): Apply writes only over that same file.
  std::wstring windowFile;
  std::optional<std::string> windowFileBytes;
  bool ended = false;
};

// The running instance, for the window procedure; the main window and the end of the clean-up,
// for the console handler's thread.
App* gApp = nullptr;
std::atomic<HWND> gMainWindow{nullptr};
HANDLE gEnded = nullptr;

int Fail(App& app, const std::string& why, int status) {
  return ReportFailure(app.reporter, why, status);
}

void RefreshTray(App& app);

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// --- The single instance ----------------------------------------------------------------------

void StartSingleInstance(SingleInstance& instance) {
  instance.mutex.Reset(CreateMutexW(nullptr, FALSE, kInstanceMutexName));
  instance.another = instance.mutex && GetLastError() == ERROR_ALREADY_EXISTS;
}

// Whether an instance holds the mutex, without taking it: a command never takes it, so that a
// plain start beside one (beside the settings window alone, say) still runs. A mutex that may
// not be opened is another user's or a higher level's: it counts as held.
bool AnotherInstanceRuns() {
  const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kInstanceMutexName);
  if (mutex == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  CloseHandle(mutex);
  return true;
}

void EndSingleInstance(SingleInstance& instance) {
  instance.mutex.Reset();
}

// --- Settings ---------------------------------------------------------------------------------

// Reads and parses a settings file (wide path: any name Windows allows).
SettingsResult ReadSettings(const HostSettings& settings, const std::wstring& path) {
  return LoadSettingsFile(std::filesystem::path(path), ReportedName(settings.places, path));
}

// A refused file at the start ends the start. While running, the refusal is a report line,
// stays in --status and the icon's tip until a file is applied, and a balloon tells it once.
void ReportRefusal(App& app, const SettingsError& error, bool running) {
  const std::string text = kReportSettingsRefused + error.Describe();
  if (!running) {
    Report(app.reporter, text, ReportKind::kError);
    return;
  }
  ReportLine(app.reporter, text);
  app.settings.refusal = error;
  if (app.settings.ballooned != text) {
    app.settings.ballooned = text;
    const std::string place =
        error.line > 0
            ? " (line " + std::to_string(error.line) +
                  (error.column > 0 ? ", column " + std::to_string(error.column) : "") + ")"
            : std::string();
    const std::string balloon =
        "Settings refused" + place + ": " + error.message + ". " +
        (app.settings.appliedPath.empty() ? "The defaults stay in force."
                                          : "The settings read before stay in force.");
    ShowTrayBalloon(&app.tray, Widen(balloon), ReportKind::kError);
  }
  RefreshTray(app);
}

SettingsError RefusalOf(const SettingsResult& result, const std::string& file) {
  return result.error ? *result.error : SettingsError{file, 0, 0, "unknown error"};
}

void ReportApplied(App& app, const std::wstring& path, bool running) {
  Report(app.reporter, kReportSettingsApplied + ReportedName(app.settings.places, path),
         ReportKind::kNote, running);
}

// The most warnings reported one by one for a file; a line counts the rest.
constexpr std::size_t kWarningLines = 20;

// What a valid file says that is likely not meant, a line each (on the console only: the file
// is in force all the same).
void ReportWarnings(App& app, const SettingsResult& result) {
  const std::size_t shown = std::min(result.warnings.size(), kWarningLines);
  for (std::size_t i = 0; i < shown; ++i) {
    ReportLine(app.reporter, kReportSettingsWarning + result.warnings[i].Describe());
  }
  if (result.warnings.size() > shown) {
    ReportLine(app.reporter, kReportSettingsWarning +
                                 std::to_string(result.warnings.size() - shown) +
                                 " more of the same kind in this file");
  }
}

// The settings at the start: the file in force read, or the defaults when there is none. False
// (reported) when the file is refused, or the --config file does not exist.
bool StartSettings(App& app) {
  HostSettings& settings = app.settings;
  if (settings.started) return true;
  settings.started = true;
  settings.places = FindSettingsPlaces(app.options.configPath);
  if (!settings.places.explicitPath.empty() && !FileExists(settings.places.explicitPath)) {
    Fail(app, "the settings file " + settings.places.explicitAsGiven + " does not exist",
         kExitInvalidSettings);
    return false;
  }
  // The stamp before the read: an edit during the read is noticed afterwards.
  MarkSettingsRead(settings.watch, settings.places);
  const std::wstring path = SettingsFileInForce(settings.places);
  if (path.empty()) return true;
  const SettingsResult result = ReadSettings(settings, path);
  if (!result.settings) {
    ReportRefusal(app, RefusalOf(result, ReportedName(settings.places, path)), false);
    return false;
  }
  settings.inForce = *result.settings;
  settings.appliedPath = path;
  ReportWarnings(app, result);
  return true;
}

// The settings watch: the window's timer polls the file in force.
void StartSettingsWatch(const HostWindow& window) {
  SetTimer(window.handle, kWatchTimer, kWatchIntervalMs, nullptr);
}

void EndSettingsWatch(const HostWindow& window) {
  if (window.handle != nullptr) KillTimer(window.handle, kWatchTimer);
}

std::wstring RunCommand(const App& app) {
  std::wstring command = L"\"" + ProgramPath() + L"\"";
  if (!app.settings.places.explicitPath.empty())
    command += L" --config \"" + app.settings.places.explicitPath + L"\"";
  return command;
}

// The command line that starts this instance again as it runs: RunCommand's program and
// settings file, and --quiet or --silent when it was given one.
std::wstring OwnCommandLine(const App& app) {
  std::wstring command = RunCommand(app);
  if (app.options.silent) {
    command += L" --silent";
  } else if (app.options.quiet) {
    command += L" --quiet";
  }
  return command;
}

void ApplyStartWithWindows(App& app, bool running) {
  std::string error;
  if (!SetStartWithWindows(app.settings.inForce.startWithWindows, RunCommand(app), error)) {
    Report(app.reporter, "quorvel-host: " + error, ReportKind::kError, running);
  }
}

// Puts valid settings (and `active`, the hook's form of them) in force: the engine's physics,
// the hook's pass-through, the Run entry.
void Apply(App& app, Settings settings, std::unique_ptr<ActiveSettings> active) {
  const bool startupChanged = settings.startWithWindows != app.settings.inForce.startWithWindows;
  app.settings.inForce = std::move(settings);
  const Settings& now = app.settings.inForce;
  app.engine.api.setScrollPhysics(now.distanceScale, now.smoothingMs, now.accelerationGain,
                                  now.momentumGain);
  if (SwapSettings(app.hook.thread, active.get())) active.release();
  if (startupChanged) ApplyStartWithWindows(app, true);
  RefreshTray(app);
}

// No file to read: the one in force vanished (its settings stay), or there never was one.
void ReportNoFileToRead(App& app, bool asked) {
  const std::wstring& applied = app.settings.appliedPath;
  if (!applied.empty()) {
    const SettingsError gone{ReportedName(app.settings.places, applied), 0, 0,
                             "the file is gone; the settings in force stay",
                             SettingsFault::kMissing};
    ReportRefusal(app, gone, true);
  } else {
    // A refused file that is gone leaves the defaults in force, as they were.
    if (app.settings.refusal) {
      app.settings.refusal.reset();
      app.settings.ballooned.clear();
      RefreshTray(app);
    }
    if (asked) {
      Report(app.reporter, "quorvel-host: no settings file; the defaults are in force",
             ReportKind::kNote, true);
    }
  }
}

// The read's end on the main thread: the settings in force, or the refusal reported.
void FinishSettingsRead(App& app, SettingsRead& read) {
  HostSettings& settings = app.settings;
  const SettingsResult& result = read.result;
  if (!result.settings) {
    ReportRefusal(app, RefusalOf(result, ReportedName(settings.places, read.path)), true);
    return;
  }
  settings.appliedPath = read.path;
  settings.refusal.reset();
  settings.ballooned.clear();
  Apply(app, std::move(*read.result.settings), std::move(read.active));
  ReportApplied(app, read.path, true);
  ReportWarnings(app, result);
}

void ReadSettingsAgain(App& app, bool asked);

// kSettingsReadMessage (or the settings poll, should that message be lost): a read that has
// finished is joined and put in force, and a read asked for meanwhile starts.
void OnSettingsRead(App& app) {
  SettingsReader& reader = app.settings.reader;
  if (!reader.busy || !reader.finished.load()) return;
  reader.thread.join();
  reader.busy = false;
  const std::unique_ptr<SettingsRead> read = std::move(reader.done);
  if (read) {
    FinishSettingsRead(app, *read);
  } else {
    Report(app.reporter, "quorvel-host: cannot read the settings file (out of memory)",
           ReportKind::kError, true);
  }
  if (reader.again) {
    reader.again = false;
    ReadSettingsAgain(app, reader.againAsked);
  }
}

// Reads and checks `path` on a thread of its own; OnSettingsRead takes the result.
void StartSettingsRead(App& app, const std::wstring& path) {
  SettingsReader& reader = app.settings.reader;
  const std::string name = ReportedName(app.settings.places, path);
  reader.finished.store(false);
  reader.done.reset();
  const HWND window = app.window.handle;
  try {
    reader.thread = std::thread([&reader, path, name, window] {
      try {
        auto read = std::make_unique<SettingsRead>();
        read->path = path;
        read->result = LoadSettingsFile(std::filesystem::path(path), name);
        if (read->result.settings) read->active = MakeActiveSettings(*read->result.settings);
        reader.done = std::move(read);
      } catch (...) {
        reader.done.reset();  // reported as a read that failed
      }
      reader.finished.store(true);
      PostMessageW(window, kSettingsReadMessage, 0, 0);
    });
    reader.busy = true;
  } catch (...) {
    Report(app.reporter, "quorvel-host: cannot start reading the settings file", ReportKind::kError,
           true);
  }
}

// Once the host ends: a read under way is waited for and dropped.
void EndSettingsRead(SettingsReader& reader) {
  if (reader.thread.joinable()) reader.thread.join();
  reader.done.reset();
  reader.busy = false;
}

// Reads the file in force again (it changed, appeared or disappeared, or --reload asked). The
// read itself is StartSettingsRead's; one asked for while another is under way follows it.
void ReadSettingsAgain(App& app, bool asked) {
  HostSettings& settings = app.settings;
  if (settings.reader.busy) {
    settings.reader.again = true;
    settings.reader.againAsked = settings.reader.againAsked || asked;
    return;
  }
  settings.reader.againAsked = false;
  const std::wstring path = SettingsFileInForce(settings.places);
  // The file in force vanished: its settings stay, even where the look-up would now find a file
  // further down (a --reload takes that one).
  const bool vanished = !settings.appliedPath.empty() && path != settings.appliedPath &&
                        !FileExists(settings.appliedPath) && !asked;
  if (path.empty() || vanished) {
    ReportNoFileToRead(app, asked);
    return;
  }
  StartSettingsRead(app, path);
}

// --- The engine -------------------------------------------------------------------------------

void StartEngine(Engine& engine, const Settings& settings) {
  engine.api.setScrollPhysics(settings.distanceScale, settings.smoothingMs,
                              settings.accelerationGain, settings.momentumGain);
  engine.api.startSmoothScroll();
  engine.started = true;
}

void StopEngine(Engine& engine) {
  if (engine.started) engine.api.stopSmoothScroll();
  engine.started = false;
}

// --- The hook ---------------------------------------------------------------------------------

// The hook state with the first settings, before the window exists: its procedure may run from
// then on (inside any message box too) and reads the hook state.
void PrepareHook(Hook& hook, const Engine& engine, const Settings& settings) {
  hook.state = std::make_unique<HookState>();
  InitHookState(*hook.state, engine.api.pushScrollEvent, engine.api.pushScrollEventEx,
                MakeActiveSettings(settings).release());
}

void DeleteHookSettings(Hook& hook) {
  if (!hook.state) return;
  delete hook.state->settings;
  hook.state->settings = nullptr;
}

// Once the hook thread has ended: the settings it retired that the window has not freed yet,
// and those it had in force.
void FreeHookSettings(Hook& hook, const HostWindow& window) {
  if (window.handle != nullptr) {
    MSG message;
    while (PeekMessageW(&message, window.handle, kRetiredSettingsMessage, kRetiredSettingsMessage,
                        PM_REMOVE) != 0) {
      delete reinterpret_cast<ActiveSettings*>(message.lParam);
    }
  }
  DeleteHookSettings(hook);
}

// --- The notification-area icon ---------------------------------------------------------------

// The host works on without the icon; while it is there, reports may be its balloons.
void StartTray(App& app) {
  AddTray(app.tray, app.window.handle, false);
  app.reporter.balloon = ShowTrayBalloon;
  app.reporter.balloonContext = &app.tray;
}

void EndTray(App& app) {
  RemoveTray(app.tray);
  app.reporter.balloon = nullptr;
}

// The rule that passes every window through now, under the settings in force, or kSmooth.
Verdict EveryWindowRuleNow(const App& app) {
  PassThroughSettings settings;
  settings.remoteSession = app.settings.inForce.remoteSession;
  settings.reducedMotion = app.settings.inForce.reducedMotion;
  SystemFacts facts;
  facts.remoteSession = app.hook.state->remoteSession.load();
  facts.animationsOff = app.hook.state->animationsOff.load();
  return EveryWindowRule(settings, facts);
}

// The icon's tip: paused, passing every window through (and why), or smoothing.
void RefreshTray(App& app) {
  if (!app.hook.state) return;
  switch (EveryWindowRuleNow(app)) {
    case Verdict::kRemoteSession:
      app.tray.passingBecause = L"this is a remote session";
      break;
    case Verdict::kReducedMotion:
      app.tray.passingBecause = L"Windows' animations are off";
      break;
    default:
      app.tray.passingBecause = nullptr;
      break;
  }
  const std::optional<SettingsError>& refusal = app.settings.refusal;
  app.tray.refused.clear();
  if (refusal) {
    std::wstring place;
    if (refusal->line > 0) {
      place = L" (line " + std::to_wstring(refusal->line) +
              (refusal->column > 0 ? L", column " + std::to_wstring(refusal->column) : L"") + L")";
    }
    app.tray.refused = L"settings refused" + place + L": " +
                       (app.settings.appliedPath.empty() ? L"the defaults stay in force"
                                                         : L"the settings read before stay");
  }
  app.tray.wheelTakenAhead = app.watch.judge.wheelTakenAhead;
  UpdateTray(app.tray, app.hook.state->paused.load());
}

void SetPaused(App& app, bool paused) {
  app.hook.state->paused.store(paused);
  RefreshTray(app);
}

// --- The system facts -------------------------------------------------------------------------

// Whether the session is a remote one and whether Windows' animations are off: read at the start
// and whenever Windows says either may have changed.
void ReadSystemFacts(App& app) {
  HookState& state = *app.hook.state;
  state.remoteSession.store(GetSystemMetrics(SM_REMOTESESSION) != 0);
  BOOL animations = TRUE;
  if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0) == 0) animations = TRUE;
  state.animationsOff.store(animations == FALSE);
  RefreshTray(app);
}

// --- The status of the running instance -------------------------------------------------------

HostStatus CurrentStatus(const App& app) {
  HostStatus status;
  const HookState& state = *app.hook.state;
  status.paused = state.paused.load();
  status.settingsFile = Narrow(app.settings.appliedPath);
  if (app.settings.refusal) status.settingsRefusal = app.settings.refusal->Describe();
  const Settings& inForce = app.settings.inForce;
  status.physics = {inForce.distanceScale, inForce.smoothingMs, inForce.accelerationGain,
                    inForce.momentumGain};
  status.programTables = inForce.programs.size();
  status.wheelTakenAhead = app.watch.judge.wheelTakenAhead;
  status.trayIcon = app.tray.added;
  // One line of the report: the tip's line break as " | ".
  for (const char c : Narrow(TrayTip(app.tray, state.paused.load()))) {
    status.trayTip += c == '\n' ? std::string(" | ") : std::string(1, c);
  }
  status.balloons = app.tray.balloons;
  status.hookInstalls = app.hook.thread.installs.load();
  status.hookReinstalls = app.hook.thread.reinstalls.load();
  for (std::size_t i = 0; i < kVerdictCount; ++i) status.verdicts[i] = state.verdicts[i].load();
  status.everyWindowRule = EveryWindowRuleNow(app);
  status.rawMessages = app.watch.rawMessages;
  status.rawWheelEvents = app.watch.rawWheelEvents;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user) != 0) {
    const auto ticks = [](const FILETIME& t) {
      return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    status.mainThreadCpuMs = static_cast<double>(ticks(kernel) + ticks(user)) / 10'000.0;
  }
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  if (frequency.QuadPart > 0) {
    status.rawHandlingMs =
        static_cast<double>(app.watch.rawTicks) * 1000.0 / static_cast<double>(frequency.QuadPart);
  }
  return status;
}

// Sends `text` to the window of the instance that asked, as WM_COPYDATA marked `id`.
void SendText(const App& app, HWND asker, std::uintptr_t id, std::string text) {
  if (asker == nullptr || IsWindow(asker) == 0) return;
  COPYDATASTRUCT data{};
  data.dwData = id;
  data.cbData = static_cast<DWORD>(text.size());
  data.lpData = text.data();
  SendMessageTimeoutW(asker, WM_COPYDATA, reinterpret_cast<WPARAM>(app.window.handle),
                      reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, kStatusPatienceMs,
                      nullptr);
}

// With no settings file yet: the application-data one (else the one beside the program), made
// from the example beside the program, or as a one-line file when the copy fails. Its path.
std::wstring MakeSettingsFile(const SettingsPlaces& places) {
  const std::wstring path = !places.appDataPath.empty() ? places.appDataPath : places.programPath;
  const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring example = ProgramFolder() + kExampleSettingsFileName;
  if (FileExists(path) || CopyFileW(example.c_str(), path.c_str(), TRUE) != 0) return path;
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) {
    const char text[] = "# quorvel-host settings (every key: quorvel-host.example.toml)\n";
    DWORD written = 0;
    WriteFile(file.get(), text, static_cast<DWORD>(sizeof(text) - 1), &written, nullptr);
  }
  return path;
}

// Notepad by its full path (a bare name would be looked for in the current folder first), for
// a file whose type has no editor. False when it cannot be started.
bool OpenInNotepad(HWND owner, const std::wstring& path) {
  wchar_t system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const std::wstring notepad = std::wstring(system, length) + L"\\notepad.exe";
  const std::wstring quoted = L"\"" + path + L"\"";
  return reinterpret_cast<INT_PTR>(ShellExecuteW(owner, L"open", notepad.c_str(), quoted.c_str(),
                                                 nullptr, SW_SHOWNORMAL)) > 32;
}

// Opens the settings file in its editor; with none yet, makes one first.
void OpenSettings(App& app) {
  std::wstring path = SettingsFileInForce(app.settings.places);
  if (path.empty()) path = MakeSettingsFile(app.settings.places);
  SetLastError(ERROR_SUCCESS);
  const auto opened = reinterpret_cast<INT_PTR>(
      ShellExecuteW(app.window.handle, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (opened > 32) return;
  const bool noEditor = opened == SE_ERR_NOASSOC || GetLastError() == ERROR_NO_ASSOCIATION;
  if (noEditor && OpenInNotepad(app.window.handle, path)) return;
  Report(app.reporter, "quorvel-host: cannot open " + Narrow(path), ReportKind::kError, true);
}

// --- The settings window and the menu's changes ---------------------------------------------

// The file a change is written to: the one in force, else a new one where the host looks first.
std::wstring FileForChanges(const SettingsPlaces& places) {
  std::wstring path = SettingsFileInForce(places);
  if (path.empty()) path = !places.appDataPath.empty() ? places.appDataPath : places.programPath;
  return path;
}

// A settings file's bytes as a reader of settings reads them.
FileBytes SettingsFileBytes(const std::wstring& path) {
  return ReadFileBytes(std::filesystem::path(path), kMaxSettingsFileBytes + 1);
}

// What a change starts from: the file's settings, or the defaults when there is no file yet,
// and in `bytes` what the file held (none: no file). Nothing when the file is invalid: a file
// with a mistake is never overwritten. The mistake is reported, or left in `why` when given.
std::optional<Settings> SettingsToChange(App& app, const std::wstring& path, bool running,
                                         std::optional<std::string>* bytes = nullptr,
                                         std::string* why = nullptr) {
  const FileBytes read = SettingsFileBytes(path);
  if (bytes != nullptr) bytes->reset();
  if (read.outcome == FileBytes::Outcome::kMissing) return Settings{};
  const SettingsResult result =
      SettingsFromFileBytes(read, ReportedName(app.settings.places, path));
  if (result.settings) {
    if (bytes != nullptr) *bytes = read.bytes;
    return result.settings;
  }
  const std::string mistake = result.error ? result.error->Describe() : "unknown error";
  const std::string text = "the settings file has a mistake, so it is not changed: " + mistake +
                           " (mend it in a text editor first)";
  if (why != nullptr) {
    *why = text;
  } else {
    Report(app.reporter, "quorvel-host: " + text, ReportKind::kError, running);
  }
  return std::nullopt;
}

// The settings window's Apply: the file written only while it is the one the window read (or
// last wrote). One changed behind it is left as it is, and its settings (or its mistake) go back
// to the window, which then counts it as read.
WindowWrite WriteWindowSettings(void* context, const Settings& settings, Settings& fresh,
                                std::string& error) {
  App& app = *static_cast<App*>(context);
  const FileBytes now = SettingsFileBytes(app.windowFile);
  const bool missing = now.outcome == FileBytes::Outcome::kMissing;
  const bool same = missing ? !app.windowFileBytes.has_value()
                            : now.outcome == FileBytes::Outcome::kRead && app.windowFileBytes &&
                                  now.bytes == *app.windowFileBytes;
  if (!same) {
    const SettingsResult result =
        missing ? SettingsResult{Settings{}, std::nullopt, {}}
                : SettingsFromFileBytes(now, ReportedName(app.settings.places, app.windowFile));
    if (!result.settings) {
      error = result.error ? result.error->Describe() : "unknown error";
      return WindowWrite::kInvalidElsewhere;
    }
    fresh = *result.settings;
    if (missing) {
      app.windowFileBytes.reset();
    } else {
      app.windowFileBytes = now.bytes;
    }
    return WindowWrite::kChangedElsewhere;
  }
  if (!WriteSettingsFile(app.windowFile, settings, error)) return WindowWrite::kFailed;
  const FileBytes written = SettingsFileBytes(app.windowFile);
  if (written.outcome == FileBytes::Outcome::kRead) {
    app.windowFileBytes = written.bytes;
  } else {
    app.windowFileBytes = std::string();  // unreadable now: the next Apply finds it changed
  }
  return WindowWrite::kWritten;
}

// A written file is in force at once, as after --reload.
void ApplyWrittenFile(void* context) {
  App& app = *static_cast<App*>(context);
  MarkSettingsRead(app.settings.watch, app.settings.places);
  ReadSettingsAgain(app, true);
}

// The settings window of the running host; why it did not open when it did not (reported as
// well), else empty.
std::string OpenSettingsWindowOfHost(App& app) {
  const std::wstring path = FileForChanges(app.settings.places);
  if (SettingsWindow() != nullptr) {
    // The open one comes to the front, on the file it was opened on.
    OpenSettingsWindow(Settings{}, app.windowFile, SettingsWindowLinks{});
    return {};
  }
  std::string why;
  const std::optional<Settings> settings =
      SettingsToChange(app, path, true, &app.windowFileBytes, &why);
  if (!settings) {
    Report(app.reporter, "quorvel-host: " + why, ReportKind::kError, true);
    return why;
  }
  app.windowFile = path;
  const SettingsWindowLinks links{WriteWindowSettings, ApplyWrittenFile, nullptr, &app};
  if (OpenSettingsWindow(*settings, path, links) == nullptr) {
    Report(app.reporter, "quorvel-host: cannot open the settings window", ReportKind::kError, true);
  }
  return {};
}

// After one of the menu's changes of the file in force ("Don't smooth <program>", Start with
// Windows): the file is in force at once, or the reason it was not written is reported.
void AfterMenuChange(App& app, bool written, const std::string& error) {
  if (written) {
    ApplyWrittenFile(&app);
  } else {
    Report(app.reporter, "quorvel-host: " + error, ReportKind::kError, true);
  }
}

// The program of the last window the hook smoothed a wheel event for, for "Don't smooth" (not
// the foreground window's: clicking the icon brings the taskbar to the front). Empty when there
// is none, when it can no longer be read (the window is gone), when it is this one, or when it
// is excluded already.
std::wstring LastSmoothedProgram(const App& app) {
  const HWND window = app.hook.state->lastSmoothed.load();
  DWORD processId = 0;
  if (window == nullptr || GetWindowThreadProcessId(window, &processId) == 0 ||
      processId == GetCurrentProcessId()) {
    return {};
  }
  const std::wstring program = ProgramOfWindow(window);
  const std::string name = Narrow(program);
  for (const std::string& excluded : app.settings.inForce.excludedPrograms) {
    if (SameProgramName(excluded, name)) return {};
  }
  return program;
}

void ShowAbout(const App& app) {
  const std::wstring file = SettingsFileInForce(app.settings.places);
  std::wstring text = Widen(VersionText());
  text += L"Smooth scrolling for every window on the desktop.\n\nSettings: ";
  text += file.empty() ? L"the defaults (Settings... saves them to " +
                             FileForChanges(app.settings.places) + L")"
                       : file;
  text += L"\nProgram: " + ProgramPath();
  MessageBoxW(app.window.handle, text.c_str(), L"About Quorvel", MB_OK | MB_ICONINFORMATION);
}

void OnTrayChoice(App& app, TrayChoice choice, const TrayMenuState& menu) {
  switch (choice) {
    case TrayChoice::kSettings:
      OpenSettingsWindowOfHost(app);
      break;
    case TrayChoice::kTogglePause:  // what the menu's label said: Pause or Resume
      SetPaused(app, !menu.paused);
      break;
    case TrayChoice::kDontSmooth: {
      std::string error;
      const bool written =
          AddExcludedProgram(FileForChanges(app.settings.places), Narrow(menu.lastProgram), error);
      AfterMenuChange(app, written, error);
      break;
    }
    case TrayChoice::kToggleStartWithWindows: {
      std::string error;
      const bool written = ChangeSettingsFile(
          FileForChanges(app.settings.places),
          [](Settings& settings) {
            settings.startWithWindows = !settings.startWithWindows;
            return true;
          },
          error);
      AfterMenuChange(app, written, error);
      break;
    }
    case TrayChoice::kEditFile:
      OpenSettings(app);
      break;
    case TrayChoice::kAbout:
      ShowAbout(app);
      break;
    case TrayChoice::kExit:
      PostQuitMessage(kExitOk);
      break;
    case TrayChoice::kNothing:
      break;
  }
}

void OnTray(App& app, UINT event) {
  const bool paused = app.hook.state->paused.load();
  switch (event) {
    case WM_LBUTTONDBLCLK:
      SetPaused(app, !paused);
      return;
    // A right-click (the shell also sends WM_RBUTTONUP for it, which would open the menu a
    // second time) or the keyboard. A single left click does nothing: it may be the first half
    // of a double-click.
    case WM_CONTEXTMENU:
    case NIN_KEYSELECT: {
      TrayMenuState menu;
      menu.paused = paused;
      menu.startsWithWindows = app.settings.inForce.startWithWindows;
      menu.lastProgram = LastSmoothedProgram(app);
      OnTrayChoice(app, ShowTrayMenu(app.tray, menu), menu);
      return;
    }
    default:
      return;
  }
}

// --- Commands from a second start (hand_over_win32.cpp sends them) ----------------------------

void OnCommand(App& app, HostCommand command, WPARAM wParam) {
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
      MarkSettingsRead(app.settings.watch, app.settings.places);
      ReadSettingsAgain(app, true);
      break;
    case HostCommand::kStatus:
      SendText(app, reinterpret_cast<HWND>(wParam), kStatusCopyDataId,
               StatusText(CurrentStatus(app)));
      break;
    case HostCommand::kCommandLine:
      SendText(app, reinterpret_cast<HWND>(wParam), kCommandLineCopyDataId,
               Narrow(OwnCommandLine(app)));
      break;
    case HostCommand::kDropHook:
      DropHookQuietly(app.hook.thread);
      break;
    case HostCommand::kConfigure: {
      // The start that asked says why the window did not open, in its own console or box.
      const std::string why = OpenSettingsWindowOfHost(app);
      SendText(app, reinterpret_cast<HWND>(wParam), kConfigureCopyDataId, why);
      break;
    }
  }
}

// --- Commands of their own ------------------------------------------------------------------

// --start-with-windows on|off: start_with_windows in the settings file the host would read (a
// new one where it looks first when there is none and the switch goes on), written as the
// settings window writes it, and the Run entry to match. A file with a mistake is never
// overwritten. A running host that reads the file takes the change up as it takes any edit.
int RunStartWithWindows(App& app) {
  const bool on = *app.options.startWithWindows;
  SettingsPlaces& places = app.settings.places;
  places = FindSettingsPlaces(app.options.configPath);
  if (!places.explicitPath.empty() && !FileExists(places.explicitPath)) {
    return Fail(app, "the settings file " + places.explicitAsGiven + " does not exist",
                kExitInvalidSettings);
  }
  const std::wstring path = FileForChanges(places);
  std::optional<Settings> settings = SettingsToChange(app, path, false);
  if (!settings) return kExitInvalidSettings;
  std::string error;
  if (settings->startWithWindows != on) {
    settings->startWithWindows = on;
    if (!WriteSettingsFile(path, *settings, error)) return Fail(app, error, kExitFailure);
  }
  if (!SetStartWithWindows(on, RunCommand(app), error)) return Fail(app, error, kExitFailure);
  return kExitOk;
}

// --- The end ----------------------------------------------------------------------------------

// Unhooks, stops the engine and releases the library; safe to call twice (the session's end
// does it inside the window procedure, the message loop's end after it).
void End(App& app) {
  if (app.ended) return;
  app.ended = true;
  gMainWindow.store(nullptr);  // the console handler no longer posts to the window
  EndSettingsWatch(app.window);
  EndSettingsRead(app.settings.reader);
  EndWatch(app.watch, app.window.handle);
  EndTray(app);
  StopHookThread(app.hook.thread);
  StopEngine(app.engine);
  FreeHookSettings(app.hook, app.window);
  ReleaseQuorvel(app.engine.api);
}

// --- The window -------------------------------------------------------------------------------

// The messages whose numbers are known only at run time or form a range: Explorer's restart
// and the commands of a second start.
LRESULT HandleOtherMessage(App& app, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const UINT taskbarCreated = app.window.taskbarCreated;
  if (message == taskbarCreated && taskbarCreated != 0 && !app.ended) {
    AddTray(app.tray, window, app.hook.state->paused.load());
    return 0;
  }
  if (message > kHostCommandMessageBase &&
      message <= kHostCommandMessageBase + static_cast<UINT>(kLastHostCommand)) {
    if (!app.ended) {
      OnCommand(app, static_cast<HostCommand>(message - kHostCommandMessageBase), wParam);
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT HandleMessage(App& app, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kWatchTimer && !app.ended) {
        OnSettingsRead(app);
        if (PollSettings(app.settings.watch, app.settings.places) == WatchStep::kChanged) {
          ReadSettingsAgain(app, false);
        }
      }
      if (wParam == kHookWatchTimer && !app.ended) {
        const bool takenAhead = app.watch.judge.wheelTakenAhead;
        OnHookWatchTimer(app.watch, app.window.handle, app.hook.thread, *app.hook.state,
                         app.reporter);
        if (app.watch.judge.wheelTakenAhead != takenAhead) RefreshTray(app);
      }
      return 0;
    case kSettingsReadMessage:
      if (!app.ended) OnSettingsRead(app);
      return 0;
    case WM_INPUT:
      if (!app.ended) OnRawInput(app.watch, app.window.handle, lParam);
      return DefWindowProcW(window, message, wParam, lParam);  // frees the input's data
    case kHookReinstalledMessage:
      if (!app.ended) {
        OnHookReinstalled(app.watch, app.hook.thread, app.reporter, app.tray, wParam, lParam);
      }
      return 0;
    case WM_POWERBROADCAST:
      if ((wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND) && !app.ended) {
        ReinstallAfterSessionChange(app.watch, app.hook.thread, ReinstallReason::kResumed);
      }
      return TRUE;
    case WM_WTSSESSION_CHANGE:
      if (!app.ended) {
        ReadSystemFacts(app);
        if (wParam == WTS_SESSION_UNLOCK || wParam == WTS_CONSOLE_CONNECT ||
            wParam == WTS_REMOTE_CONNECT) {
          ReinstallAfterSessionChange(app.watch, app.hook.thread, ReinstallReason::kUnlocked);
        }
      }
      return 0;
    case WM_SETTINGCHANGE:
      if (!app.ended) ReadSystemFacts(app);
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
      return HandleOtherMessage(app, window, message, wParam, lParam);
  }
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

// Run elevated, the host would otherwise never hear Explorer's restart nor the commands of a
// second start run normally.
void LetLowerLevelsReach(const HostWindow& window) {
  if (window.taskbarCreated != 0) {
    ChangeWindowMessageFilterEx(window.handle, window.taskbarCreated, MSGFLT_ALLOW, nullptr);
  }
  for (UINT command = static_cast<UINT>(HostCommand::kQuit);
       command <= static_cast<UINT>(kLastHostCommand); ++command) {
    ChangeWindowMessageFilterEx(window.handle, kHostCommandMessageBase + command, MSGFLT_ALLOW,
                                nullptr);
  }
}

// The window, and the messages it takes from lower integrity levels. False when it cannot be
// made.
bool StartWindow(HostWindow& window) {
  window.handle = CreateHostWindow();
  if (window.handle == nullptr) return false;
  window.taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  LetLowerLevelsReach(window);
  return true;
}

void EndWindow(HostWindow& window) {
  DestroyWindow(window.handle);
  window.handle = nullptr;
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

// From here on Ctrl+C and the console's closing end the host through its window.
void ListenToConsole(App& app) {
  gMainWindow.store(app.window.handle);
  if (app.reporter.attachedToConsole) SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (SettingsWindowMessage(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// --- Starting ---------------------------------------------------------------------------------

// The first instance: everything from the settings to the clean end.
int RunInstance(App& app) {
  if (!StartSettings(app)) return kExitInvalidSettings;
  std::string error;
  if (!LoadQuorvel(app.engine.api, error)) return Fail(app, error, kExitFailure);
  PrepareHook(app.hook, app.engine, app.settings.inForce);

  gApp = &app;
  if (!StartWindow(app.window)) {
    DeleteHookSettings(app.hook);
    ReleaseQuorvel(app.engine.api);
    return Fail(app, "cannot create the host window", kExitFailure);
  }
  StartEngine(app.engine, app.settings.inForce);
  ApplyStartWithWindows(app, false);
  if (!app.settings.appliedPath.empty()) ReportApplied(app, app.settings.appliedPath, false);
  if (!StartHookThread(app.hook.thread, *app.hook.state, app.window.handle, error)) {
    End(app);
    return Fail(app, error, kExitFailure);
  }
  StartTray(app);
  ReadSystemFacts(app);
  StartWatch(app.watch, app.window.handle);
  ListenToConsole(app);
  StartSettingsWatch(app.window);
  AnnounceHookReady(app.hook.thread);

  RunMessageLoop();
  End(app);
  EndWindow(app.window);
  gApp = nullptr;
  return kExitOk;
}

// Ends the whole process when the controlling thread ends inside RunHost (a crash the runtime
// turned into the end of that thread alone): the single-instance mutex goes with the process, so
// a new start works, and no half of a host lives on without its window. RunHost's own end, of
// whatever kind, disarms it first.
HANDLE gGuardDisarmed = nullptr;

DWORD WINAPI GuardControllingThread(LPVOID controllingThread) noexcept {
  const HANDLE waits[] = {static_cast<HANDLE>(controllingThread), gGuardDisarmed};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
    TerminateProcess(GetCurrentProcess(), kExitFailure);
  }
  CloseHandle(static_cast<HANDLE>(controllingThread));
  return 0;
}

void StartControllingThreadGuard() {
  HANDLE controllingThread = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                      &controllingThread, SYNCHRONIZE, FALSE, 0) == 0) {
    return;
  }
  if (gGuardDisarmed == nullptr) gGuardDisarmed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(gGuardDisarmed);
  const HANDLE guard = gGuardDisarmed != nullptr ? CreateThread(nullptr, 0, GuardControllingThread,
                                                                controllingThread, 0, nullptr)
                                                 : nullptr;
  if (guard == nullptr) {
    CloseHandle(controllingThread);
    return;
  }
  CloseHandle(guard);
}

// --configure with no host running: the window on the file the host would use; Apply only
// writes it. Ends when the window closes.
void EndConfigureLoop(void*) {
  PostQuitMessage(kExitOk);
}

int RunConfigureAlone(App& app) {
  app.settings.places = FindSettingsPlaces(app.options.configPath);
  const std::wstring path = !app.settings.places.explicitPath.empty()
                                ? app.settings.places.explicitPath
                                : FileForChanges(app.settings.places);
  const std::optional<Settings> settings = SettingsToChange(app, path, false, &app.windowFileBytes);
  if (!settings) return kExitInvalidSettings;
  app.windowFile = path;
  const SettingsWindowLinks links{WriteWindowSettings, nullptr, EndConfigureLoop, &app};
  if (OpenSettingsWindow(*settings, path, links) == nullptr) {
    return Fail(app, "cannot open the settings window", kExitFailure);
  }
  RunMessageLoop();
  return kExitOk;
}

// A start with valid options that neither asks for help nor the version: hands a command over,
// refuses a second plain start, or runs the first instance.
int RunOrHandOver(App& app, const SingleInstance& instance) {
  if (app.options.command != Command::kNone) {
    if (instance.another) return HandOver(app.reporter, app.options.command);
    if (app.options.command == Command::kConfigure) return RunConfigureAlone(app);
    return Fail(app, "quorvel-host is not running", kExitFailure);
  }
  if (instance.another) return Fail(app, "quorvel-host is already running", kExitAlreadyRunning);
  StartControllingThreadGuard();
  if (!instance.mutex) {
    return Fail(app, "cannot create the single-instance mutex", kExitFailure);
  }
  gEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return RunInstance(app);
}

// A report of text that ends with a line end, without it.
void ReportText(App& app, std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  Report(app.reporter, text, ReportKind::kInfo);
}

int RunParsed(App& app, const OptionsResult& parsed, SingleInstance& instance) {
  if (!parsed.options) {
    Report(app.reporter, parsed.error, ReportKind::kError);
    return parsed.status;
  }
  if (parsed.options->help) {
    const SettingsPlaces places = FindSettingsPlaces("");
    ReportText(app, HelpText(HelpFolders{Narrow(places.appDataPath), Narrow(places.programPath)}));
    return kExitOk;
  }
  if (parsed.options->version) {
    ReportText(app, VersionText());
    return kExitOk;
  }
  app.options = *parsed.options;
  if (app.options.uninstall) return RunUninstall(app.reporter, app.options);
  if (app.options.startWithWindows) return RunStartWithWindows(app);
  if (app.options.command == Command::kStartAfterUpgrade) return StartAfterUpgrade(app.reporter);
  if (app.options.command != Command::kNone) {
    instance.another = AnotherInstanceRuns();
    return RunOrHandOver(app, instance);
  }
  // A start with a settings file of its own has it checked first, whether or not another
  // instance runs.
  if (!app.options.configPath.empty() && !StartSettings(app)) return kExitInvalidSettings;
  StartSingleInstance(instance);
  return RunOrHandOver(app, instance);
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
  const auto given = [&](const char* option) {
    return std::find(utf8.begin(), utf8.end(), option) != utf8.end();
  };
  const bool quiet = parsed.options ? parsed.options->quiet : given("--quiet");
  const bool silent = parsed.options ? parsed.options->silent : given("--silent");
  // Silent: no message box, and neither a console nor a stream to write to.
  if (silent) {
    app.reporter.quiet = true;
  } else {
    InitReporter(app.reporter, quiet);
  }
  SingleInstance instance;
  const int status = RunParsed(app, parsed, instance);
  CloseReporter(app.reporter);
  EndSingleInstance(instance);
  if (SUCCEEDED(com)) CoUninitialize();
  if (gGuardDisarmed != nullptr) SetEvent(gGuardDisarmed);
  if (gEnded != nullptr) SetEvent(gEnded);
  return status;
}

}  // namespace quorvel::host
