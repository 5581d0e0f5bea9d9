// quorvel-host.exe's icons, read from the built program the way Explorer and the notification
// area read them: both icon groups hold every size in 32-bit colour and each image decodes at
// its size; the running icon is the first group (the program's icon in Explorer); and at 16
// pixels the paused icon looks plainly different from the running one.
#include "host/icons/icon_ids.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The built program as a resource file (never run).
struct Program {
  HMODULE module = nullptr;

  Program() {
    std::wstring path;
    for (const char* c = QUORVEL_HOST_EXE; *c != '\0'; ++c) {
      path.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(*c));
    }
    module = LoadLibraryExW(path.c_str(), nullptr,
                            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }
  ~Program() {
    if (module != nullptr) FreeLibrary(module);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
};

// One image of an icon group (the resource's GRPICONDIRENTRY).
struct GroupEntry {
  int width = 0;  // 256 is stored as 0
  int height = 0;
  int bitCount = 0;
  WORD imageId = 0;
};

// The entries of icon group ID, read from the resource bytes; empty when it is missing or its
// size does not match its count.
std::vector<GroupEntry> ReadGroup(HMODULE module, WORD id) {
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(14));
  if (found == nullptr) return {};
  const DWORD size = SizeofResource(module, found);
  const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
  constexpr DWORD kHeader = 6;
  constexpr DWORD kEntry = 14;
  if (bytes == nullptr || size < kHeader) return {};
  WORD count = 0;
  std::memcpy(&count, bytes + 4, sizeof(count));
  if (size != kHeader + kEntry * count) return {};
  std::vector<GroupEntry> entries;
  for (WORD i = 0; i < count; ++i) {
    const unsigned char* entry = bytes + kHeader + kEntry * i;
    GroupEntry read;
    read.width = entry[0] == 0 ? 256 : entry[0];
    read.height = entry[1] == 0 ? 256 : entry[1];
    WORD bitCount = 0;
    std::memcpy(&bitCount, entry + 6, sizeof(bitCount));
    read.bitCount = bitCount;
    std::memcpy(&read.imageId, entry + 12, sizeof(read.imageId));
    entries.push_back(read);
  }
  return entries;
}

// The width of the colour bitmap of icon, or 0.
int IconWidth(HICON icon) {
  ICONINFO info{};
  if (GetIconInfo(icon, &info) == 0) return 0;
  BITMAP bitmap{};
  const int width = GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap) != 0 ? bitmap.bmWidth : 0;
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return width;
}

struct Pixel {
  int r = 0;
  int g = 0;
  int b = 0;
  int a = 0;
};

// Icon ID loaded at 16 by 16 pixels as the tray loads it, row by row; empty when it cannot be.
std::vector<Pixel> Pixels16(HMODULE module, WORD id) {
  constexpr int kSize = 16;
  const auto icon = static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, kSize, kSize, LR_DEFAULTCOLOR));
  if (icon == nullptr) return {};
  ICONINFO info{};
  std::vector<std::uint32_t> bits(kSize * kSize);
  bool read = false;
  if (GetIconInfo(icon, &info) != 0) {
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = kSize;
    format.bmiHeader.biHeight = -kSize;  // top-down
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    const HDC screen = GetDC(nullptr);
    read =
        GetDIBits(screen, info.hbmColor, 0, kSize, bits.data(), &format, DIB_RGB_COLORS) == kSize;
    ReleaseDC(nullptr, screen);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  DestroyIcon(icon);
  if (!read) return {};
  std::vector<Pixel> pixels;
  for (const std::uint32_t bgra : bits) {
    pixels.push_back({static_cast<int>((bgra >> 16) & 0xFF), static_cast<int>((bgra >> 8) & 0xFF),
                      static_cast<int>(bgra & 0xFF), static_cast<int>(bgra >> 24)});
  }
  return pixels;
}

// The mean HSV saturation of the pixels at least half opaque: 0 for greys, 1 for pure colour.
double MeanSaturation(const std::vector<Pixel>& pixels) {
  double sum = 0;
  int counted = 0;
  for (const Pixel& p : pixels) {
    if (p.a < 128) continue;
    const int high = std::max({p.r, p.g, p.b});
    const int low = std::min({p.r, p.g, p.b});
    sum += high == 0 ? 0.0 : static_cast<double>(high - low) / high;
    ++counted;
  }
  return counted == 0 ? 0.0 : sum / counted;
}

