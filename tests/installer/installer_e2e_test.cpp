// Quorvel-<version>-installer.exe under Wine, as a user or a deployment script runs it: installed
// silently with /S, its files, shortcut, Installed apps entry and startup entry checked, the
// installed quorvel-host run and a notch seen to glide in a recording window, the installer run
// again over the running host, then the uninstaller run silently. Everything happens in the test
// run's shared prefix: each test starts from, and leaves, a prefix with no Quorvel installed, no
// startup entry and no settings file in %APPDATA%.
#include "desktop_fixture.h"
#include "host/host_protocol.h"
#include "host_fixture.h"
#include "host_launch.h"
#include "settings/settings.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::win32test {
namespace {

namespace protocol = quorvel::host;

constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvel";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Quorvel";
// The installer's exit status when it gave up and left the installed copy as it was, and when
// its command line was refused.
constexpr DWORD kExitNotInstalled = 4;
constexpr DWORD kExitRefused = 2;
// How long an installer or uninstaller run may take; a file in use makes the installer wait
// 5 s for it before it gives up.
constexpr DWORD kInstallerPatienceMs = 60000;
constexpr DWORD kHostStartPatienceMs = 20000;
constexpr DWORD kStartSettleMs = 500;
constexpr const wchar_t* kOrdinaryClass = L"QuorvelInstallerE2E";

// The files an installation holds, relative to its folder, and nothing else.
const std::vector<std::wstring> kInstalledFiles = {L"README-windows.txt", L"bin\\Quorvel.dll",
                                                   L"bin\\quorvel-host.example.toml",
                                                   L"bin\\quorvel-host.exe", L"uninstall.exe"};
// Those that come from the Windows ZIP, byte for byte.
const std::vector<std::wstring> kPackagedFiles = {L"README-windows.txt", L"bin\\Quorvel.dll",
                                                  L"bin\\quorvel-host.example.toml",
                                                  L"bin\\quorvel-host.exe"};

std::wstring Installer() {
  return ProgramFolder() + L"..\\..\\Quorvel-" QUORVEL_WIDE_VERSION L"-installer.exe";
}
// The Windows ZIP, unpacked by the HostPackageUnpacked fixture.
std::wstring UnpackedPackage() {
  return ProgramFolder() + L"..\\win32\\host-e2e\\package\\";
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder))) result = folder;
  CoTaskMemFree(folder);
  return result;
}
std::wstring SettingsFolder() {
  return KnownFolder(FOLDERID_RoamingAppData) + L"\\Quorvel";
}
std::wstring SettingsFile() {
  return SettingsFolder() + L"\\quorvel-host.toml";
}
std::wstring DefaultInstallFolder() {
  return KnownFolder(FOLDERID_LocalAppData) + L"\\Programs\\Quorvel";
}
std::wstring Shortcut() {
  return KnownFolder(FOLDERID_Programs) + L"\\Quorvel.lnk";
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Every file under `folder`, relative to it, sorted.
void ListFiles(const std::wstring& folder, const std::wstring& prefix,
               std::vector<std::wstring>& files) {
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      ListFiles(folder + L"\\" + name, prefix + name + L"\\", files);
    else
      files.push_back(prefix + name);
  } while (FindNextFileW(find, &data) != 0);
  FindClose(find);
}
std::vector<std::wstring> FilesUnder(const std::wstring& folder) {
  std::vector<std::wstring> files;
  ListFiles(folder, L"", files);
  std::sort(files.begin(), files.end());
  return files;
}

std::string Joined(const std::vector<std::wstring>& names) {
  std::string text;
  for (const std::wstring& name : names) text += (text.empty() ? "" : ", ") + Utf8(name);
  return text.empty() ? "nothing" : text;
}

