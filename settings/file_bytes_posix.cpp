/*
 * Reads a file into memory through the C library, at most as many bytes as the caller asks for.
 * The path's type is looked up first, so that a missing file and a folder get outcomes of their
 * own; what fails after that becomes kFailed with the text of strerror.
 */
#include "settings/file_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace quorvel::host {

namespace {

FileBytes Failed(int error) {
  return NoBytes(FileBytes::Outcome::kFailed, std::strerror(error));
}

}  // namespace

FileBytes ReadFileBytes(const std::filesystem::path& path, std::size_t atMost) {
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
  if (type == std::filesystem::file_type::not_found) return NoBytes(FileBytes::Outcome::kMissing);
  // A folder opens for reading here; only its read would fail.
  if (type == std::filesystem::file_type::directory) return NoBytes(FileBytes::Outcome::kFolder);

  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Failed(errno);
  FileBytes read;
  read.outcome = FileBytes::Outcome::kRead;
  char buffer[1 << 14];
  errno = 0;
  while (read.bytes.size() < atMost) {
    const std::size_t want = std::min(sizeof buffer, atMost - read.bytes.size());
    const std::size_t got = std::fread(buffer, 1, want, file);
    if (got == 0) break;
    read.bytes.append(buffer, got);
  }
  // Both values are taken before fclose, which ends the stream that ferror asks and may set errno
  // itself.
  const bool failed = std::ferror(file) != 0;
  const int cause = errno;
  std::fclose(file);
  if (failed) return Failed(cause);
  return read;
}

}  // namespace quorvel::host
