// Running quorvel-host.exe as a separate process: its standard error and output go to files the
// test reads while it runs, every wait is bounded, and a host left running is ended.
#pragma once

#include "host_support.h"

#include <string>
#include <string_view>

namespace quorvel::win32test {

// The whole contents of a file (empty when it cannot be read), opened so that a process still
// writing it is not disturbed.
std::string ReadWholeFile(const std::wstring& path);

// Writes a file so that a reader sees either the old contents or the new ones: the text goes to
// a file beside it, which then replaces it. False when that failed.
bool WriteWholeFile(const std::wstring& path, std::string_view text);

// How many lines of `text` start with `prefix`.
int CountLinesStartingWith(const std::string& text, std::string_view prefix);

// A path as UTF-8, for comparing with what a program reports.
std::string Utf8(const std::wstring& text);

// `text` in double quotes, for a command line.
std::wstring Quoted(const std::wstring& text);

// Makes every missing folder of `path`, which ends with a backslash; false when one cannot be
// made.
bool MakeFolders(const std::wstring& path);

// Ends every quorvel-host of this session: the processes owning its hidden window. Returns how
// many were ended.
int EndRunningHosts();

// One quorvel-host.exe process.
class HostProcess {
 public:
  HostProcess() = default;
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  // Ends the process if it still runs.
  ~HostProcess();

  // Starts `program` with `arguments` (a command-line tail, quoted where needed) in
  // `workingFolder`, its standard error written to `logPath` and its standard output to
  // `logPath` + ".out" (both replaced). False, with the reason in LastError(), when that failed.
  bool Start(const std::wstring& program, const std::wstring& arguments,
             const std::wstring& logPath, const std::wstring& workingFolder);

  // Waits until `event` is set or the process ended, at most `timeoutMs`. True when the event
  // was set while the process still ran.
  bool WaitForEvent(HANDLE event, DWORD timeoutMs) const;

  // Waits for the process to end, at most `timeoutMs`; true (with its exit status) when it did.
  bool WaitForExit(DWORD timeoutMs, DWORD& status) const;

  // Whether the process has not ended yet.
  bool Running() const;

  // Ends the process at once if it still runs, and waits for it to be gone.
  void Kill();

  // What the process wrote to its standard error, and to its standard output, so far.
  std::string ErrorOutput() const;
  std::string StandardOutput() const;

  // The reason the last Start failed.
  const std::string& LastError() const { return lastError_; }

 private:
  HANDLE process_ = nullptr;
  std::wstring logPath_;
  std::string lastError_;
};

}  // namespace quorvel::win32test
