#include "host/hand_over_win32.h"

#include "host/config_win32.h"
#include "host/handle_win32.h"
#include "host/strings_win32.h"

#include <shellapi.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::host {

namespace {

// How long a command waits for the running instance's window to appear (it may be starting).
constexpr DWORD kFindWindowPatienceMs = 5000;

// The host command a second start's option stands for, and the option's name.
struct HandedCommand {
  HostCommand command;
  const char* name;
};

HandedCommand HandedCommandFor(Command command) {
  switch (command) {
    case Command::kPause:
      return {HostCommand::kPause, "--pause"};
    case Command::kResume:
      return {HostCommand::kResume, "--resume"};
    case Command::kReload:
      return {HostCommand::kReload, "--reload"};
    case Command::kStatus:
      return {HostCommand::kStatus, "--status"};
    case Command::kDropHook:
      return {HostCommand::kDropHook, "--drop-hook"};
    case Command::kConfigure:
      return {HostCommand::kConfigure, "--configure"};
    default:
      return {HostCommand::kQuit, "--quit"};
  }
}

// The running instance's window, waited for while it may still be starting; null when none
// appears.
HWND FindRunningWindow(DWORD patienceMs) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    const HWND window = FindWindowW(kHostWindowClass, nullptr);
    if (window != nullptr) return window;
    if (GetTickCount64() - start >= patienceMs) return nullptr;
    Sleep(100);
  }
}

// The answer of a running instance to --status (or another question it answers in text),
// received by a message-only window.
struct TextAnswer {
  std::uintptr_t id = 0;  // the answer's WM_COPYDATA mark
  std::string text;
  bool received = false;
};

LRESULT CALLBACK AnswerWindowProc(HWND window, UINT message, WPARAM wParam,
                                  LPARAM lParam) noexcept {
  if (message == WM_COPYDATA) {
    auto* answer = reinterpret_cast<TextAnswer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (answer != nullptr && data != nullptr && data->dwData == answer->id) {
      try {
        answer->text.assign(static_cast<const char*>(data->lpData), data->cbData);
        answer->received = true;
      } catch (...) {
        return FALSE;
      }
      return TRUE;
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Asks the running instance's window `host` a question that it answers in text, sent back to a
// window of ours (as WM_COPYDATA marked `id`) while the question is still being answered.
// Nothing when it did not answer within `patienceMs` (a host of an earlier version does not
// know every question); `taken` tells whether it took the question all the same.
std::optional<std::string> AskRunningHost(HWND host, HostCommand question, std::uintptr_t id,
                                          UINT patienceMs = kStatusPatienceMs,
                                          bool* taken = nullptr) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = AnswerWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"QuorvelHostStatusAnswer";
  RegisterClassExW(&windowClass);
  const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return std::nullopt;
  TextAnswer answer;
  answer.id = id;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&answer));
  ChangeWindowMessageFilterEx(window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  const bool took = SendHostCommand(host, question, reinterpret_cast<WPARAM>(window), patienceMs);
  DestroyWindow(window);
  if (taken != nullptr) *taken = took;
  if (!took || !answer.received) return std::nullopt;
  return answer.text;
}

// --status: the running instance's own report.
int AskStatus(Reporter& reporter) {
  const HWND host = FindRunningWindow(kStatusPatienceMs);
  std::optional<std::string> text;
  if (host != nullptr) text = AskRunningHost(host, HostCommand::kStatus, kStatusCopyDataId);
  if (!text) {
    return ReportFailure(reporter, "a quorvel-host is running but did not answer within 2 seconds",
                         kExitAlreadyRunning);
  }
  if (!text->empty() && text->back() == '\n') text->pop_back();
  Report(reporter, *text, ReportKind::kInfo);
  return kExitOk;
}

// The full path of a process's program; empty when it cannot be told.
std::wstring ProgramOfProcess(HANDLE process) {
  std::wstring path(32768, L'\0');
  auto length = static_cast<DWORD>(path.size());
  const bool known = QueryFullProcessImageNameW(process, 0, path.data(), &length) != 0;
  path.resize(known ? length : 0);
  return path;
}

// --stop-for-upgrade: notes how the running instance was started, then stops it and waits for
// the end of its process. A host that does not say how (an earlier version) is noted by its
// program alone, unless a note is there already (of an interrupted upgrade that asked it in
// time). 1 when none runs, 3 when it did not end (the note then goes again).
int StopForUpgrade(Reporter& reporter) {
  const HWND window = FindRunningWindow(kFindWindowPatienceMs);
  DWORD processId = 0;
  if (window != nullptr) GetWindowThreadProcessId(window, &processId);
  const UniqueHandle process(
      processId != 0
          ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId)
          : nullptr);
  if (!process) return ReportFailure(reporter, "no running quorvel-host to stop", kExitFailure);
  std::wstring command;
  if (const std::optional<std::string> answer =
          AskRunningHost(window, HostCommand::kCommandLine, kCommandLineCopyDataId)) {
    command = Widen(*answer);
  } else if (!RestartAfterUpgrade()) {
    if (const std::wstring program = ProgramOfProcess(process.get()); !program.empty()) {
      command = L"\"" + program + L"\"";
    }
  }
  std::string error;
  if (!command.empty() && !SetRestartAfterUpgrade(command, error)) {
    return ReportFailure(reporter, error, kExitFailure);
  }
  // Its end tells, not its answer: it may be ending already.
  SendHostCommand(window, HostCommand::kQuit, 0, kCommandPatienceMs);
  if (WaitForSingleObject(process.get(), kCommandPatienceMs) != WAIT_OBJECT_0) {
    SetRestartAfterUpgrade(L"", error);
    return ReportFailure(reporter, "the running quorvel-host did not end when asked",
                         kExitAlreadyRunning);
  }
  return kExitOk;
}

