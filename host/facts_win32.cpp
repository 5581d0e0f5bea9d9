#include "host/facts_win32.h"

#include "host/strings_win32.h"
#include "settings/program_name.h"

#include <algorithm>

namespace quorvel::host {

namespace {

// Longest window class name Windows keeps, plus the terminator.
constexpr int kClassBuffer = 257;
// A window nested deeper than this is treated as if its chain ended here.
constexpr int kMaxDepth = 256;

bool Expired(DWORD readAtMs, DWORD nowMs, DWORD lifetimeMs) {
  return nowMs - readAtMs >= lifetimeMs;  // unsigned: right across the tick count's wrap
}

void ReadClassName(HWND window, ShortName& name) {
  wchar_t buffer[kClassBuffer];
  const int length = GetClassNameW(window, buffer, kClassBuffer);
  SetName(name, std::wstring_view(buffer, length > 0 ? static_cast<std::size_t>(length) : 0));
}

// The process's facts, read now.
void ReadProcess(const FactCache& cache, DWORD processId, ProcessFacts& entry) {
  entry.programName = ShortName{};
  entry.reachable = false;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return;  // e.g. a protected process: nothing of ours reaches it
  wchar_t path[1024];
  const std::wstring_view base = ProgramFileName(process, path);
  if (!base.empty()) {
    SetName(entry.programName, base);
    FoldProgramName(entry.programName.text, entry.programName.length);
  }
  // Windows drops input from a lower integrity level. A token that cannot be read (an elevated
  // process usually denies it) counts as out of reach.
  DWORD level = 0;
  if (processId == cache.ownProcessId) {
    entry.reachable = true;
  } else if (cache.ownIntegrityKnown && ReadIntegrityLevel(process, level)) {
    entry.reachable = cache.ownIntegrity >= level;
  }
  CloseHandle(process);
}

// The entry for `key` in a table: the cached one while it is fresh (`fresh` set), else the one
// to read it into: its own stale entry, a free one, or the next in turn.
template <typename Entry, std::size_t N, typename Key>
Entry& EntryFor(Entry (&entries)[N], std::size_t& next, Key Entry::*keyOf, Key key, DWORD nowMs,
                bool& fresh) {
  fresh = false;
  Entry* slot = nullptr;
  for (Entry& entry : entries) {
    if (entry.*keyOf == key) {
      fresh = !Expired(entry.readAtMs, nowMs, kFactLifetimeMs);
      return entry;
    }
    if (slot == nullptr && entry.*keyOf == Key{}) slot = &entry;
  }
  if (slot != nullptr) return *slot;
  Entry& turn = entries[next];
  next = (next + 1) % N;
  return turn;
}

const ProcessFacts& ProcessFactsFor(FactCache& cache, DWORD processId, DWORD nowMs) {
  bool fresh = false;
  ProcessFacts& entry = EntryFor(cache.processes, cache.nextProcess, &ProcessFacts::processId,
                                 processId, nowMs, fresh);
  if (fresh) return entry;
  entry.processId = processId;
  entry.readAtMs = nowMs;
  ReadProcess(cache, processId, entry);
  return entry;
}

// The program of an ancestor that belongs to another process than the window (an embedded
// window); empty for the window's own process.
void ReadAncestorProgram(FactCache& cache, HWND ancestor, DWORD windowProcessId, DWORD nowMs,
                         ShortName& program) {
  DWORD processId = 0;
  GetWindowThreadProcessId(ancestor, &processId);
  program = ShortName{};
  if (processId != 0 && processId != windowProcessId) {
    program = ProcessFactsFor(cache, processId, nowMs).programName;
  }
}

// The ancestors' classes and programs, parent first, up to the top-level window, which it
// returns (the window itself when it is top-level). A chain longer than the record holds keeps
// the nearest ones and, in the last place, the top-level window, whose class is the one most
// often excluded.
HWND ReadAncestors(FactCache& cache, HWND window, HWND desktop, DWORD processId, DWORD nowMs,
                   TargetFacts& facts) {
  HWND root = window;
  HWND current = window;
  int ancestorsSeen = 0;
  for (; ancestorsSeen < kMaxDepth; ++ancestorsSeen) {
    const HWND parent = GetAncestor(current, GA_PARENT);
    if (parent == nullptr || parent == desktop) break;
    root = parent;
    if (facts.ancestorCount < kAncestorCapacity) {
      ReadClassName(parent, facts.ancestorClasses[facts.ancestorCount]);
      ReadAncestorProgram(cache, parent, processId, nowMs,
                          facts.ancestorPrograms[facts.ancestorCount]);
      ++facts.ancestorCount;
    }
    current = parent;
  }
  if (static_cast<std::size_t>(ancestorsSeen) > kAncestorCapacity) {
    constexpr std::size_t last = kAncestorCapacity - 1;
    ReadClassName(root, facts.ancestorClasses[last]);
    ReadAncestorProgram(cache, root, processId, nowMs, facts.ancestorPrograms[last]);
  }
  return root;
}

// The window's facts, read now (all but the foreground answer).
void ReadWindow(FactCache& cache, HWND window, DWORD nowMs, WindowFacts& entry) {
  entry.window = window;
  entry.readAtMs = nowMs;
  entry.facts = TargetFacts{};
  TargetFacts& facts = entry.facts;
  ReadClassName(window, facts.className);
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  const HWND desktop = GetDesktopWindow();
  const HWND root = ReadAncestors(cache, window, desktop, processId, nowMs, facts);
  entry.root = root;

  const HWND shell = GetShellWindow();
  facts.isDesktop = window == desktop || (shell != nullptr && (window == shell || root == shell)) ||
                    IsDesktopTopLevel(root);

  if (processId == 0) {
    facts.reachable = false;  // the window is gone
    return;
  }
  const ProcessFacts& process = ProcessFactsFor(cache, processId, nowMs);
  facts.programName = process.programName;
  facts.reachable = process.reachable;
}

WindowFacts& WindowEntryFor(FactCache& cache, HWND window, DWORD nowMs) {
  bool fresh = false;
  WindowFacts& entry =
      EntryFor(cache.windows, cache.nextWindow, &WindowFacts::window, window, nowMs, fresh);
  if (!fresh) ReadWindow(cache, window, nowMs, entry);
  return entry;
}

const ForegroundFacts& ForegroundNow(FactCache& cache, DWORD nowMs) {
  ForegroundFacts& foreground = cache.foreground;
  if (!foreground.known || Expired(foreground.readAtMs, nowMs, kForegroundLifetimeMs)) {
    foreground.window = GetForegroundWindow();
    foreground.fillsMonitor = FillsMonitorWithoutCaption(foreground.window);
    foreground.readAtMs = nowMs;
    foreground.known = true;
  }
  return foreground;
}

}  // namespace

void InitFactCache(FactCache& cache) noexcept {
  cache = FactCache{};
  cache.ownProcessId = GetCurrentProcessId();
  cache.ownIntegrityKnown = ReadIntegrityLevel(GetCurrentProcess(), cache.ownIntegrity);
}

const TargetFacts* FactsFor(FactCache& cache, HWND window, DWORD nowMs) noexcept {
  WindowFacts& entry = WindowEntryFor(cache, window, nowMs);
  const ForegroundFacts& foreground = ForegroundNow(cache, nowMs);
  entry.facts.fullscreenForeground = foreground.fillsMonitor && entry.root == foreground.window;
  return &entry.facts;
}

void ForgetWindows(FactCache& cache) noexcept {
  for (WindowFacts& entry : cache.windows) entry.window = nullptr;
  for (ProcessFacts& entry : cache.processes) entry.processId = 0;
}

void ForgetForeground(FactCache& cache) noexcept {
  cache.foreground.known = false;
}

bool ReadIntegrityLevel(HANDLE process, DWORD& level) noexcept {
  HANDLE token = nullptr;
  if (OpenProcessToken(process, TOKEN_QUERY, &token) == 0) return false;
  // TOKEN_MANDATORY_LABEL followed by its SID.
  alignas(8) unsigned char buffer[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  const bool read = GetTokenInformation(token, TokenIntegrityLevel, buffer,
                                        static_cast<DWORD>(sizeof(buffer)), &size) != 0;
  CloseHandle(token);
  if (!read) return false;
  const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer);
  const PSID sid = label->Label.Sid;
  if (sid == nullptr || IsValidSid(sid) == 0) return false;
  const UCHAR count = *GetSidSubAuthorityCount(sid);
  if (count == 0) return false;
  level = *GetSidSubAuthority(sid, static_cast<DWORD>(count - 1));
  return true;
}

bool IsDesktopTopLevel(HWND window) noexcept {
  // The shell's desktop window, or the window that hosts the desktop's icons once the shell has
  // moved them (after a wallpaper change or the task view).
  wchar_t name[16] = {};
  const int length = GetClassNameW(window, name, 16);
  const std::wstring_view found(name, length > 0 ? static_cast<std::size_t>(length) : 0);
  return found == L"Progman" || found == L"WorkerW";
}

bool FillsMonitorWithoutCaption(HWND window) noexcept {
  if (window == nullptr || window == GetDesktopWindow() || window == GetShellWindow() ||
      IsDesktopTopLevel(window)) {
    return false;
  }
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  if ((style & WS_CAPTION) == WS_CAPTION) return false;
  RECT rect{};
  if (GetWindowRect(window, &rect) == 0) return false;
  const HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONULL);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (monitor == nullptr || GetMonitorInfoW(monitor, &info) == 0) return false;
  const RECT& screen = info.rcMonitor;
  return rect.left <= screen.left && rect.top <= screen.top && rect.right >= screen.right &&
         rect.bottom >= screen.bottom;
}

std::wstring_view ProgramFileName(HANDLE process, wchar_t (&buffer)[1024]) noexcept {
  DWORD size = static_cast<DWORD>(std::size(buffer));
  if (QueryFullProcessImageNameW(process, 0, buffer, &size) == 0) return {};
  return BaseName(std::wstring_view(buffer, size));
}

std::wstring ProgramOfWindow(HWND window) {
  DWORD processId = 0;
  if (window == nullptr || GetWindowThreadProcessId(window, &processId) == 0) return {};
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return {};
  wchar_t path[1024];
  std::wstring name(ProgramFileName(process, path));
  CloseHandle(process);
  return name;
}

}  // namespace quorvel::host
