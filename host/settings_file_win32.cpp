#include "host/settings_file_win32.h"

#include "host/strings_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string_view>

namespace quorvel::host {
namespace {

// The system's words for an error, with its number: "Access is denied (error 5)".
std::string ErrorWords(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
  if (text != nullptr) LocalFree(text);
  while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' ||
                            words.back() == L' ' || words.back() == L'.')) {
    words.pop_back();
  }
  const std::string number = "error " + std::to_string(error);
  return words.empty() ? number : Narrow(words) + " (" + number + ")";
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// Where the folders that may need making begin: after a drive ("C:\"), a share
// ("\\server\share\") or the "\\?\" prefix of a long path.
std::size_t FirstFolderAt(const std::wstring& path) {
  std::size_t at = 0;
  if (path.rfind(L"\\\\?\\", 0) == 0) at = 4;
  if (at == 0 && path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share\: past the fourth separator.
    std::size_t separators = 2;
    at = 2;
    while (at < path.size() && separators < 4) {
      if (IsSeparator(path[at])) ++separators;
      ++at;
    }
    return at;
  }
  if (path.size() >= at + 3 && path[at + 1] == L':' && IsSeparator(path[at + 2])) return at + 3;
  return at;
}

// Makes every folder on the way to the file at `path`.
bool MakeFolders(const std::wstring& path, std::string& error) {
  for (std::size_t i = FirstFolderAt(path); i < path.size(); ++i) {
    if (!IsSeparator(path[i]) || i == 0 || IsSeparator(path[i - 1])) continue;
    const std::wstring folder = path.substr(0, i);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      error = "cannot create the folder " + Narrow(folder) + ": there is a file of that name";
      return false;
    }
    if (CreateDirectoryW(folder.c_str(), nullptr) == 0) {
      const DWORD why = GetLastError();
      if (why == ERROR_ALREADY_EXISTS) continue;  // made meanwhile
      error = "cannot create the folder " + Narrow(folder) + ": " + ErrorWords(why);
      return false;
    }
  }
  return true;
}

// The temporary files of a save lie beside the file as "<file>.<process>-<start>-<n>.tmp":
// the writer's process id, the moment that process was created (16 hexadecimal digits of its
// FILETIME) and a number of its own. No two processes that ever lived have the same id and
// start, so a name never meets the leftover of another writer, even one whose process id this
// one now has. Writers of earlier versions named them "<file>.<process>-<n>.tmp".
ULONGLONG ProcessStart(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(process, &created, &exited, &kernel, &user) == 0) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::wstring Hex16(ULONGLONG value) {
  std::wstring digits(16, L'0');
  for (std::size_t i = 16; i-- > 0; value >>= 4) digits[i] = L"0123456789abcdef"[value & 0xF];
  return digits;
}

std::wstring TemporaryPath(const std::wstring& path, unsigned number) {
  static const std::wstring writer =
      std::to_wstring(GetCurrentProcessId()) + L"-" + Hex16(ProcessStart(GetCurrentProcess()));
  return path + L"." + writer + L"-" + std::to_wstring(number) + L".tmp";
}

// The next number of this process's temporary files.
unsigned NextTemporaryNumber() {
  static std::atomic<unsigned> counter{0};
  return counter.fetch_add(1);
}

// How many names a save tries before it gives up: only a file that no one may remove (a
// leftover held open by another program) keeps a name taken.
constexpr int kTemporaryNameTries = 16;

