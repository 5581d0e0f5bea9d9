// The one case folding that program names get, wherever two are compared: in the settings file
// (one [[program]] per program), in the host's hook and fact cache (the name of the process
// under the cursor against the settings'), in its settings window and its menu. Letters of the
// scripts program names are mostly written in fold to lower case: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic; every other character stays as it is. The same on every
// platform, whatever the system's own case tables say.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// The lower-case form of one character (a Unicode code point).
char32_t FoldProgramLetter(char32_t c) noexcept;

// Folds wide text in place, unit by unit: UTF-16 on Windows, UTF-32 elsewhere (every letter that
// folds lies in the Basic Multilingual Plane, so a surrogate is never touched).
void FoldProgramName(wchar_t* text, std::size_t length) noexcept;

// Two program names in UTF-8 are one program: equal once folded. A byte that begins no valid
// UTF-8 character compares as itself.
bool SameProgramName(std::string_view a, std::string_view b) noexcept;

// A program name in UTF-8, folded, character by character: SameProgramName(a, b) exactly when
// the two are equal (a key for looking names up).
std::u32string FoldedProgramName(std::string_view name);

}  // namespace quorvel
