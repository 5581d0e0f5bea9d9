/*
 * Compares and folds program names one code point at a time, decoding the UTF-8 as it goes.
 * SameProgramName and FoldedProgramName both pass what NextCharacter gives through
 * FoldProgramLetter, which keeps their answers in agreement; FoldProgramName applies the same
 * folding to wide text.
 */
#include "settings/program_name.h"

namespace quorvel {

namespace {

// The next character of UTF-8 text at `i` (advanced past it); a byte that begins no valid
// character stands for itself.
char32_t NextCharacter(std::string_view text, std::size_t& i) noexcept {
  const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char first = byte(i);
  std::size_t length = first < 0x80    ? 1
                       : first >= 0xF0 ? 4
                       : first >= 0xE0 ? 3
                       : first >= 0xC0 ? 2
                                       : 0;
  // Covers ASCII, a stray continuation byte (length 0) and a sequence cut off by the end of the
  // text: each counts as one byte with its own value.
  if (length <= 1 || i + length > text.size()) {
    ++i;
    return first;
  }
  // Keeps the payload bits of the first byte. For 0xC3 0xA9 the mask is 0x1F and leaves 3, and the
  // loop makes (3 << 6) | 0x29 = 0xE9.
  char32_t c = first & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return first;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return c;
}

}  // namespace

char32_t FoldProgramLetter(char32_t c) noexcept {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 0x20;  // Latin-1, but the multiplication sign
  if (c >= 0x100 && c <= 0x17F) {                  // Latin Extended-A: pairs
    if (c == 0x178) return 0xFF;
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (oddUpper) return c % 2 == 1 ? c + 1 : c;
    return c % 2 == 0 ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

void FoldProgramName(wchar_t* text, std::size_t length) noexcept {
  for (std::size_t i = 0; i < length; ++i) {
    text[i] = static_cast<wchar_t>(FoldProgramLetter(static_cast<char32_t>(text[i])));
  }
}

bool SameProgramName(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (FoldProgramLetter(NextCharacter(a, i)) != FoldProgramLetter(NextCharacter(b, j)))
      return false;
  }
  // Both must be used up, or a name would equal any longer one that begins with it.
  return i == a.size() && j == b.size();
}

std::u32string FoldedProgramName(std::string_view name) {
  std::u32string folded;
  for (std::size_t i = 0; i < name.size();)
    folded.push_back(FoldProgramLetter(NextCharacter(name, i)));
  return folded;
}

}  // namespace quorvel
