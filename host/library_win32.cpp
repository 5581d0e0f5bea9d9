/*
 * Finds the running program's folder, loads the engine library from there and resolves its exports
 * into a QuorvelApi. ProgramPath feeds ProgramFolder, which gives LoadQuorvel the full path it
 * loads. The caller's record is filled only when every export was found, and ReleaseQuorvel undoes
 * a successful load.
 */
#include "host/library_win32.h"

#include "host/strings_win32.h"

namespace quorvel::host {

std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    // A result equal to the buffer size means the path was cut off: a 300-character path fills the
    // first 260, so the buffer doubles to 520 and the second call returns 300.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring ProgramFolder() {
  const std::wstring path = ProgramPath();
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

namespace {

template <typename Function>
bool Resolve(HMODULE module, const char* name, Function& function, std::string& missing) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (function == nullptr) {
    // Names pile up across calls, so one error lists every absent export, as in "A, B".
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  return function != nullptr;
}

}  // namespace

bool LoadQuorvel(QuorvelApi& api, std::string& error) {
  api = QuorvelApi{};
  const std::wstring path = ProgramFolder() + L"Quorvel.dll";
  // A full path, and only the system folder for the library's own imports.
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    error = "cannot load " + Narrow(path) + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  QuorvelApi loaded;
  loaded.module = module;
  std::string missing;
  Resolve(module, "ClearScrollVelocity", loaded.clearScrollVelocity, missing);
  Resolve(module, "PushScrollEvent", loaded.pushScrollEvent, missing);
  Resolve(module, "SetScrollPhysics", loaded.setScrollPhysics, missing);
  Resolve(module, "StartSmoothScroll", loaded.startSmoothScroll, missing);
  Resolve(module, "StopSmoothScroll", loaded.stopSmoothScroll, missing);
  Resolve(module, "PushScrollEventEx", loaded.pushScrollEventEx, missing);
  if (!missing.empty()) {
    FreeLibrary(module);
    error = Narrow(path) + " lacks the export(s) " + missing;
    return false;
  }
  api = loaded;
  return true;
}

void ReleaseQuorvel(QuorvelApi& api) {
  if (api.module != nullptr) FreeLibrary(api.module);
  // With the record emptied, a second release does nothing.
  api = QuorvelApi{};
}

}  // namespace quorvel::host