bool IsDigits(std::wstring_view text, bool hexadecimal) {
  if (text.empty()) return false;
  for (const wchar_t c : text) {
    const bool digit = c >= L'0' && c <= L'9';
    const bool hex = (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
    if (!digit && !(hexadecimal && hex)) return false;
  }
  return true;
}

ULONGLONG Number(std::wstring_view digits, int base) {
  ULONGLONG value = 0;
  for (const wchar_t c : digits) {
    const int digit = c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10;
    value = value * static_cast<ULONGLONG>(base) + static_cast<ULONGLONG>(digit);
  }
  return value;
}

// The writer a temporary file's name (the part between "<file>." and ".tmp") names.
struct Writer {
  DWORD process = 0;
  std::optional<ULONGLONG> start;  // unset for the names of earlier versions
};

std::optional<Writer> WriterOf(std::wstring_view middle) {
  const std::size_t first = middle.find(L'-');
  if (first == std::wstring_view::npos) return std::nullopt;
  const std::wstring_view process = middle.substr(0, first);
  const std::wstring_view rest = middle.substr(first + 1);
  const std::size_t second = rest.find(L'-');
  if (!IsDigits(process, false) || process.size() > 10) return std::nullopt;
  Writer writer;
  writer.process = static_cast<DWORD>(Number(process, 10));
  if (second == std::wstring_view::npos) {
    if (!IsDigits(rest, false)) return std::nullopt;
    return writer;
  }
  const std::wstring_view start = rest.substr(0, second);
  if (start.size() != 16 || !IsDigits(start, true) || !IsDigits(rest.substr(second + 1), false)) {
    return std::nullopt;
  }
  writer.start = Number(start, 16);
  return writer;
}

// Whether the writer of a temporary file last written at `written` may still be at work: its
// process runs and is the one of the name (by its start; for the names of earlier versions, a
// process that began before the file was written). A process this one may not look at counts
// as running.
bool WriterRuns(const Writer& writer, ULONGLONG written) {
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, writer.process);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  if (runs) {
    const ULONGLONG start = ProcessStart(process);
    runs = writer.start ? start == *writer.start : start <= written;
  }
  CloseHandle(process);
  return runs;
}

// Removes the temporary files of `path` that writers which no longer run left behind (a writer
// killed during a save). Those of running writers, and every other file, stay; a leftover that
// cannot be removed stays too.
void RemoveLeftovers(const std::wstring& path) {
  const std::wstring_view file = BaseName(path);
  const std::wstring folder = path.substr(0, path.size() - file.size());
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW((path + L".*.tmp").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name = found.cFileName;
    constexpr std::wstring_view kSuffix = L".tmp";
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        name.size() <= file.size() + 1 + kSuffix.size() || name.substr(0, file.size()) != file ||
        name[file.size()] != L'.' || name.substr(name.size() - kSuffix.size()) != kSuffix) {
      continue;
    }
    const std::optional<Writer> writer =
        WriterOf(name.substr(file.size() + 1, name.size() - file.size() - 1 - kSuffix.size()));
    const ULONGLONG written = (static_cast<ULONGLONG>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                              found.ftLastWriteTime.dwLowDateTime;
    if (writer && !WriterRuns(*writer, written)) {
      DeleteFileW((folder + std::wstring(name)).c_str());
    }
  } while (FindNextFileW(find, &found) != 0);
  FindClose(find);
}

bool NameTaken(DWORD error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// The whole text into a new temporary file beside `path`, flushed to the disk; its name in
// `temporary`.
bool WriteTemporary(const std::wstring& path, const std::string& text, std::wstring& temporary,
                    std::string& error) {
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD why = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kTemporaryNameTries && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = TemporaryPath(path, NextTemporaryNumber());
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    why = GetLastError();
    if (file == INVALID_HANDLE_VALUE && !NameTaken(why)) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot create the file " + Narrow(temporary) + ": " + ErrorWords(why);
    return false;
  }
  std::size_t done = 0;
  bool written = true;
  while (written && done < text.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    DWORD wrote = 0;
    written = WriteFile(file, text.data() + done, chunk, &wrote, nullptr) != 0 && wrote > 0;
    done += wrote;
  }
  if (!written || FlushFileBuffers(file) == 0) {
    error = "cannot write the file " + Narrow(temporary) + ": " + ErrorWords(GetLastError());
    CloseHandle(file);
    DeleteFileW(temporary.c_str());
    return false;
  }
  CloseHandle(file);
  return true;
}