// Starts a command line with neither this process's console nor its standard handles (an
// installer's output stays its own), in the folder of its program.
bool StartDetached(const std::wstring& commandLine, std::string& error) {
  std::wstring folder;
  int count = 0;
  if (LPWSTR* words = CommandLineToArgvW(commandLine.c_str(), &count); words != nullptr) {
    if (count > 0) {
      const std::wstring program = words[0];
      folder = program.substr(0, program.size() - BaseName(program).size());
    }
    LocalFree(words);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // and no handles
  PROCESS_INFORMATION process{};
  std::wstring line = commandLine;
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &startup, &process) == 0) {
    error =
        "cannot start " + Narrow(commandLine) + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

bool SendHostCommand(HWND window, HostCommand command, WPARAM wParam, UINT patienceMs) {
  DWORD_PTR answer = 0;
  return SendMessageTimeoutW(window, kHostCommandMessageBase + static_cast<UINT>(command), wParam,
                             0, SMTO_ABORTIFHUNG, patienceMs, &answer) != 0;
}

int StartAfterUpgrade(Reporter& reporter) {
  const std::optional<std::wstring> command = RestartAfterUpgrade();
  if (!command)
    return ReportFailure(reporter, "no quorvel-host was stopped for an upgrade", kExitFailure);
  std::string error;
  if (!StartDetached(*command, error)) return ReportFailure(reporter, error, kExitFailure);
  SetRestartAfterUpgrade(L"", error);
  return kExitOk;
}

int HandOver(Reporter& reporter, Command command) {
  if (command == Command::kStatus) return AskStatus(reporter);
  if (command == Command::kStopForUpgrade) return StopForUpgrade(reporter);
  const HandedCommand handed = HandedCommandFor(command);
  const HWND window = FindRunningWindow(kFindWindowPatienceMs);
  if (window == nullptr) {
    return ReportFailure(reporter,
                         std::string("no running quorvel-host to hand ") + handed.name + " to",
                         kExitFailure);
  }
  // The window it opens may come to the front; why it does not open is told here.
  if (command == Command::kConfigure) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    AllowSetForegroundWindow(processId);
    bool taken = false;
    const std::optional<std::string> why = AskRunningHost(
        window, HostCommand::kConfigure, kConfigureCopyDataId, kCommandPatienceMs, &taken);
    if (why && !why->empty()) return ReportFailure(reporter, *why, kExitInvalidSettings);
    if (taken) return kExitOk;
    return ReportFailure(reporter, "the running quorvel-host did not take --configure",
                         kExitFailure);
  }
  // Sent, not posted: once it returns the running instance has acted on the command.
  if (SendHostCommand(window, handed.command, 0, kCommandPatienceMs)) {
    if (command == Command::kPause) {
      Report(reporter, "quorvel-host: paused; every wheel event passes through", ReportKind::kInfo);
    } else if (command == Command::kResume) {
      Report(reporter, "quorvel-host: smoothing again", ReportKind::kInfo);
    }
    return kExitOk;
  }
  return ReportFailure(
      reporter, std::string("the running quorvel-host did not take ") + handed.name, kExitFailure);
}

}  // namespace quorvel::host
