// The one case folding of program names: the settings file compares its UTF-8 names with it,
// and the host folds the wide names of the settings and of running processes with it, so both
// must call the same names one program. Natively wide text is UTF-32, on Windows UTF-16.
#include "settings/program_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvel {
namespace {

std::wstring Folded(std::wstring text) {
  FoldProgramName(text.data(), text.size());
  return text;
}

struct NameCase {
  const char* name;
  std::string_view utf8A, utf8B;
  std::wstring_view wideA, wideB;
  bool same;
};

TEST(ProgramName, TheSettingsAndTheHostCallTheSameNamesOneProgram) {
  const NameCase cases[] = {
      {"Ascii", "Excel.EXE", "excel.exe", L"Excel.EXE", L"excel.exe", true},
      {"Latin1", "\xC3\x84RGER.EXE", "\xC3\xA4rger.exe", L"\u00C4RGER.EXE", L"\u00E4rger.exe",
       true},
      // The multiplication sign lies among Latin-1's capitals but is no letter.
      {"MultiplicationSign", "a\xC3\x97.exe", "a\xC3\xB7.exe", L"a\u00D7.exe", L"a\u00F7.exe",
       false},
      {"YWithDiaeresis", "\xC5\xB8.exe", "\xC3\xBF.exe", L"\u0178.exe", L"\u00FF.exe", true},
      // Latin Extended-A pairs an even capital with the next code point, but for two runs that
      // pair an odd one.
      {"ExtendedAEven",
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA.exe",
       "\xC5\x82\xC3\xB3"
       "d\xC5\xBA.exe",
       L"\u0141\u00F3d\u017A.exe", L"\u0142\u00F3d\u017A.exe", true},
      {"ExtendedAOdd", "\xC4\xB9\xC5\xBD.exe", "\xC4\xBA\xC5\xBE.exe", L"\u0139\u017D.exe",
       L"\u013A\u017E.exe", true},
      {"ExtendedAOddIsNotTheNextPair", "\xC4\xB9.exe", "\xC4\xBB.exe", L"\u0139.exe", L"\u013B.exe",
       false},
      // The dotted capital I has no one lower-case form: it stays as it is.
      {"DottedCapitalI", "\xC4\xB0.exe", "i.exe", L"\u0130.exe", L"i.exe", false},
      {"Greek", "\xCE\xA3\xCE\xA9.exe", "\xCF\x83\xCF\x89.exe", L"\u03A3\u03A9.exe",
       L"\u03C3\u03C9.exe", true},
      {"Cyrillic", "\xD0\x96\xD0\x81.exe", "\xD0\xB6\xD1\x91.exe", L"\u0416\u0401.exe",
       L"\u0436\u0451.exe", true},
      // Beyond the folded scripts, and beyond the first plane, names compare exactly.
      {"Armenian", "\xD4\xB1.exe", "\xD5\xA1.exe", L"\u0531.exe", L"\u0561.exe", false},
      {"BeyondTheFirstPlane", "\xF0\x9D\x90\x80.exe", "\xF0\x9D\x90\x80.EXE", L"\U0001D400.exe",
       L"\U0001D400.EXE", true},
      {"Longer", "a.exe", "a.exe.exe", L"a.exe", L"a.exe.exe", false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameProgramName(c.utf8A, c.utf8B), c.same);
    EXPECT_EQ(SameProgramName(c.utf8B, c.utf8A), c.same);
    // The settings file looks names up by their folded form: the same verdict.
    EXPECT_EQ(FoldedProgramName(c.utf8A) == FoldedProgramName(c.utf8B), c.same);
    EXPECT_EQ(Folded(std::wstring(c.wideA)) == Folded(std::wstring(c.wideB)), c.same);
  }
}

TEST(ProgramName, FoldingLowersTheFoldedScriptsAndKeepsEverythingElse) {
  EXPECT_EQ(Folded(L"\u00C9\u010C\u03A3\u0416 G\u00C4ME.EXE"),
            L"\u00E9\u010D\u03C3\u0436 g\u00E4me.exe");
  // Already lower case, no case at all, an invalid byte's stand-in and a surrogate half alone.
  const std::wstring kept = L"\u00DF\u4E2D\u6587\uFFFD\u0149\u0138";
  EXPECT_EQ(Folded(kept), kept);
  std::wstring lone(1, static_cast<wchar_t>(0xD835));
  EXPECT_EQ(Folded(lone), lone);
}

// A character cut short at the end of a name is read as its first byte, never past the end.
TEST(ProgramName, ACharacterCutShortAtTheEndIsReadAsItsOwnByte) {
  EXPECT_TRUE(SameProgramName("GAME\xE2\x82", "game\xE2\x82"));
  EXPECT_FALSE(SameProgramName("game\xE2\x82", "game\xE2"));
}

}  // namespace
}  // namespace quorvel
