// How long a reload of a large settings file holds quorvel-host's main thread: the host runs in
// this process (RunHost on a thread of its own, as a started host runs it) with a settings file
// that this program then rewrites, in turn, as a file of about 1 MiB of [[program]] tables and as
// a small one. Meanwhile it asks the host window for an answer (WM_NULL, sent) every 2 ms; the
// longest wait for one is how long the main thread was held. Prints, per kind of file, the
// reloads, the median and the longest of each reload's longest wait; asserts nothing.
//
//   quorvel_host_reload_bench [--reloads N]
#include "host/app_win32.h"
#include "host/host_protocol.h"
#include "settings/settings.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvel::host;

double Milliseconds(LONGLONG ticks) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

std::string LargeFile(int variant) {
  std::string text = "[physics]\nsmoothing_ms = " + std::to_string(80 + variant) + "\n";
  for (int i = 0; text.size() < kMaxSettingsFileBytes - 100; ++i) {
    text += "[[program]]\nname = \"program" + std::to_string(i) + ".exe\"\nsmoothing_ms = 90\n";
  }
  return text;
}

bool Write(const std::wstring& path, const std::string& text) {
  std::ofstream file(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  file << text;
  return static_cast<bool>(file);
}

// The longest answer of the host window over `ms` milliseconds.
double LongestAnswerOver(HWND window, DWORD ms) {
  double longest = 0;
  const ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    const LONGLONG start = Now();
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 20000, &answer);
    longest = std::max(longest, Milliseconds(Now() - start));
    Sleep(2);
  }
  return longest;
}

void Print(const char* kind, std::vector<double> longest) {
  std::sort(longest.begin(), longest.end());
  std::printf("%-28s reloads %3zu   longest wait: median %7.2f ms, worst %7.2f ms\n", kind,
              longest.size(), longest[longest.size() / 2], longest.back());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int reloads = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wcscmp(argv[i], L"--reloads") == 0) reloads = std::max(1, _wtoi(argv[i + 1]));
  }
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  const std::wstring settings = std::wstring(folder) + L"quorvel-reload-bench-" +
                                std::to_wstring(GetCurrentProcessId()) + L".toml";
  if (!Write(settings, "")) {
    std::fprintf(stderr, "cannot write the settings file\n");
    return 1;
  }
  const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, kHookReadyEventName);
  int status = -1;
  std::thread host([&] { status = RunHost({L"--quiet", L"--config", settings}); });
  const HWND window = WaitForSingleObject(ready, 20000) == WAIT_OBJECT_0
                          ? FindWindowW(kHostWindowClass, nullptr)
                          : nullptr;
  if (window == nullptr) {
    std::fprintf(stderr, "the host did not start\n");
    host.join();
    return 1;
  }
  const std::string large[2] = {LargeFile(0), LargeFile(1)};
  std::vector<double> largeWaits, smallWaits;
  for (int i = 0; i < reloads; ++i) {
    // Each write is noticed within 500 ms (a poll every 250 ms, acted on once it held still).
    Write(settings, large[i % 2]);
    largeWaits.push_back(LongestAnswerOver(window, 1500));
    Write(settings, "[physics]\nsmoothing_ms = " + std::to_string(100 + i % 2) + "\n");
    smallWaits.push_back(LongestAnswerOver(window, 1000));
  }
  std::printf("quorvel-host's main thread while its settings file is reloaded (%zu bytes):\n",
              large[0].size());
  Print("1 MiB of [[program]] tables", largeWaits);
  Print("a two-line file", smallWaits);
  PostMessageW(window, kHostCommandMessageBase + static_cast<UINT>(HostCommand::kQuit), 0, 0);
  host.join();
  DeleteFileW(settings.c_str());
  return status == kExitOk ? 0 : 1;
}
