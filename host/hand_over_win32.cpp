#include "host/hand_over_win32.h"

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

// The answer of a running instance to --status, received by a message-only window.
struct StatusAnswer {
  std::string text;
  bool received = false;
};

LRESULT CALLBACK AnswerWindowProc(HWND window, UINT message, WPARAM wParam,
                                  LPARAM lParam) noexcept {
  if (message == WM_COPYDATA) {
    auto* answer = reinterpret_cast<StatusAnswer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (answer != nullptr && data != nullptr && data->dwData == kStatusCopyDataId) {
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

// --status: asks the running instance's window, which sends its text back to a window of ours
// while the question is still being answered.
int AskStatus(Reporter& reporter) {
  const HWND host = FindRunningWindow(kStatusPatienceMs);
  const auto noAnswer = [&reporter] {
    return ReportFailure(reporter, "a quorvel-host is running but did not answer within 2 seconds",
                         kExitAlreadyRunning);
  };
  if (host == nullptr) return noAnswer();
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = AnswerWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"QuorvelHostStatusAnswer";
  RegisterClassExW(&windowClass);
  const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    return ReportFailure(reporter, "cannot create a window for the answer", kExitFailure);
  }
  StatusAnswer answer;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&answer));
  ChangeWindowMessageFilterEx(window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  const bool taken = SendHostCommand(host, HostCommand::kStatus, reinterpret_cast<WPARAM>(window),
                                     kStatusPatienceMs);
  DestroyWindow(window);
  if (!taken || !answer.received) return noAnswer();
  if (!answer.text.empty() && answer.text.back() == '\n') answer.text.pop_back();
  Report(reporter, answer.text, ReportKind::kInfo);
  return kExitOk;
}

}  // namespace

bool SendHostCommand(HWND window, HostCommand command, WPARAM wParam, UINT patienceMs) {
  DWORD_PTR answer = 0;
  return SendMessageTimeoutW(window, kHostCommandMessageBase + static_cast<UINT>(command), wParam,
                             0, SMTO_ABORTIFHUNG, patienceMs, &answer) != 0;
}

int HandOver(Reporter& reporter, Command command) {
  if (command == Command::kStatus) return AskStatus(reporter);
  const HandedCommand handed = HandedCommandFor(command);
  const HWND window = FindRunningWindow(kFindWindowPatienceMs);
  if (window == nullptr) {
    return ReportFailure(reporter,
                         std::string("no running quorvel-host to hand ") + handed.name + " to",
                         kExitFailure);
  }
  // The window it opens may come to the front.
  if (command == Command::kConfigure) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    AllowSetForegroundWindow(processId);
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