// The pixels where a channel (alpha included) differs by more than a quarter of its range.
int PlainlyDifferent(const std::vector<Pixel>& one, const std::vector<Pixel>& other) {
  int count = 0;
  for (std::size_t i = 0; i < one.size() && i < other.size(); ++i) {
    const Pixel& p = one[i];
    const Pixel& q = other[i];
    const int difference = std::max(
        {std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
    if (difference > 64) ++count;
  }
  return count;
}

TEST(HostIcons, EachGroupHoldsEverySizeInFullColourAndEachImageDecodes) {
  const Program program;
  ASSERT_NE(program.module, nullptr) << QUORVEL_HOST_EXE;
  for (const WORD id : {WORD{QUORVEL_ICON_RUNNING}, WORD{QUORVEL_ICON_PAUSED}}) {
    SCOPED_TRACE(id);
    const std::vector<GroupEntry> entries = ReadGroup(program.module, id);
    std::vector<int> sizes;
    for (const GroupEntry& entry : entries) {
      SCOPED_TRACE(entry.width);
      sizes.push_back(entry.width);
      EXPECT_EQ(entry.height, entry.width);
      EXPECT_EQ(entry.bitCount, 32);
      // The image itself (the 256 px one is a PNG) becomes an icon of its size.
      const HRSRC image =
          FindResourceW(program.module, MAKEINTRESOURCEW(entry.imageId), MAKEINTRESOURCEW(3));
      ASSERT_NE(image, nullptr);
      auto* bytes = static_cast<BYTE*>(LockResource(LoadResource(program.module, image)));
      ASSERT_NE(bytes, nullptr);
      const HICON icon =
          CreateIconFromResourceEx(bytes, SizeofResource(program.module, image), TRUE, 0x00030000,
                                   entry.width, entry.height, LR_DEFAULTCOLOR);
      ASSERT_NE(icon, nullptr);
      EXPECT_EQ(IconWidth(icon), entry.width);
      DestroyIcon(icon);
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 48, 256}));
  }
}

BOOL CALLBACK KeepFirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR first) {
  *reinterpret_cast<ULONG_PTR*>(first) =
      IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : ~ULONG_PTR{0};
  return FALSE;  // the first is enough
}

TEST(HostIcons, TheRunningIconIsTheProgramsIcon) {
  const Program program;
  ASSERT_NE(program.module, nullptr) << QUORVEL_HOST_EXE;
  ULONG_PTR first = 0;
  EnumResourceNamesW(program.module, MAKEINTRESOURCEW(14), KeepFirstName,
                     reinterpret_cast<LONG_PTR>(&first));
  EXPECT_EQ(first, ULONG_PTR{QUORVEL_ICON_RUNNING});
}

// What a person sees at 16 px: the running icon is coloured, the paused one grey, and they
// differ plainly over most of their area (not in a detail).
TEST(HostIcons, ThePausedIconDiffersPlainlyAtSixteenPixels) {
  const Program program;
  ASSERT_NE(program.module, nullptr) << QUORVEL_HOST_EXE;
  const std::vector<Pixel> running = Pixels16(program.module, QUORVEL_ICON_RUNNING);
  const std::vector<Pixel> paused = Pixels16(program.module, QUORVEL_ICON_PAUSED);
  ASSERT_EQ(running.size(), 256U);
  ASSERT_EQ(paused.size(), 256U);
  const double runningSaturation = MeanSaturation(running);
  const double pausedSaturation = MeanSaturation(paused);
  const int different = PlainlyDifferent(running, paused);
  std::cout << "16 px: mean saturation running " << runningSaturation << ", paused "
            << pausedSaturation << "; " << different << " of 256 pixels plainly different\n";
  EXPECT_GE(runningSaturation, 0.4);
  EXPECT_LE(pausedSaturation, 0.1);
  EXPECT_GE(different, 64);  // a quarter of the icon
}

}  // namespace