std::optional<std::wstring> RegistryText(const wchar_t* key, const wchar_t* value) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  text.resize(wcslen(text.c_str()));
  return text;
}
std::optional<DWORD> RegistryNumber(const wchar_t* key, const wchar_t* value) {
  DWORD number = 0;
  DWORD bytes = sizeof number;
  if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_DWORD, nullptr, &number, &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return number;
}
bool KeyExists(const wchar_t* key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

// The program a shortcut starts, or empty when it cannot be read.
std::wstring ShortcutTarget(const std::wstring& path) {
  std::wstring target;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      // The target's item list, which holds the path as it is; the plain path of a link is kept
      // in the system's ANSI code page by Wine (a folder named in CJK reads back as "??").
      wchar_t buffer[MAX_PATH] = {};
      PIDLIST_ABSOLUTE items = nullptr;
      if (SUCCEEDED(file->Load(path.c_str(), STGM_READ)) && SUCCEEDED(link->GetIDList(&items)) &&
          items != nullptr) {
        if (SHGetPathFromIDListW(items, buffer)) target = buffer;
        CoTaskMemFree(items);
      }
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return target;
}

// The contents of a file, with a program's link time and checksum blanked: strip writes the
// moment it ran into them, so two stripped copies of one program differ there alone.
std::string ContentsBesideStamps(const std::wstring& path) {
  std::string bytes = ReadWholeFile(path);
  if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) return bytes;
  const std::size_t pe = static_cast<unsigned char>(bytes[0x3c]) |
                         static_cast<std::size_t>(static_cast<unsigned char>(bytes[0x3d])) << 8;
  // The file header's TimeDateStamp; the optional header's CheckSum.
  for (const std::size_t at : {pe + 8, pe + 24 + 64}) {
    if (at + 4 <= bytes.size()) bytes.replace(at, 4, 4, '\0');
  }
  return bytes;
}

// The images of a program's first icon group (the one Explorer shows for it), each as its bytes,
// sorted; empty when it has none.
std::vector<std::string> IconImages(const std::wstring& path) {
  std::vector<std::string> images;
  const HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return images;
  const auto resource = [&](LPCWSTR name, LPCWSTR type) {
    const HRSRC found = FindResourceW(module, name, type);
    const HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) return std::string();
    return std::string(static_cast<const char*>(data), SizeofResource(module, found));
  };
  ULONG_PTR first = 0;
  EnumResourceNamesW(
      module, RT_GROUP_ICON,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) -> BOOL {
        if (!IS_INTRESOURCE(name)) return TRUE;
        *reinterpret_cast<ULONG_PTR*>(found) = reinterpret_cast<ULONG_PTR>(name);
        return FALSE;
      },
      reinterpret_cast<LONG_PTR>(&first));
  // The group: a 6-byte header with the count at 4, then 14-byte entries, the image's id last.
  const std::string group =
      first != 0 ? resource(MAKEINTRESOURCEW(first), RT_GROUP_ICON) : std::string();
  const auto word = [&](std::size_t at) {
    return static_cast<WORD>(static_cast<unsigned char>(group[at]) |
                             static_cast<unsigned>(static_cast<unsigned char>(group[at + 1])) << 8);
  };
  const std::size_t count = group.size() >= 6 ? word(4) : 0;
  for (std::size_t i = 0; i < count && 6 + (i + 1) * 14 <= group.size(); ++i) {
    const WORD id = word(6 + i * 14 + 12);
    images.push_back(resource(MAKEINTRESOURCEW(id), RT_ICON));
  }
  FreeLibrary(module);
  std::sort(images.begin(), images.end());
  return images;
}

// A program's version numbers from its version resource, as "a.b.c.d"; empty without one.
std::string FileVersion(const std::wstring& path) {
  DWORD ignored = 0;
  std::vector<char> data(GetFileVersionInfoSizeW(path.c_str(), &ignored));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (data.empty() ||
      GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(data.size()), data.data()) == 0 ||
      VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) == 0 ||
      fixed == nullptr)
    return std::string();
  return std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
         std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwProductVersionLS)) + "." +
         std::to_string(LOWORD(fixed->dwProductVersionLS));
}

// A time no build ever stamps on a file: the tests set it on installed files to tell whether
// the installer replaced them.
constexpr ULONGLONG kMarkedTime = 126227808000000000ULL;  // 2001-01-01

bool SetWriteTime(const std::wstring& path, ULONGLONG time) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME stamp{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  const bool set = SetFileTime(file, nullptr, nullptr, &stamp) != 0;
  CloseHandle(file);
  return set;
}
ULONGLONG WriteTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0) return 0;
  return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
         data.ftLastWriteTime.dwLowDateTime;
}

// Runs a command line to its end and that of every process it started (an NSIS uninstaller
// hands over to a copy of itself and ends at once), at most the installer's patience. The exit
// status of the first process, or nothing when it did not end in time or could not start.
std::optional<DWORD> RunWithAllItsProcesses(const std::wstring& commandLine) {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return std::nullopt;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring line = commandLine;
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                     nullptr, &startup, &process) == 0) {
    CloseHandle(job);
    return std::nullopt;
  }
  AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  std::optional<DWORD> status;
  const ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < kInstallerPatienceMs) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    DWORD exitCode = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &exitCode);
    if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                  sizeof accounting, nullptr) != 0 &&
        accounting.ActiveProcesses == 0 && exitCode != STILL_ACTIVE) {
      status = exitCode;
      break;
    }
    Sleep(50);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(job);
  return status;
}

