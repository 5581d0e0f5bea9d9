// The one owner of a kernel object's handle (a mutex, an event, a thread, a process, a file, a
// token), which closes it when it goes or is given another. Both of the Win32 API's "no handle"
// values, null and INVALID_HANDLE_VALUE (CreateFileW's), are held as null.
#pragma once

#include <windows.h>

#include <utility>

namespace quorvel::host {

class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(Held(handle)) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }

  // Closes the handle held, if any, and holds `handle`.
  void Reset(HANDLE handle = nullptr) noexcept {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = Held(handle);
  }

 private:
  static HANDLE Held(HANDLE handle) noexcept {
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }
  HANDLE handle_ = nullptr;
};

}  // namespace quorvel::host
