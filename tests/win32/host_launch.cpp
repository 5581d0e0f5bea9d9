/*
 * Runs a program as a child process for tests, with helpers for files, folders and leftover hosts.
 * Start sends the child's output to files named after the log path, and the output getters read
 * those files afresh on each call, so they work during the run and after it. Waiting, checking and
 * killing all go by the process handle, which is null before a successful Start and after Kill.
 */
#include "host_launch.h"

#include "host/host_protocol.h"

#include <vector>

namespace quorvel::win32test {

std::string ReadWholeFile(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  // A successful read of zero bytes marks the end of the file as it stands now, so a file still
  // being written yields what has arrived so far.
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) != 0 && read > 0)
    text.append(buffer, read);
  CloseHandle(file);
  return text;
}

bool WriteWholeFile(const std::wstring& path, std::string_view text) {
  const std::wstring staging = path + L".new";
  const HANDLE file = CreateFileW(staging.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool complete =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
      written == text.size();
  // The staging file was opened without sharing, so it must be closed before it can be moved over
  // the target.
  CloseHandle(file);
  if (!complete) return false;
  return MoveFileExW(staging.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// Compares at each line start, then jumps past the next newline: "a\nab\nb" with prefix "a" gives
// 2. A newline at the very end starts no further line.
int CountLinesStartingWith(const std::string& text, std::string_view prefix) {
  int count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    if (text.compare(start, prefix.size(), prefix) == 0) ++count;
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return count;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call only measures. As the length is passed explicitly, no terminator is counted in
  // the size; a length of zero would make the call fail, hence the early return.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

namespace {

// The hidden windows of running hosts: top-level ones and message-only ones.
std::vector<HWND> HostWindows() {
  std::vector<HWND> windows;
  for (const HWND parent : {HWND{nullptr}, HWND_MESSAGE}) {
    // A null start finds the first match under this parent, and each later search continues behind
    // the window found last.
    HWND after = nullptr;
    while ((after = FindWindowExW(parent, after, host::kHostWindowClass, nullptr)) != nullptr)
      windows.push_back(after);
  }
  return windows;
}

// An inheritable handle to a file, for a child's standard handles.
HANDLE OpenForChild(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::wstring Quoted(const std::wstring& text) {
  return L"\"" + text + L"\"";
}

bool MakeFolders(const std::wstring& path) {
  // Searching from index 3 steps over a drive root: "C:\a\b\" makes "C:\a", then "C:\a\b". Text
  // after the last backslash is not made into a folder.
  for (std::size_t slash = path.find(L'\\', 3); slash != std::wstring::npos;
       slash = path.find(L'\\', slash + 1)) {
    const std::wstring part = path.substr(0, slash);
    if (CreateDirectoryW(part.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  return true;
}

int EndRunningHosts() {
  int ended = 0;
  for (const HWND window : HostWindows()) {
    // Stays 0 when the window is already gone, as happens with a second window of a process ended
    // earlier in this loop; such a window is skipped.
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == 0 || processId == GetCurrentProcessId()) continue;
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) continue;
    if (TerminateProcess(process, 1) != 0) {
      WaitForSingleObject(process, 10000);
      ++ended;
    }
    CloseHandle(process);
  }
  return ended;
}

HostProcess::~HostProcess() {
  Kill();
}

bool HostProcess::Start(const std::wstring& program, const std::wstring& arguments,
                        const std::wstring& logPath, const std::wstring& workingFolder) {
  Kill();
  lastError_.clear();
  logPath_ = logPath;
  const HANDLE input = OpenForChild(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE error = OpenForChild(logPath, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE output = OpenForChild(logPath + L".out", GENERIC_WRITE, CREATE_ALWAYS);
  bool started = false;
  if (input == INVALID_HANDLE_VALUE || error == INVALID_HANDLE_VALUE ||
      output == INVALID_HANDLE_VALUE) {
    lastError_ = "cannot open the standard handles' files, error " + std::to_string(GetLastError());
  } else {
    // CreateProcessW may write to the command line, so it is built in a string of its own. The
    // quotes keep a program path with spaces as one argument.
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION info{};
    // Detached: the host has no console of its own, and must not share the test's.
    started =
        CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       DETACHED_PROCESS, nullptr, workingFolder.c_str(), &startup, &info) != 0;
    if (started) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
    } else {
      lastError_ =
          "CreateProcessW of " + Utf8(program) + " failed, error " + std::to_string(GetLastError());
    }
  }
  // The child inherited its own copies, so these are closed whether or not it started.
  for (const HANDLE handle : {input, error, output})
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return started;
}

bool HostProcess::WaitForEvent(HANDLE event, DWORD timeoutMs) const {
  if (process_ == nullptr) return false;
  const HANDLE handles[] = {event, process_};
  // When both handles are signalled the lower index is reported, so a set event gives true even if
  // the process has ended as well.
  return WaitForMultipleObjects(2, handles, FALSE, timeoutMs) == WAIT_OBJECT_0;
}

bool HostProcess::WaitForExit(DWORD timeoutMs, DWORD& status) const {
  if (process_ == nullptr) return false;
  if (WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return false;
  return GetExitCodeProcess(process_, &status) != 0;
}

bool HostProcess::Running() const {
  return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

void HostProcess::Kill() {
  if (process_ == nullptr) return;
  // Termination completes asynchronously, so the wait gives the process up to ten seconds to be
  // gone before the handle is closed.
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
  }
  CloseHandle(process_);
  process_ = nullptr;
}

std::string HostProcess::ErrorOutput() const {
  return logPath_.empty() ? std::string() : ReadWholeFile(logPath_);
}

std::string HostProcess::StandardOutput() const {
  return logPath_.empty() ? std::string() : ReadWholeFile(logPath_ + L".out");
}

}  // namespace quorvel::win32test