class InstallerEndToEnd : public HostProcessTest {
 protected:
  InstallerEndToEnd() : HostProcessTest(L"installer-e2e\\") {}

  void SetUp() override {
    HostProcessTest::SetUp();
    if (HasFatalFailure()) return;
    // The installer's temporary folder (and the uninstaller's): this test's own, so that what a
    // run leaves there can be seen.
    temp_ = work_ + L"temp";
    ASSERT_TRUE(MakeFolders(temp_ + L"\\")) << "cannot make the temporary folder";
    for (const wchar_t* variable : {L"TEMP", L"TMP"}) {
      wchar_t value[MAX_PATH] = {};
      GetEnvironmentVariableW(variable, value, MAX_PATH);
      savedTemp_.emplace_back(variable, value);
      SetEnvironmentVariableW(variable, temp_.c_str());
    }
    ASSERT_TRUE(Exists(Installer()))
        << "no installer at " << Utf8(Installer()) << ": the build's `installer` target makes it";
    ASSERT_TRUE(Exists(UnpackedPackage() + L"bin\\quorvel-host.exe"))
        << "no unpacked package: the fixture test HostPackageUnpacked makes it";
    LeavePrefixClean();
  }

  void TearDown() override {
    host_.Kill();
    EndRunningHosts();
    LeavePrefixClean();
    for (const auto& [name, value] : savedTemp_)
      SetEnvironmentVariableW(name.c_str(), value.c_str());
    HostProcessTest::TearDown();
  }

  // Removes whatever an installation (this test's or an earlier, interrupted one) left in the
  // shared prefix.
  void LeavePrefixClean() {
    if (const auto uninstall = RegistryText(kUninstallKey, L"UninstallString"))
      RunWithAllItsProcesses(*uninstall + L" /S");
    EndRunningHosts();
    RegDeleteKeyW(HKEY_CURRENT_USER, kUninstallKey);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
    RegDeleteKeyW(HKEY_CURRENT_USER, protocol::kUpgradeKey);
    DeleteFileW(Shortcut().c_str());
    DeleteFileW(SettingsFile().c_str());
    RemoveDirectoryW(SettingsFolder().c_str());
  }

  // Runs the installer with these arguments (all silent runs: "/S" among them); success when it
  // ended with `expected`, wrote nothing to its standard output or error, and left nothing in
  // the temporary folder.
  ::testing::AssertionResult Install(const std::wstring& arguments, DWORD expected = 0) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(temp_, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
    HostProcess installer;
    if (!installer.Start(Installer(), arguments, work_ + L"installer.log", work_))
      return ::testing::AssertionFailure()
             << "cannot start the installer: " << installer.LastError();
    DWORD status = 0;
    if (!installer.WaitForExit(kInstallerPatienceMs, status))
      return ::testing::AssertionFailure()
             << "the installer (" << Utf8(arguments) << ") did not end within "
             << kInstallerPatienceMs / 1000 << " s";
    if (status != expected)
      return ::testing::AssertionFailure()
             << "the installer (" << Utf8(arguments) << ") ended with status " << status
             << ", expected " << expected;
    const std::string printed = installer.ErrorOutput() + installer.StandardOutput();
    if (!printed.empty())
      return ::testing::AssertionFailure()
             << "the silent installer (" << Utf8(arguments) << ") printed:\n"
             << printed;
    return NothingInTemp("the installer (" + Utf8(arguments) + ")");
  }

  // Runs the installer silently over the installation and kills it after `ms` (unless it ended
  // before); success when it left nothing in the temporary folder.
  ::testing::AssertionResult KilledInstall(DWORD ms) {
    HostProcess installer;
    if (!installer.Start(Installer(), L"/S", work_ + L"installer.log", work_))
      return ::testing::AssertionFailure()
             << "cannot start the installer: " << installer.LastError();
    DWORD status = 0;
    if (!installer.WaitForExit(ms, status)) installer.Kill();
    return NothingInTemp("the installer killed after " + std::to_string(ms) + " ms");
  }

  ::testing::AssertionResult NothingInTemp(const std::string& what) {
    const std::vector<std::wstring> left = FilesUnder(temp_);
    if (!left.empty())
      return ::testing::AssertionFailure()
             << what << " left in the temporary folder: " << Joined(left);
    return ::testing::AssertionSuccess();
  }

