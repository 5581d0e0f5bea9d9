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

#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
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
// The installer's exit status when it gave up and left the installed copy as it was.
constexpr DWORD kExitNotInstalled = 4;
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
      wchar_t buffer[MAX_PATH] = {};
      if (SUCCEEDED(file->Load(path.c_str(), STGM_READ)) &&
          SUCCEEDED(link->GetPath(buffer, MAX_PATH, nullptr, 0)))
        target = buffer;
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
    DeleteFileW(Shortcut().c_str());
    DeleteFileW(SettingsFile().c_str());
    RemoveDirectoryW(SettingsFolder().c_str());
  }

  // Runs the installer with these arguments; success when it ended with `expected`.
  ::testing::AssertionResult Install(const std::wstring& arguments, DWORD expected = 0) {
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
  // shortcut, the Installed apps entry and the startup entry.
  void ExpectInstalled(const std::wstring& folder) {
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

    EXPECT_EQ(Utf8(RegistryText(kRunKey, kRunValue).value_or(L"(missing)")), Utf8(Quoted(host)))
        << "the startup entry (HKCU Run " << Utf8(kRunValue) << ")";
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

  // Starts the installed host as its shortcut does (with --quiet) and waits for its hook.
  ::testing::AssertionResult StartInstalledHost(const std::wstring& folder) {
    ResetEvent(ready_);
    if (!host_.Start(folder + L"\\bin\\quorvel-host.exe", L"--quiet", work_ + L"host.log",
                     folder + L"\\bin"))
      return ::testing::AssertionFailure() << host_.LastError();
    return WaitForHook();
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
// exit status; the installation then works as before, and the next run replaces it.
TEST_F(InstallerEndToEnd, AFileInUseLeavesTheInstalledCopyAsItWas) {
  ASSERT_TRUE(Install(L"/S"));
  const std::wstring folder = DefaultInstallFolder();
  ExpectInstalled(folder);
  if (HasFailure()) return;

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
    EXPECT_TRUE(Install(L"/S", kExitNotInstalled));
    CloseHandle(held);
    ExpectMarked(folder, true);
    const std::vector<std::wstring> files = FilesUnder(folder);
    EXPECT_EQ(files, kInstalledFiles) << "the installation holds " << Joined(files);
  }
  ASSERT_TRUE(StartInstalledHost(folder));
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
  host_.Kill();

  ASSERT_TRUE(Install(L"/S"));
  ExpectMarked(folder, false);
  ExpectInstalled(folder);

  ASSERT_TRUE(Uninstall());
  ExpectRemoved(folder);
}

}  // namespace
}  // namespace quorvel::win32test
