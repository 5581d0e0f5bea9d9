#include "host/settings_file_win32.h"

#include "host/strings_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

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

// A file of the same folder that no other writer uses: "<path>.<process>-<n>.tmp".
std::wstring TemporaryPath(const std::wstring& path) {
  static std::atomic<unsigned> counter{0};
  return path + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(counter.fetch_add(1)) + L".tmp";
}

// The whole text into a new file, flushed to the disk.
bool WriteNewFile(const std::wstring& path, const std::string& text, std::string& error) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot create the file " + Narrow(path) + ": " + ErrorWords(GetLastError());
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
    error = "cannot write the file " + Narrow(path) + ": " + ErrorWords(GetLastError());
    CloseHandle(file);
    DeleteFileW(path.c_str());
    return false;
  }
  CloseHandle(file);
  return true;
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
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      error = "cannot write " + name + ": it is a folder";
      return false;
    }
    const std::wstring backup = path + L".bak";
    if (CopyFileW(path.c_str(), backup.c_str(), FALSE) == 0) {
      error = "cannot keep the previous file as " + Narrow(backup) + ", so " + name +
              " is left as it is: " + ErrorWords(GetLastError());
      return false;
    }
  }

  const std::wstring temporary = TemporaryPath(path);
  if (!WriteNewFile(temporary, text, error)) return false;
  if (MoveFileExW(temporary.c_str(), path.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    error = "cannot replace " + name + " with the new text: " + ErrorWords(GetLastError());
    DeleteFileW(temporary.c_str());
    return false;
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