  // Runs the uninstaller the Installed apps entry names, silently, to the end of all its
  // processes.
  ::testing::AssertionResult Uninstall() {
    const auto uninstall = RegistryText(kUninstallKey, L"UninstallString");
    if (!uninstall) return ::testing::AssertionFailure() << "no UninstallString to run";
    const std::optional<DWORD> status = RunWithAllItsProcesses(*uninstall + L" /S");
    if (!status)
      return ::testing::AssertionFailure() << Utf8(*uninstall) << " /S did not end within "
                                           << kInstallerPatienceMs / 1000 << " s";
    if (*status != 0)
      return ::testing::AssertionFailure()
             << Utf8(*uninstall) << " /S ended with status " << *status;
    return ::testing::AssertionSuccess();
  }

  // The installation in `folder`: exactly its files, the packaged ones as the ZIP has them, the
  // shortcut, the Installed apps entry, the startup entry when it starts at sign-in (else none;
  // the host's arguments after its program), and no note of a host to start again.
  void ExpectInstalled(const std::wstring& folder, bool startsAtSignIn = true,
                       const std::wstring& runArguments = L"") {
    SCOPED_TRACE("installed in " + Utf8(folder));
    const std::vector<std::wstring> files = FilesUnder(folder);
    EXPECT_EQ(files, kInstalledFiles) << "the installation holds " << Joined(files);
    for (const std::wstring& file : kPackagedFiles) {
      EXPECT_TRUE(ContentsBesideStamps(folder + L"\\" + file) ==
                  ContentsBesideStamps(UnpackedPackage() + file))
          << Utf8(file) << " differs from the Windows package's";
    }

    const std::wstring host = folder + L"\\bin\\quorvel-host.exe";
    EXPECT_TRUE(Exists(Shortcut())) << "no Start menu shortcut " << Utf8(Shortcut());
    EXPECT_EQ(Utf8(ShortcutTarget(Shortcut())), Utf8(host)) << "the shortcut starts another file";

    EXPECT_TRUE(KeyExists(kUninstallKey)) << "no Installed apps entry";
    const struct {
      const wchar_t* value;
      std::wstring expected;
    } entries[] = {
        {L"DisplayName", L"Quorvel"},
        {L"DisplayVersion", QUORVEL_WIDE_VERSION},
        {L"Publisher", L"Quorvel"},
        {L"DisplayIcon", host + L",0"},
        {L"InstallLocation", folder},
        {L"UninstallString", Quoted(folder + L"\\uninstall.exe")},
        {L"QuietUninstallString", Quoted(folder + L"\\uninstall.exe") + L" /S"},
    };
    for (const auto& entry : entries) {
      const auto text = RegistryText(kUninstallKey, entry.value);
      EXPECT_EQ(Utf8(text.value_or(L"(missing)")), Utf8(entry.expected))
          << "the Installed apps entry's " << Utf8(entry.value);
    }
    // In KB: the files' size, rounded either way.
    ULONGLONG bytes = 0;
    for (const std::wstring& file : files) bytes += ReadWholeFile(folder + L"\\" + file).size();
    const DWORD size = RegistryNumber(kUninstallKey, L"EstimatedSize").value_or(0);
    EXPECT_GE(size, bytes / 1024) << "the Installed apps entry's EstimatedSize";
    EXPECT_LE(size, bytes / 1024 + kInstalledFiles.size())
        << "the Installed apps entry's EstimatedSize";

    EXPECT_EQ(Utf8(RegistryText(kRunKey, kRunValue).value_or(L"(missing)")),
              startsAtSignIn ? Utf8(Quoted(host) + runArguments) : "(missing)")
        << "the startup entry (HKCU Run " << Utf8(kRunValue) << ")";
    EXPECT_FALSE(RegistryText(protocol::kUpgradeKey, protocol::kRestartAfterUpgradeValue))
        << "a host is still noted to be started again";
  }

