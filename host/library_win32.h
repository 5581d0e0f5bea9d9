// Quorvel.dll, loaded by its full path from the program's own folder and never from the current
// directory or the search path, with its five exports resolved by name.
#pragma once

#include <windows.h>

#include "quorvel/quorvel.h"

#include <string>

namespace quorvel::host {

struct QuorvelApi {
  HMODULE module = nullptr;
  decltype(&ClearScrollVelocity) clearScrollVelocity = nullptr;
  decltype(&PushScrollEvent) pushScrollEvent = nullptr;
  decltype(&SetScrollPhysics) setScrollPhysics = nullptr;
  decltype(&StartSmoothScroll) startSmoothScroll = nullptr;
  decltype(&StopSmoothScroll) stopSmoothScroll = nullptr;
};

// The running program's full path, and its folder with a trailing backslash.
std::wstring ProgramPath();
std::wstring ProgramFolder();

// Loads Quorvel.dll beside the program. False, with nothing loaded and `error` saying what is
// missing (UTF-8), when the library or one of the exports is not there.
bool LoadQuorvel(QuorvelApi& api, std::string& error);

// FreeLibrary (the engine must be stopped first); the record is emptied.
void ReleaseQuorvel(QuorvelApi& api);

}  // namespace quorvel::host
