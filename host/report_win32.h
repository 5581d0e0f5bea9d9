// Where quorvel-host's reports go: to a standard error handle that a parent redirected (UTF-8
// lines), else to the console the host was started from, else to a message box; under --quiet
// never to a box (a balloon of the notification-area icon, when there is one, instead).
#pragma once

#include <windows.h>

#include <string_view>

namespace quorvel::host {

enum class ReportKind {
  kNote,  // e.g. settings applied: written to a stream or console, shown as a balloon, never a box
  kInfo,  // --help, --version, --status: to a redirected standard output first
  kError,
};

struct Reporter {
  bool quiet = false;
  HANDLE stream = nullptr;   // redirected standard error, or null
  HANDLE output = nullptr;   // redirected standard output (a file or a pipe), or null
  HANDLE console = nullptr;  // the parent's console output, or null
  bool ownsConsole = false;  // `console` was opened here (not an inherited standard handle)
  bool attachedToConsole = false;
  bool boxShowing = false;  // a message box is up (its loop runs our window procedure)
  // Shows a balloon; false when there is no notification-area icon.
  bool (*balloon)(void* context, std::wstring_view text, ReportKind kind) = nullptr;
  void* balloonContext = nullptr;
};

// Finds the standard error handle, else attaches to the parent's console.
void InitReporter(Reporter& reporter, bool quiet);

// One report (UTF-8, without a line end). Reports at start may show a box; `whileRunning`
// reports prefer the balloon and never stack a second box on one that is up.
void Report(Reporter& reporter, std::string_view text, ReportKind kind, bool whileRunning = false);

// A report for a stream or console only, never a box or a balloon; false when there is neither.
bool ReportLine(Reporter& reporter, std::string_view text);

// Reports "quorvel-host: " + `why` as an error, and gives back `status`, the exit status it
// ends the start with.
int ReportFailure(Reporter& reporter, std::string_view why, int status);

// Closes the console handle.
void CloseReporter(Reporter& reporter);

}  // namespace quorvel::host