  // After the uninstaller: nothing of the installation in `folder` left, and no host running.
  void ExpectRemoved(const std::wstring& folder) {
    EXPECT_FALSE(Exists(folder)) << Utf8(folder) << " is still there, with "
                                 << Joined(FilesUnder(folder));
    EXPECT_FALSE(Exists(Shortcut())) << "the Start menu shortcut is still there";
    EXPECT_FALSE(KeyExists(kUninstallKey)) << "the Installed apps entry is still there";
    EXPECT_FALSE(RegistryText(kRunKey, kRunValue).has_value())
        << "the startup entry is still there";
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, protocol::kHostWindowClass, nullptr), nullptr)
        << "a host still runs";
    EXPECT_EQ(FindWindowW(protocol::kHostWindowClass, nullptr), nullptr) << "a host still runs";
  }

  // Starts the installed host (with --quiet, and these arguments) and waits for its hook.
  ::testing::AssertionResult StartInstalledHost(const std::wstring& folder,
                                                const std::wstring& arguments = L"") {
    ResetEvent(ready_);
    if (!host_.Start(folder + L"\\bin\\quorvel-host.exe",
                     L"--quiet" + (arguments.empty() ? L"" : L" " + arguments), work_ + L"host.log",
                     folder + L"\\bin"))
      return ::testing::AssertionFailure() << host_.LastError();
    return WaitForHook();
  }

  // What the installed host's --status prints.
  std::string StatusOfHost(const std::wstring& folder) {
    HostProcess status;
    DWORD ignored = 0;
    if (!status.Start(folder + L"\\bin\\quorvel-host.exe", L"--status", work_ + L"status.log",
                      work_) ||
        !status.WaitForExit(kHostStartPatienceMs, ignored))
      return "(no answer)";
    return status.StandardOutput();
  }
  ::testing::AssertionResult WaitForHook() {
    if (WaitForSingleObject(ready_, kHostStartPatienceMs) != WAIT_OBJECT_0)
      return ::testing::AssertionFailure()
             << "no host installed its hook within " << kHostStartPatienceMs / 1000 << " s";
    PumpFor(kStartSettleMs);
    return ::testing::AssertionSuccess();
  }

  // One notch over a recording window glides the whole distance of `distanceScale`.
  void ExpectNotchGlides(double distanceScale) {
    SCOPED_TRACE("a notch at distance_scale " + std::to_string(distanceScale));
    const HWND window = NewWindow(kOrdinaryClass, 300, 200, 400, 300);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(MoveCursor(500, 350));
    SendWheel(120);
    const int units = NotchUnits(distanceScale);
    EXPECT_TRUE(IsWholeDistance(WaitForDistance(window, WM_MOUSEWHEEL, units), units));
    EXPECT_GT(ReceivedCount(window, WM_MOUSEWHEEL), 1) << "one message: the original went through";
    DestroyNow(window);
  }

  void MarkPackagedFiles(const std::wstring& folder) {
    for (const std::wstring& file : kPackagedFiles)
      ASSERT_TRUE(SetWriteTime(folder + L"\\" + file, kMarkedTime)) << "cannot mark " << Utf8(file);
  }
  // Whether each packaged file still has the mark (`marked`), or was replaced.
  void ExpectMarked(const std::wstring& folder, bool marked) {
    for (const std::wstring& file : kPackagedFiles) {
      EXPECT_EQ(WriteTime(folder + L"\\" + file) == kMarkedTime, marked)
          << Utf8(file) << (marked ? " was replaced" : " was not replaced");
    }
  }

  std::wstring temp_;  // the temporary folder of the installers this test runs
  std::vector<std::pair<std::wstring, std::wstring>> savedTemp_;
};

// The whole life of an installation in a folder of the user's choice (with a space in its path).
TEST_F(InstallerEndToEnd, InstallsRunsUpgradesOverTheRunningHostAndUninstalls) {
  const std::wstring folder = work_ + L"Chosen folder\\Quorvel";
  RemoveDirectoryW(folder.c_str());
  ASSERT_FALSE(Exists(folder)) << "an earlier run left " << Utf8(folder);

  // The installer shows the host's icon and carries the version.
  const std::vector<std::string> icon = IconImages(Installer());
  EXPECT_FALSE(icon.empty()) << "the installer has no icon";
  EXPECT_TRUE(icon == IconImages(UnpackedPackage() + L"bin\\quorvel-host.exe"))
      << "the installer's icon is not the host's";
  EXPECT_EQ(FileVersion(Installer()), Utf8(QUORVEL_WIDE_VERSION) + ".0")
      << "the installer's version resource";

  // A fresh silent installation starts Quorvel at sign-in: the settings file says so, and the
  // Run value is the host's own.
  ASSERT_TRUE(Install(L"/S /D=" + folder));
  ExpectInstalled(folder);
  const std::string written = ReadWholeFile(SettingsFile());
  EXPECT_NE(written.find("\n[startup]"), std::string::npos) << "the settings file:\n" << written;
  EXPECT_NE(written.find("\nstart_with_windows = true"), std::string::npos)
      << "the settings file does not turn start_with_windows on:\n"
      << written;
  if (HasFailure()) return;

  // The user's own settings, then the installed host: it glides with them, and keeps the Run
  // value (which it removes at start when the file does not ask for it).
  const std::string settings =
      "[physics]\ndistance_scale = 3\n\n[startup]\nstart_with_windows = true\n";
  ASSERT_TRUE(WriteWholeFile(SettingsFile(), settings));
  MarkPackagedFiles(folder);
  ASSERT_TRUE(StartInstalledHost(folder));
  ExpectNotchGlides(3.0);
  EXPECT_EQ(Utf8(RegistryText(kRunKey, kRunValue).value_or(L"(missing)")),
            Utf8(Quoted(folder + L"\\bin\\quorvel-host.exe")))
      << "the installed host changed the startup entry";
  if (HasFailure()) return;

  // The installer again, without a folder: it finds the installation, stops the host, replaces
  // the files, keeps the settings and starts the host again.
  ResetEvent(ready_);
  ASSERT_TRUE(Install(L"/S"));
  DWORD status = 0;
  EXPECT_TRUE(host_.WaitForExit(0, status)) << "the running host was not stopped";
  ExpectMarked(folder, false);
  ExpectInstalled(folder);
  EXPECT_EQ(ReadWholeFile(SettingsFile()), settings) << "the settings file changed";
  ASSERT_TRUE(WaitForHook()) << "the host was not started again";
  ExpectNotchGlides(3.0);
  if (HasFailure()) return;

  // The uninstaller stops the host, removes everything, and keeps the settings file.
  ASSERT_TRUE(Uninstall());
  ExpectRemoved(folder);
  EXPECT_EQ(ReadWholeFile(SettingsFile()), settings) << "the settings file did not stay as it was";
  EXPECT_TRUE(Exists(work_ + L"Chosen folder")) << "the folder around the installation went too";
}

