/*
 * Reads a file into memory through the Windows file API, at most as many bytes as the caller asks
 * for. The file is opened first; only when that fails are the error code and the path's attributes
 * used to tell a missing file, a folder and another failure apart.
 */
#include "settings/file_bytes.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace quorvel::host {

namespace {

FileBytes Failed(DWORD error) {
  return NoBytes(FileBytes::Outcome::kFailed, "error " + std::to_string(error));
}

// Why CreateFileW gave no handle.
FileBytes NotOpened(const std::filesystem::path& path, DWORD error) {
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return NoBytes(FileBytes::Outcome::kMissing);
  }
  // A folder does not open as a file (ERROR_ACCESS_DENIED).
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return NoBytes(FileBytes::Outcome::kFolder);
  }
  return Failed(error);
}

}  // namespace

FileBytes ReadFileBytes(const std::filesystem::path& path, std::size_t atMost) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The error code is read at once, as the attribute query in NotOpened may replace it.
  if (file == INVALID_HANDLE_VALUE) return NotOpened(path, GetLastError());
  FileBytes read;
  read.outcome = FileBytes::Outcome::kRead;
  char buffer[1 << 14];
  DWORD error = ERROR_SUCCESS;
  while (read.bytes.size() < atMost) {
    // At most 16384, so the narrowing to DWORD loses nothing even when `atMost` is larger than a
    // DWORD can hold.
    const auto want = static_cast<DWORD>(std::min(sizeof buffer, atMost - read.bytes.size()));
    DWORD got = 0;
    if (ReadFile(file, buffer, want, &got, nullptr) == 0) {
      error = GetLastError();
      break;
    }
    if (got == 0) break;  // the end of the file (it may have shrunk while it was read)
    read.bytes.append(buffer, got);
  }
  CloseHandle(file);
  if (error != ERROR_SUCCESS) return Failed(error);
  return read;
}

}  // namespace quorvel::host
