// The library as the loader sees it: the six exports by name and by ordinal, and the version
// resource.
#include "desktop_fixture.h"

#include <array>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::win32test {
namespace {

// Checks the built library from outside, through the loader and through the version block of its
// file. One test walks a table of names whose positions are the ordinals, then confirms that the
// loaded module is the file at LibraryPath(). The other never touches the module: it copies the
// version block of that same path into a buffer and reads both the fixed numbers and the strings
// from it. The two tests share no state and can run in either order.
TEST(Win32Exports, EachNameAndItsOrdinalResolveToTheSameAddress) {
  const HMODULE module = Quorvel().module;
  ASSERT_NE(module, nullptr) << "Quorvel.dll could not be loaded from beside the program";
  constexpr std::array<const char*, 6> kNames = {"ClearScrollVelocity", "PushScrollEvent",
                                                 "SetScrollPhysics",    "StartSmoothScroll",
                                                 "StopSmoothScroll",    "PushScrollEventEx"};
  // Ordinals count from 1 and the array from 0, so ordinal 4 is compared with kNames[3],
  // StartSmoothScroll. Reordering the array breaks the test even when every name is still
  // exported.
  for (unsigned ordinal = 1; ordinal <= kNames.size(); ++ordinal) {
    const char* name = kNames[ordinal - 1];
    void* const byName = ExportByName(module, name);
    EXPECT_NE(byName, nullptr) << name;
    EXPECT_EQ(ExportByOrdinal(module, ordinal), byName) << name << " is not ordinal " << ordinal;
  }
  // Six exports and no more.
  EXPECT_EQ(ExportByOrdinal(module, 7), nullptr);
  // The library is the one beside the program, loaded by its full path.
  std::wstring loaded(MAX_PATH, L'\0');
  // The call returns the length without the terminator, so the resize cuts the MAX_PATH buffer
  // down to the path itself.
  loaded.resize(GetModuleFileNameW(module, loaded.data(), static_cast<DWORD>(loaded.size())));
  EXPECT_EQ(CompareStringOrdinal(loaded.c_str(), -1, LibraryPath().c_str(), -1, TRUE), CSTR_EQUAL);
}

TEST(Win32Exports, TheVersionResourceReads1420) {
  const std::wstring path = LibraryPath();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<unsigned char> data(size);
  ASSERT_NE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()), 0);

  void* value = nullptr;
  UINT length = 0;
  ASSERT_NE(VerQueryValueW(data.data(), L"\\", &value, &length), 0);
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each half packs two 16-bit numbers, the higher one first: 0x00010004 is 1.4 and 0x00020000 is
  // 2.0, together 1.4.2.0.
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 4u);
  EXPECT_EQ(fixed->dwFileVersionLS, (2u << 16) | 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 4u);
  EXPECT_EQ(fixed->dwProductVersionLS, (2u << 16) | 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  // The string table, found through the translation the resource names.
  struct Translation {
    WORD language;
    WORD codePage;
  };
  ASSERT_NE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length), 0);
  ASSERT_GE(length, sizeof(Translation));
  const auto* translation = static_cast<const Translation*>(value);
  std::wostringstream table;
  // setw holds for one insertion only, so it is repeated, while hex and the fill stay. Language
  // 0x0409 with code page 0x04B0 gives 040904b0.
  table << L"\\StringFileInfo\\" << std::hex << std::setfill(L'0') << std::setw(4)
        << translation->language << std::setw(4) << translation->codePage << L"\\";
  for (const wchar_t* key : {L"FileVersion", L"ProductVersion"}) {
    const std::wstring block = table.str() + key;
    ASSERT_NE(VerQueryValueW(data.data(), block.c_str(), &value, &length), 0) << "no " << key;
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), L"1.4.2.0");
  }
}

}  // namespace
}  // namespace quorvel::win32test
