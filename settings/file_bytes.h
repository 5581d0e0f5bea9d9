// A file's bytes as the platform reads them, before anyone looks at what they say. What each
// outcome means to a reader (its fault, its message, the size it accepts) is the reader's: the
// settings loader (settings.cpp). One implementation is linked into each build:
// file_bytes_posix.cpp, or file_bytes_win32.cpp on Windows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

namespace quorvel::host {

struct FileBytes {
  enum class Outcome {
    kRead,     // `bytes` holds the file, or its first bytes when it is longer than asked
    kMissing,  // there is no such file, or no such folder on its path
    kFolder,   // the path names a folder
    kFailed,   // it exists but could not be opened or read: `cause` says why
  };
  Outcome outcome = Outcome::kFailed;
  std::string bytes;
  std::string cause;  // kFailed: the system's reason, e.g. "Permission denied" or "error 32"
};

// A result without bytes: kMissing, kFolder, or kFailed with the system's reason.
inline FileBytes NoBytes(FileBytes::Outcome outcome, std::string cause = {}) {
  FileBytes read;
  read.outcome = outcome;
  read.cause = std::move(cause);
  return read;
}

// Reads the file whole, or its first `atMost` bytes (a caller that wants to tell a file that is
// too long asks for one byte more than it takes). On Windows the file stays open to others for
// reading, writing and deleting while it is read: an editor that saves it meanwhile is neither
// blocked nor refused.
FileBytes ReadFileBytes(const std::filesystem::path& path, std::size_t atMost);

}  // namespace quorvel::host
