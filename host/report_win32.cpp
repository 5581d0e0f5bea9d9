/*
 * Picks the places a report can go once, at start, and then sends each report to the first that
 * fits. InitReporter must run first: it fills the handles that ReportLine and Report test in turn.
 * Report tries redirected output (for kInfo), the stream or console, the balloon and last a
 * message box. CloseReporter clears the handles at the end.
 */
#include "host/report_win32.h"

#include "host/strings_win32.h"

#include <string>

namespace quorvel::host {

namespace {

// GetStdHandle gives null when the process has no such handle and INVALID_HANDLE_VALUE when it
// fails; a stale handle value shows up as an unknown file type.
bool Usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void WriteAll(HANDLE handle, std::string_view bytes) {
  // WriteFile may take only part of the bytes, so the rest is offered again. A failure or a write
  // of 0 bytes ends the loop, which could otherwise spin for ever.
  while (!bytes.empty()) {
    DWORD written = 0;
    if (WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) == 0 ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

}  // namespace

void InitReporter(Reporter& reporter, bool quiet) {
  reporter.quiet = quiet;
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (Usable(error)) {
    // An inherited console takes wide text; anything else (a file, a pipe) UTF-8 bytes.
    if (GetFileType(error) == FILE_TYPE_CHAR) {
      // Character devices that are no console, such as NUL, land here too; WriteConsoleW fails on
      // them and ReportLine falls back to bytes.
      reporter.console = error;
    } else {
      reporter.stream = error;
    }
  }
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (Usable(output) && GetFileType(output) != FILE_TYPE_CHAR) reporter.output = output;
  // Attached, the host also hears Ctrl+C and the closing of that console.
  reporter.attachedToConsole = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
  // The parent's console is opened only when standard error gave no place to write. CONOUT$ names
  // the console's screen buffer even when standard output is redirected.
  if (reporter.stream == nullptr && reporter.console == nullptr && reporter.attachedToConsole) {
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
      reporter.console = console;
      reporter.ownsConsole = true;
    }
  }
}

// True means that a place to write exists, not that the write succeeded: after a failed write
// Report still shows neither balloon nor box.
bool ReportLine(Reporter& reporter, std::string_view text) {
  if (reporter.stream != nullptr) {
    std::string line(text);
    line += '\n';
    WriteAll(reporter.stream, line);
    return true;
  }
  if (reporter.console != nullptr) {
    const std::wstring line = Widen(text) + L"\r\n";
    DWORD written = 0;
    if (WriteConsoleW(reporter.console, line.data(), static_cast<DWORD>(line.size()), &written,
                      nullptr) == 0) {
      WriteAll(reporter.console, Narrow(line));  // a console that is a redirected file after all
    }
    return true;
  }
  return false;
}

int ReportFailure(Reporter& reporter, std::string_view why, int status) {
  Report(reporter, "quorvel-host: " + std::string(why), ReportKind::kError);
  return status;
}

void Report(Reporter& reporter, std::string_view text, ReportKind kind, bool whileRunning) {
  if (kind == ReportKind::kInfo && reporter.output != nullptr) {
    std::string line(text);
    line += '\n';
    WriteAll(reporter.output, line);
    return;
  }
  if (ReportLine(reporter, text)) return;
  const std::wstring wide = Widen(text);
  const bool haveBalloon = reporter.balloon != nullptr;
  // The balloon call stands last so that it runs only when a balloon is wanted. If it returns
  // false, the report goes on to the box test below.
  if ((reporter.quiet || whileRunning || kind == ReportKind::kNote) && haveBalloon &&
      reporter.balloon(reporter.balloonContext, wide, kind)) {
    return;
  }
  // MessageBoxW runs a message loop, so Report can be entered again while the box is up. A report
  // that finds boxShowing set and no other place is dropped.
  if (reporter.quiet || reporter.boxShowing || kind == ReportKind::kNote) return;
  reporter.boxShowing = true;
  // A command sent by a second start has been acted on: let that start end before the box.
  if (InSendMessage()) ReplyMessage(TRUE);
  MessageBoxW(
      nullptr, wide.c_str(), L"quorvel-host",
      MB_OK | MB_SETFOREGROUND | (kind == ReportKind::kError ? MB_ICONERROR : MB_ICONINFORMATION));
  reporter.boxShowing = false;
}

void CloseReporter(Reporter& reporter) {
  // An inherited standard handle is only forgotten, since it was not opened here.
  if (reporter.console != nullptr && reporter.ownsConsole) CloseHandle(reporter.console);
  reporter.console = nullptr;
  reporter.stream = nullptr;
  reporter.output = nullptr;
}

}  // namespace quorvel::host