// A file the installer cannot replace stops it before any file changes, and says so in its
// exit status; the host it stopped runs again, the installation works as before, and the next run
// replaces it.
TEST_F(InstallerEndToEnd, AFileInUseLeavesTheInstalledCopyAsItWasAndItsHostRunning) {
  ASSERT_TRUE(Install(L"/S"));
  const std::wstring folder = DefaultInstallFolder();
  ExpectInstalled(folder);
  if (HasFailure()) return;
  ASSERT_TRUE(StartInstalledHost(folder));

  const struct {
    const char* what;
    const wchar_t* file;
  } cases[] = {
      // Found in use before anything is set aside.
      {"Quorvel.dll held open by another program", L"bin\\Quorvel.dll"},
      // Found when it is set aside, the last one: the files set aside before it go back.
      {"the readme held open by another program", L"README-windows.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MarkPackagedFiles(folder);
    const HANDLE held = CreateFileW((folder + L"\\" + c.file).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << "cannot open " << Utf8(c.file);
    ResetEvent(ready_);
    EXPECT_TRUE(Install(L"/S", kExitNotInstalled));
    CloseHandle(held);
    EXPECT_TRUE(WaitForHook()) << "the host it stopped does not run again";
    ExpectMarked(folder, true);
    const std::vector<std::wstring> files = FilesUnder(folder);
    EXPECT_EQ(files, kInstalledFiles) << "the installation holds " << Joined(files);
  }
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
  EndRunningHosts();

  ASSERT_TRUE(Install(L"/S"));
  ExpectMarked(folder, false);
  ExpectInstalled(folder);

  ASSERT_TRUE(Uninstall());
  ExpectRemoved(folder);
}

// A folder (here, and so a user's) of any name: the installed host writes the first settings
// file, in UTF-8 and its own layout, reads it back, starts at sign-in and smooths from there.
TEST_F(InstallerEndToEnd, IntoAFolderOfAnyNameTheHostWritesTheFirstSettingsFileAndSmooths) {
  const std::wstring folder = work_ + L"Jos\u00e9 \u00dcber \u6e2c\u8a66 \U0001F5B1\\Quorvel";
  ASSERT_TRUE(Install(L"/S /D=" + folder));
  ExpectInstalled(folder);
  const std::string text = ReadWholeFile(SettingsFile());
  EXPECT_EQ(text.rfind("# quorvel-host settings.", 0), 0u) << "the settings file:\n" << text;
  const host::SettingsResult read =
      host::LoadSettingsFile(std::filesystem::path(SettingsFile()), Utf8(SettingsFile()));
  ASSERT_TRUE(read.settings.has_value()) << read.error->Describe();
  host::Settings startsAtSignIn;
  startsAtSignIn.startWithWindows = true;
  EXPECT_EQ(*read.settings, startsAtSignIn);

  ASSERT_TRUE(StartInstalledHost(folder));
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
  EXPECT_NE(host_.ErrorOutput().find(protocol::kReportSettingsApplied + Utf8(SettingsFile())),
            std::string::npos)
      << host_.ErrorOutput();
  host_.Kill();
  ASSERT_TRUE(Uninstall());
  ExpectRemoved(folder);
}

// A host started with a settings file of its own elsewhere runs again after the upgrade with that
// file, and the upgrade writes nothing the user did not ask for: no startup entry appears, no
// settings file changes.
TEST_F(InstallerEndToEnd, AnUpgradeStartsTheHostAgainAsItRanAndWritesNothingElse) {
  ASSERT_TRUE(Install(L"/S"));
  const std::wstring folder = DefaultInstallFolder();
  const std::string appDataSettings = ReadWholeFile(SettingsFile());
  const std::wstring elsewhere = work_ + L"elsewhere \u00e9\\my.toml";
  const std::string mine = "[physics]\ndistance_scale = 3\n";
  ASSERT_TRUE(MakeFolders(elsewhere));
  ASSERT_TRUE(WriteWholeFile(elsewhere, mine));
  ASSERT_TRUE(StartInstalledHost(folder, L"--config " + Quoted(elsewhere)));
  // Its file does not start it with Windows: it removed the startup entry.
  ASSERT_FALSE(RegistryText(kRunKey, kRunValue).has_value());

  ResetEvent(ready_);
  ASSERT_TRUE(Install(L"/S"));
  DWORD status = 0;
  EXPECT_TRUE(host_.WaitForExit(0, status)) << "the running host was not stopped";
  ASSERT_TRUE(WaitForHook()) << "the host was not started again";
  ExpectNotchGlides(3.0);
  EXPECT_NE(StatusOfHost(folder).find("settings: " + Utf8(elsewhere) + "\n"), std::string::npos)
      << StatusOfHost(folder);
  ExpectInstalled(folder, false);
  EXPECT_EQ(ReadWholeFile(SettingsFile()), appDataSettings);
  EXPECT_EQ(ReadWholeFile(elsewhere), mine);
  EndRunningHosts();
  ASSERT_TRUE(Uninstall());
  ExpectRemoved(folder);
}

// Upgrades killed at points spread over the whole of one's run, the host running: each killed run
// leaves nothing in the temporary folder, and the next run completes the installation and starts
// the host again as it ran.
TEST_F(InstallerEndToEnd, AnUpgradeKilledOnItsWayIsCompletedByTheNextRunWhichStartsTheHostAgain) {
  ASSERT_TRUE(Install(L"/S"));
  const std::wstring folder = DefaultInstallFolder();
  const std::wstring settings = work_ + L"my.toml";
  ASSERT_TRUE(WriteWholeFile(
      settings, "[physics]\ndistance_scale = 3\n[startup]\nstart_with_windows = true\n"));
  ASSERT_TRUE(StartInstalledHost(folder, L"--config " + Quoted(settings)));
  // How long an upgrade over the running host takes here.
  const ULONGLONG start = GetTickCount64();
  ResetEvent(ready_);
  ASSERT_TRUE(Install(L"/S"));
  const auto runMs = static_cast<DWORD>(GetTickCount64() - start);
  ASSERT_TRUE(WaitForHook());
  constexpr DWORD kPoints = 8;
  for (DWORD point = 0; point < kPoints; ++point) {
    const DWORD killMs = runMs * point / kPoints;
    SCOPED_TRACE("killed after " + std::to_string(killMs) + " of " + std::to_string(runMs) + " ms");
    EXPECT_TRUE(KilledInstall(killMs));
    ResetEvent(ready_);
    ASSERT_TRUE(Install(L"/S"));
    // The startup entry is the one its settings file made it write.
    ExpectInstalled(folder, true, L" --config " + Quoted(settings));
    ASSERT_TRUE(WaitForHook()) << "no host runs after the next run";
  }
  ExpectNotchGlides(3.0);
  EndRunningHosts();
}

// An upgrade killed while it waits for a file in use (the host stopped, the new files staged
// beside the old): the old copy is there as it was, and the next run installs and starts the host
// again.
TEST_F(InstallerEndToEnd, AnUpgradeKilledWhileItWaitsForAFileInUseIsCompletedByTheNextRun) {
  ASSERT_TRUE(Install(L"/S"));
  const std::wstring folder = DefaultInstallFolder();
  MarkPackagedFiles(folder);
  ASSERT_TRUE(StartInstalledHost(folder));
  const HANDLE held = CreateFileW((folder + L"\\bin\\Quorvel.dll").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  HostProcess installer;
  ASSERT_TRUE(installer.Start(Installer(), L"/S", work_ + L"installer.log", work_));
  const auto waiting = [&] {
    for (const std::wstring& file : kPackagedFiles)
      if (!Exists(folder + L"\\" + file + L".new")) return false;
    return !host_.Running();
  };
  const bool reached = PumpUntil(waiting, kInstallerPatienceMs);
  installer.Kill();
  CloseHandle(held);
  ASSERT_TRUE(reached) << "the installer did not come to wait for Quorvel.dll";
  EXPECT_TRUE(NothingInTemp("the killed installer"));
  ExpectMarked(folder, true);

  ResetEvent(ready_);
  ASSERT_TRUE(Install(L"/S"));
  ExpectMarked(folder, false);
  ExpectInstalled(folder);
  ASSERT_TRUE(WaitForHook()) << "the host it stopped does not run again";
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
  EndRunningHosts();
}

// What an upgrade killed right after it set the old files aside leaves (bin holds only NAME.old
// and NAME.new files, no host runs): the next run puts the installation right, and starts the host
// when the startup entry says it starts at sign-in.
TEST_F(InstallerEndToEnd, AfterAnUpgradeKilledMidSwapTheNextRunRepairsAndStartsTheHostIfDue) {
  const struct {
    const char* what;
    bool startsAtSignIn;
  } cases[] = {{"with a startup entry", true}, {"without one", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Install(L"/S"));
    const std::wstring folder = DefaultInstallFolder();
    if (!c.startsAtSignIn) RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
    for (const std::wstring& file : kPackagedFiles) {
      const std::wstring path = folder + L"\\" + file;
      ASSERT_TRUE(MoveFileW(path.c_str(), (path + L".old").c_str()));
      ASSERT_TRUE(CopyFileW((path + L".old").c_str(), (path + L".new").c_str(), TRUE));
    }
    ResetEvent(ready_);
    ASSERT_TRUE(Install(L"/S"));
    ExpectInstalled(folder, c.startsAtSignIn);
    if (c.startsAtSignIn) {
      EXPECT_TRUE(WaitForHook()) << "the host was not started";
    } else {
      PumpFor(kStartSettleMs);
      EXPECT_EQ(FindWindowW(protocol::kHostWindowClass, nullptr), nullptr) << "a host runs";
    }
    EndRunningHosts();
    LeavePrefixClean();
  }
}

// A scripted removal that waits, as the README gives it: when it returns, everything is gone.
TEST_F(InstallerEndToEnd, TheReadmesWaitingUninstallReturnsOnceEverythingIsGone) {
  ASSERT_TRUE(Install(L"/S"));
  const std::wstring folder = DefaultInstallFolder();
  ExpectInstalled(folder);
  const std::wstring script = work_ + L"uninstall.cmd";
  ASSERT_TRUE(WriteWholeFile(script,
                             "@echo off\r\n"
                             "\"%LOCALAPPDATA%\\Programs\\Quorvel\\uninstall.exe\" /S "
                             "_?=%LOCALAPPDATA%\\Programs\\Quorvel\r\n"
                             "del \"%LOCALAPPDATA%\\Programs\\Quorvel\\uninstall.exe\"\r\n"
                             "rmdir \"%LOCALAPPDATA%\\Programs\\Quorvel\"\r\n"));
  HostProcess cmd;
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_TRUE(cmd.Start(std::wstring(system) + L"\\cmd.exe", L"/c " + Quoted(script),
                        work_ + L"uninstall.log", work_));
  DWORD status = 0;
  ASSERT_TRUE(cmd.WaitForExit(kInstallerPatienceMs, status));
  EXPECT_EQ(status, 0u) << cmd.ErrorOutput() << cmd.StandardOutput();
  ExpectRemoved(folder);
  EXPECT_TRUE(NothingInTemp("the uninstaller run in place"));
}

// "/D=C:\Some Folder" in quotes installs there; a folder that is no full path is refused, and
// nothing is installed anywhere.
TEST_F(InstallerEndToEnd, AQuotedFolderIsInstalledIntoAndOneThatIsNoFullPathIsRefused) {
  const std::wstring folder = work_ + L"Some Folder\\Quorvel";
  ASSERT_TRUE(Install(L"/S " + Quoted(L"/D=" + folder)));
  ExpectInstalled(folder);
  ASSERT_TRUE(Uninstall());
  ExpectRemoved(folder);

  for (const wchar_t* given : {L"/D=Some Folder\\Quorvel", L"/D=\\Quorvel"}) {
    SCOPED_TRACE(Utf8(given));
    EXPECT_TRUE(Install(L"/S " + Quoted(given), kExitRefused));
    EXPECT_FALSE(KeyExists(kUninstallKey)) << "it was installed";
    EXPECT_FALSE(Exists(folder)) << Utf8(folder) << " was made";
    EXPECT_FALSE(Exists(DefaultInstallFolder())) << Utf8(DefaultInstallFolder()) << " was made";
  }
}

}  // namespace
}  // namespace quorvel::win32test