// A whole copy of the file at `path` in a new temporary file beside it, flushed to the disk;
// its name in `temporary`.
bool CopyToTemporary(const std::wstring& path, std::wstring& temporary, std::string& error) {
  DWORD why = ERROR_SUCCESS;
  bool copied = false;
  for (int attempt = 0; attempt < kTemporaryNameTries && !copied; ++attempt) {
    temporary = TemporaryPath(path, NextTemporaryNumber());
    copied = CopyFileW(path.c_str(), temporary.c_str(), TRUE) != 0;
    why = GetLastError();
    if (!copied && !NameTaken(why)) break;
  }
  if (copied) {
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    copied = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file) != 0;
    why = GetLastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!copied) DeleteFileW(temporary.c_str());
  }
  if (!copied) error = ErrorWords(why);
  return copied;
}

// The text with Windows line ends, as Notepad and the other editors of the system write them.
std::string WindowsLines(const std::string& text) {
  std::string lines;
  lines.reserve(text.size() + text.size() / 32);
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

}  // namespace

bool WriteSettingsFile(const std::wstring& path, const Settings& settings, std::string& error) {
  const std::string name = Narrow(path);
  const std::string text = WindowsLines(WriteSettingsText(settings));
  // What the host would make of the file, before anything is touched.
  const SettingsResult check = ParseSettings(text, name);
  if (!check.settings) {
    error = "the settings are not valid, so " + name + " is left as it is: " +
            (check.error ? check.error->message : std::string("unknown fault"));
    return false;
  }
  if (!(*check.settings == settings)) {
    error = "the settings would not read back as they are, so " + name + " is left as it is";
    return false;
  }
  if (path.empty() || IsSeparator(path.back())) {
    error = "\"" + name + "\" names no file";
    return false;
  }
  if (!MakeFolders(path, error)) return false;

  const DWORD attributes = GetFileAttributesW(path.c_str());
  const bool replacing = attributes != INVALID_FILE_ATTRIBUTES;
  if (replacing && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "cannot write " + name + ": it is a folder";
    return false;
  }
  RemoveLeftovers(path);

  // The new text whole on the disk, and a whole copy of the file it replaces, before the file
  // or its backup is touched.
  std::wstring fresh;
  if (!WriteTemporary(path, text, fresh, error)) return false;
  std::wstring previous;
  if (replacing && !CopyToTemporary(path, previous, error)) {
    DeleteFileW(fresh.c_str());
    error =
        "cannot copy " + name + " to keep it as " + name + ".bak, so it is left as it is: " + error;
    return false;
  }
  constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(fresh.c_str(), path.c_str(), kReplace) == 0) {
    error = "cannot replace " + name + " with the new text: " + ErrorWords(GetLastError());
    DeleteFileW(fresh.c_str());
    if (replacing) DeleteFileW(previous.c_str());
    return false;
  }
  // Only now does the copy become the backup. Should that fail (a backup held open elsewhere),
  // the earlier backup stays: the settings are saved all the same.
  if (replacing && MoveFileExW(previous.c_str(), (path + L".bak").c_str(), kReplace) == 0) {
    DeleteFileW(previous.c_str());
  }
  return true;
}

bool ChangeSettingsFile(const std::wstring& path, const std::function<bool(Settings&)>& change,
                        std::string& error) {
  const SettingsResult read = LoadSettingsFile(Narrow(path));
  Settings settings;
  if (read.settings) {
    settings = *read.settings;
  } else if (read.error && read.error->fault != SettingsFault::kMissing) {
    error = (read.error->fault == SettingsFault::kInvalid
                 ? "the settings file is not valid, so it is left as it is: "
                 : "the settings file cannot be read, so it is left as it is: ") +
            read.error->Describe();
    return false;
  }
  if (!change(settings)) return true;
  return WriteSettingsFile(path, settings, error);
}

bool AddExcludedProgram(const std::wstring& path, const std::string& program, std::string& error) {
  return ChangeSettingsFile(
      path,
      [&program](Settings& settings) {
        for (const std::string& excluded : settings.excludedPrograms) {
          if (SameProgramName(excluded, program)) return false;
        }
        settings.excludedPrograms.push_back(program);
        return true;
      },
      error);
}

}  // namespace quorvel::host
