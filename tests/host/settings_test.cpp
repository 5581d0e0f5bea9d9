// quorvel-host's settings file: what it accepts, what it refuses and where, and the example
// file that documents every key.
#include "settings/settings.h"

#include "test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quorvel::host {
namespace {

// Reads in binary mode, so line ends and any byte order mark come back byte for byte and the
// comparison with the writer's output is exact. A file that can't be opened gives an empty string
// rather than a failure, which is why a caller that searches the text first asserts that it is not
// empty.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Goes through char8_t because std::filesystem::path then takes the bytes as UTF-8 on every
// platform. Built from a plain std::string, Windows would read them in the active code page and a
// name with an umlaut or a euro sign would reach another file.
std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Binary mode keeps the size on disk equal to text.size(), which the size limit test needs:
// newline translation on Windows would add a byte per line. The temporary stream truncates an
// existing file, then flushes and closes at the end of the statement, so a load on the next line
// sees the whole text.
void Write(const std::string& utf8Path, const std::string& text) {
  std::ofstream(FsPath(utf8Path), std::ios::binary) << text;
}

// Sets the name and leaves the other fields as ProgramSettings initialises them, so an expected
// value lists just what its [[program]] table sets.
ProgramSettings Program(const char* name) {
  ProgramSettings program;
  program.name = name;
  return program;
}

// --- Accepted files ------------------------------------------------------------------------------

struct ValidCase {
  // Shown through SCOPED_TRACE, so a failure in the shared loop names the case it came from.
  const char* name;
  const char* text;
  // A plain function pointer is enough because the lambdas capture nothing. It is applied to a
  // fresh Settings to build the expected value.
  void (*change)(Settings&);  // what differs from the defaults
};

// Compares the whole Settings object and not just the changed field, so a key that also disturbs
// another field, or a default that moves while parsing, fails the case.
TEST(Settings, ValidFilesSetWhatTheySayAndKeepTheRestAtTheDefaults) {
  const ValidCase cases[] = {
      {"Empty", "", [](Settings&) {}},
      {"OnlyCommentsAndBlankLines", "# nothing set\n\n   \n# [physics]\n", [](Settings&) {}},
      {"EmptyTables", "[physics]\n[pass_through]\n[startup]\n", [](Settings&) {}},
      {"ByteOrderMark", "\xEF\xBB\xBF[physics]\nsmoothing_ms = 90\n",
       [](Settings& s) { s.smoothingMs = 90; }},
      {"CrLfLineEnds",
       "[physics]\r\nsmoothing_ms = 90\r\n[startup]\r\nstart_with_windows = true\r\n",
       [](Settings& s) {
         // The text has a carriage return after headers, after a number and after a boolean; none
         // of them may become part of the value before it.
         s.smoothingMs = 90;
         s.startWithWindows = true;
       }},
      {"IntegersForNumbers", "[physics]\ndistance_scale = 13\nacceleration_gain = 2\n",
       [](Settings& s) {
         // The file writes 13 and 2 as TOML integers, a type apart from TOML floats. The same
         // fields take fractions such as 0.05 in other cases, so the parser has to accept both
         // types for one key.
         s.distanceScale = 13;
         s.accelerationGain = 2;
       }},
      {"LowerLimitsAreValid",
       "[physics]\ndistance_scale = 0.05\nsmoothing_ms = 10\nacceleration_gain = 0\n"
       "momentum_gain = 0.0\n",
       [](Settings& s) {
         // The limits are inclusive. The comparison is exact, so the text 0.05 must become the
         // same double as the literal here. The refused cases hold the other side of the limit
         // with 0.0499.
         s.distanceScale = 0.05;
         s.smoothingMs = 10;
         s.accelerationGain = 0;
         s.momentumGain = 0;
       }},
      {"UpperLimitsAreValid",
       "[physics]\ndistance_scale = 20.0\nsmoothing_ms = 400\nacceleration_gain = 4\n"
       "momentum_gain = 4e0\n",
       [](Settings& s) {
         // The gain is written as 4e0 in the text: an exponent form is an ordinary float and lands
         // exactly on the upper limit.
         s.distanceScale = 20;
         s.smoothingMs = 400;
         s.accelerationGain = 4;
         s.momentumGain = 4;
       }},
      {"NegativeZeroGain", "[physics]\nmomentum_gain = -0.0\n",
       [](Settings& s) { s.momentumGain = 0; }},
      {"PartialPassThrough", "[pass_through]\nfullscreen = false\n",
       [](Settings& s) { s.fullscreen = false; }},
      {"NameLists",
       "[pass_through]\nexcluded_programs = ['Game.EXE', \"caf\xC3\xA9.exe\"]\n"
       "excluded_classes = [\n  \"ConsoleWindowClass\",  # the console\n  "
       "'Chrome_WidgetWin_1',\n]\n",
       [](Settings& s) {
         // Names keep the letter case of the file, so "Game.EXE" is not folded when it is stored.
         // The text also mixes both TOML quote styles and has a comment and a trailing comma
         // inside an array that spans lines.
         s.excludedPrograms = {"Game.EXE", "caf\xC3\xA9.exe"};
         s.excludedClasses = {"ConsoleWindowClass", "Chrome_WidgetWin_1"};
       }},
      // At the length limit: 64 characters; 30 beyond the first plane and ".exe" (64 units).
      {"NamesOfTheLongestLength",
       "[pass_through]\nexcluded_classes = "
       "['xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx']\nexcluded_programs = "
       "['"
       "\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F"
       "\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE"
       "\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F"
       "\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE"
       "\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F"
       "\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE.exe']\n",
       [](Settings& s) {
         // Exactly 64 characters pass here, while the refused case ClassNameTooLong has 65.
         s.excludedClasses = {std::string(64, 'x')};
         // The limit counts UTF-16 units, not bytes or characters: 30 characters of two units each
         // plus 4 for ".exe" make 64. In UTF-8 the same name is 30 * 4 + 4 = 124 bytes, so a limit
         // on bytes would wrongly refuse it.
         s.excludedPrograms = {
             "\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0"
             "\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F"
             "\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E"
             "\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE"
             "\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0"
             "\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE.exe"};
       }},
      {"InlineTable", "physics = { smoothing_ms = 120, momentum_gain = 2 }\n",
       [](Settings& s) {
         // An inline table at the top level is the same table as one under a [physics] header, so
         // its keys must be checked and stored in the same way.
         s.smoothingMs = 120;
         s.momentumGain = 2;
       }},
      {"DottedKeys", "physics.smoothing_ms = 120\npass_through.ctrl_wheel = false\n",
       [](Settings& s) {
         // Dotted keys before any header create their tables implicitly. They must not be taken
         // for keys outside any table, which is an error of its own among the refused files.
         s.smoothingMs = 120;
         s.ctrlWheel = false;
       }},
      // [[program]] tables: each in the order of the file, with only what it sets.
      {"Programs",
       "[physics]\nsmoothing_ms = 90\n\n[[program]]\nname = \"Excel.EXE\"\ndistance_scale = 3\n"
       "smoothing_ms = 120\n\n[[program]]\nname = 'game.exe'\nenabled = false\n\n[[program]]\n"
       "name = \"caf\xC3\xA9.exe\"\nacceleration_gain = 0\nmomentum_gain = 4\nenabled = true\n",
       [](Settings& s) {
         // The value of [physics] stays in the general settings and is not copied into the
         // programs: the expected game.exe below has no smoothing of its own, although 90 applies
         // to the whole file.
         s.smoothingMs = 90;
         ProgramSettings excel = Program("Excel.EXE");
         excel.distanceScale = 3;
         excel.smoothingMs = 120;
         ProgramSettings game = Program("game.exe");
         game.enabled = false;
         // The text also says enabled = true for this program, yet nothing is set for it here:
         // writing the default out gives the same ProgramSettings as leaving the key away.
         ProgramSettings cafe = Program("caf\xC3\xA9.exe");
         cafe.accelerationGain = 0;
         cafe.momentumGain = 4;
         s.programs = {excel, game, cafe};
       }},
      {"ProgramWithOnlyAName", "[[program]]\nname = \"notepad.exe\"\n",
       [](Settings& s) { s.programs = {Program("notepad.exe")}; }},
      {"ProgramsBetweenTables",
       "[[program]]\nname = \"a.exe\"\n[startup]\nstart_with_windows = true\n[[program]]\n"
       "name = \"b.exe\"\n",
       [](Settings& s) {
         // A [startup] table between two [[program]] headers does not end the array: the second
         // header appends to the same list, so both programs are expected in file order.
         s.startWithWindows = true;
         s.programs = {Program("a.exe"), Program("b.exe")};
       }},
      {"ProgramsAsAnInlineArray", "program = [{ name = \"a.exe\", smoothing_ms = 10 }]\n",
       [](Settings& s) {
         // An inline array of inline tables is the same TOML structure as [[program]] headers. The
         // refused case ProgramAsAListOfNames shows that an array of strings is not accepted in
         // its place.
         ProgramSettings a = Program("a.exe");
         a.smoothingMs = 10;
         s.programs = {a};
       }},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsResult r = ParseSettings(c.text, "quorvel-host.toml");
    // ASSERT stops the test here because the lines below dereference r.settings. The message reads
    // r.error only when the assertion fails, so an accepted file, which has no error, never gets
    // there.
    ASSERT_TRUE(r.settings.has_value()) << r.error->Describe();
    // A result holds either settings or an error, not both. Warnings are separate and can
    // accompany accepted settings.
    EXPECT_FALSE(r.error.has_value());
    Settings expected;
    c.change(expected);
    EXPECT_EQ(*r.settings, expected);
  }
}

// --- Refused files -------------------------------------------------------------------------------

struct InvalidCase {
  const char* name;
  const char* text;
  // 0 leaves the exact line open, but the loop still requires a line above 0, so the error must
  // point somewhere in the text.
  int line;
  int column;           // 0: not checked (the parser's choice)
  // Matched as a substring, so a case can pin the start of a message, its end or just the decisive
  // words. Messages that come from the TOML parser are pinned by "not valid TOML" alone.
  const char* message;  // text the message contains
};

// Lines and columns count from 1, and a bad value is reported where the value starts. In "
// smoothing_ms = 5" the two spaces, the 12 characters of the key and " = " fill columns 1 to 17,
// so the 5 is at 18. An unknown key is reported at the key itself, so at column 1 when it is not
// indented.
TEST(Settings, InvalidFilesAreRefusedWithWhereAndWhatWasExpected) {
  // A bad list item is reported at the item, not at its list. In excluded_programs = ["a.exe", 5]
  // the bracket is at column 21, the first item fills 22 to 28, and the 5 is at 31. A [[program]]
  // without a name has no value to point at, so its header is reported. When a program is named
  // twice, the error stands at the later name and the message cites the line of the earlier name,
  // not of its header.
  const InvalidCase cases[] = {
      // Physics values outside their limits, or not finite.
      {"SmoothingBelow", "# tuned\n[physics]\n  smoothing_ms = 5\n", 3, 18,
       "smoothing_ms is 5, expected a number from 10 to 400"},
      {"SmoothingAbove", "[physics]\nsmoothing_ms = 400.5\n", 2, 16,
       "smoothing_ms is 400.5, expected a number from 10 to 400"},
      {"DistanceJustBelow", "[physics]\ndistance_scale = 0.0499\n", 2, 18,
       "distance_scale is 0.0499, expected a number from 0.05 to 20"},
      {"DistanceJustAbove", "[physics]\ndistance_scale = 20.000001\n", 2, 18,
       "expected a number from 0.05 to 20"},
      {"NegativeGain", "[physics]\nacceleration_gain = -0.1\n", 2, 21,
       "acceleration_gain is -0.1, expected a number from 0 to 4"},
      {"GainAbove", "[physics]\nmomentum_gain = 5\n", 2, 17,
       "momentum_gain is 5, expected a number from 0 to 4"},
      {"HugeInteger", "[physics]\nsmoothing_ms = 9223372036854775807\n", 2, 16,
       "smoothing_ms is 9223372036854775807, expected"},
      {"Nan", "[physics]\ndistance_scale = nan\n", 2, 18,
       "distance_scale is nan, expected a number"},
      {"Infinity", "[physics]\nsmoothing_ms = +inf\n", 2, 16, "smoothing_ms is inf, expected"},
      {"MinusInfinity", "[physics]\nmomentum_gain = -inf\n", 2, 17,
       "momentum_gain is -inf, expected"},
      // Wrong types.
      {"StringForNumber", "[physics]\nsmoothing_ms = \"70\"\n", 2, 16,
       "smoothing_ms is \"70\", expected a number from 10 to 400"},
      {"BooleanForNumber", "[physics]\nsmoothing_ms = true\n", 2, 16, "smoothing_ms is true"},
      {"DateForNumber", "[physics]\nsmoothing_ms = 1979-05-27\n", 2, 16, "smoothing_ms is a date"},
      {"NumberForSwitch", "[pass_through]\nctrl_wheel = 1\n", 2, 14,
       "ctrl_wheel is 1, expected true or false"},
      {"StringForSwitch", "[startup]\nstart_with_windows = \"yes\"\n", 2, 22,
       "start_with_windows is \"yes\", expected true or false"},
      {"StringForList", "[pass_through]\nexcluded_programs = \"game.exe\"\n", 2, 21,
       "excluded_programs is \"game.exe\", expected a list of program names"},
      {"NumberInList", "[pass_through]\nexcluded_programs = [\"a.exe\", 5]\n", 2, 31,
       "item 2 of excluded_programs is 5, expected a program name in quotes"},
      {"ListInList", "[pass_through]\nexcluded_classes = [[\"Edit\"]]\n", 2, 21,
       "item 1 of excluded_classes is an array, expected a window class name"},
      {"EmptyClassName", "[pass_through]\nexcluded_classes = [\"Edit\", \"\"]\n", 2, 29,
       "item 2 of excluded_classes is empty, expected a non-empty window class name"},
      {"ClassNameTooLong",
       "[pass_through]\nexcluded_classes = "
       "['xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx']\n",
       2, 21, "expected a window class name of at most 64 characters"},
      // 31 characters beyond the first plane count twice: with ".exe", 66 UTF-16 units.
      {"ProgramNameTooLongInUtf16",
       "[pass_through]\nexcluded_programs = "
       "['"
       "\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F"
       "\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE"
       "\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F"
       "\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE"
       "\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F"
       "\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE.exe']\n",
       2, 22, "expected a program name of at most 64 characters"},
      {"EmptyProgramName", "[pass_through]\nexcluded_programs = ['']\n", 2, 22,
       "item 1 of excluded_programs is empty, expected a non-empty program name"},
      {"ProgramNameWithNul", "[pass_through]\nexcluded_programs = [\"game\\u0000.exe\"]\n", 2, 22,
       "item 1 of excluded_programs holds a NUL character"},
      {"ClassNameWithNul", "[pass_through]\nexcluded_classes = ['Edit', \"\\u0000\"]\n", 2, 29,
       "item 2 of excluded_classes holds a NUL character"},
      {"ProgramWithFolder", "[pass_through]\nexcluded_programs = ['C:\\Games\\game.exe']\n", 2, 22,
       "item 1 of excluded_programs is \"C:\\Games\\game.exe\", expected a program's file name "
       "without its folder"},
      // Program names that could never match: a space at either end.
      {"ProgramNameWithALeadingSpace", "[pass_through]\nexcluded_programs = [' game.exe']\n", 2, 22,
       "item 1 of excluded_programs is \" game.exe\", which starts with a space that no "
       "program's file name has"},
      {"ProgramTableNameWithATrailingSpace", "[[program]]\nname = 'excel.exe '\n", 2, 8,
       "name of [[program]] 1 is \"excel.exe \", which ends with a space"},
      {"ReverseNotASwitch", "[wheel]\nreverse_vertical = 1\n", 2, 20,
       "reverse_vertical is 1, expected true or false"},
      // A table where a value belongs, and a value where a table belongs.
      {"TableForNumber", "[physics]\nsmoothing_ms = 70\n[physics.smoothing_ms]\n", 0, 0,
       "not valid TOML"},
      {"SubTableForNumber", "[physics.smoothing_ms]\nx = 1\n", 1, 0,
       "smoothing_ms is a table, expected a number from 10 to 400"},
      {"InlineTableForSwitch", "[pass_through]\nctrl_wheel = { on = true }\n", 2, 14,
       "ctrl_wheel is a table, expected true or false"},
      {"ValueForTable", "\nphysics = 5\n", 2, 11, "physics is 5, expected a table [physics]"},
      {"ArrayOfTables", "[[physics]]\nsmoothing_ms = 70\n", 1, 0,
       "physics is an array, expected a table [physics]"},
      // Unknown names.
      {"UnknownKey", "[physics]\nsmoothing_ms = 70\nsmoothingMs = 70\n", 3, 1,
       "unknown key \"smoothingMs\" in [physics], expected distance_scale, smoothing_ms, "
       "acceleration_gain or momentum_gain"},
      {"KeyInTheWrongTable", "[physics]\nctrl_wheel = false\n", 2, 1,
       "unknown key \"ctrl_wheel\" in [physics]: it belongs in [pass_through]"},
      {"KeyOutsideAnyTable", "smoothing_ms = 70\n", 1, 1,
       "smoothing_ms is outside any table: it belongs in [physics]"},
      {"UnknownTable", "[startup]\n[display]\nrate = 60\n", 2, 0,
       "unknown table [display], expected [physics], [pass_through], [wheel], [startup] or "
       "[[program]]"},
      {"UnknownTopLevelKey", "version = 2\n", 1, 1,
       "unknown key \"version\", expected the tables [physics], [pass_through], [wheel], [startup] "
       "and "
       "[[program]]"},
      {"UnknownSubTable", "[physics.extra]\n", 1, 0, "unknown key \"extra\" in [physics]"},
      // Not TOML.
      {"MissingValue", "[physics]\nsmoothing_ms =\n", 2, 0, "not valid TOML"},
      {"DuplicateKey", "[physics]\nsmoothing_ms = 70\nsmoothing_ms = 80\n", 3, 0, "not valid TOML"},
      {"DuplicateTable", "[physics]\n[startup]\n[physics]\n", 3, 0, "not valid TOML"},
      {"BareWord", "[pass_through]\nctrl_wheel = yes\n", 2, 0, "not valid TOML"},
      {"NotUtf8", "# caf\xE9\n", 1, 0, "not valid TOML"},
      // Of several faults the first in the text is reported (tables are not read in text order).
      {"FirstFaultInTheText", "[startup]\nstart_with_windows = 1\n[physics]\nsmoothing_ms = 5\n", 2,
       22, "start_with_windows is 1"},
      {"FirstFaultOnALine", "[pass_through]\nexcluded_classes = ['', 7]\n", 2, 21,
       "item 1 of excluded_classes is empty"},
      // [[program]] tables.
      {"ProgramWithoutAName", "[[program]]\nname = \"a.exe\"\n\n[[program]]\nsmoothing_ms = 90\n",
       4, 1, "[[program]] 2 has no name, expected a line such as name = \"excel.exe\""},
      {"ProgramNameNotText", "[[program]]\nname = 7\n", 2, 8,
       "name of [[program]] 1 is 7, expected a program name in quotes such as \"game.exe\""},
      {"ProgramNameEmpty", "[[program]]\nname = ''\n", 2, 8,
       "name of [[program]] 1 is empty, expected a non-empty program name"},
      {"ProgramNameWithFolder", "[[program]]\nname = 'C:\\Tools\\a.exe'\n", 2, 8,
       "expected a program's file name without its folder"},
      {"ProgramNameTooLong",
       "[[program]]\nname = "
       "'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.exe'\n",
       2, 8, "expected a program name of at most 64 characters"},
      {"ProgramValueOutsideItsLimits", "[[program]]\nname = 'a.exe'\nsmoothing_ms = 401\n", 3, 16,
       "smoothing_ms is 401, expected a number from 10 to 400"},
      {"ProgramValueNotANumber", "[[program]]\nname = 'a.exe'\ndistance_scale = '3'\n", 3, 18,
       "distance_scale is \"3\", expected a number from 0.05 to 20"},
      {"ProgramEnabledNotASwitch", "[[program]]\nname = 'a.exe'\nenabled = 0\n", 3, 11,
       "enabled in [[program]] 1 is 0, expected true or false"},
      {"ProgramUnknownKey", "[[program]]\nname = 'a.exe'\nsmoothing = 90\n", 3, 1,
       "unknown key \"smoothing\" in [[program]] 1, expected name, enabled, distance_scale, "
       "smoothing_ms, acceleration_gain or momentum_gain"},
      {"ProgramKeyOfAnotherTable", "[[program]]\nname = 'a.exe'\nctrl_wheel = false\n", 3, 1,
       "unknown key \"ctrl_wheel\" in [[program]] 1: it belongs in [pass_through]"},
      {"ProgramTwiceInAnotherCase",
       "[[program]]\nname = \"Excel.exe\"\n[[program]]\nname = \"b.exe\"\n[[program]]\n"
       "smoothing_ms = 100\nname = \"EXCEL.EXE\"\n",
       7, 8,
       "name of [[program]] 3 is \"EXCEL.EXE\", a program that the [[program]] on line 2 names "
       "already, expected one [[program]] per program"},
      {"ProgramTwiceBeyondAscii",
       "[[program]]\nname = \"\xC3\x89\xC4\x8C\xCE\xA3\xD0\x96.exe\"\n[[program]]\n"
       "name = \"\xC3\xA9\xC4\x8D\xCF\x83\xD0\xB6.EXE\"\n",
       4, 8, "a program that the [[program]] on line 2 names already"},
      {"ProgramAsOneTable", "[program]\nname = 'a.exe'\n", 1, 1,
       "program is a table, expected [[program]] tables (two brackets)"},
      {"ProgramAsAValue", "program = 'a.exe'\n", 1, 11,
       "program is \"a.exe\", expected [[program]]"},
      {"ProgramAsAListOfNames", "program = ['a.exe']\n", 1, 11,
       "program is an array, expected [[program]] tables"},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsResult r = ParseSettings(c.text, "quorvel-host.toml");
    // A single fault refuses the whole file: the valid values beside it are not handed back as
    // partial settings.
    EXPECT_FALSE(r.settings.has_value());
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->file, "quorvel-host.toml");
    // Faults in the text share one kind, whether the TOML parser or the checks of names and limits
    // found them. The kinds for a missing or unreadable file belong to loading from disk.
    EXPECT_EQ(r.error->fault, SettingsFault::kInvalid);
    const std::string described = r.error->Describe();
    if (c.line != 0) {
      EXPECT_EQ(r.error->line, c.line) << described;
    } else {
      // The position is the parser's choice here, but a 0 would mean an error of the whole file,
      // which a fault in the text must not be.
      EXPECT_GT(r.error->line, 0) << described;
    }
    if (c.column != 0) {
      EXPECT_EQ(r.error->column, c.column) << described;
    }
    EXPECT_NE(r.error->message.find(c.message), std::string::npos) << described;
  }
}

// Pins the form file:line:column: message, and how it shrinks when a position is unknown.
TEST(Settings, TheDescriptionNamesTheFileLineAndColumn) {
  const SettingsResult r =
      ParseSettings("# tuned\n[physics]\n  smoothing_ms = 5\n", "quorvel-host.toml");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->Describe(),
            "quorvel-host.toml:3:18: smoothing_ms is 5, expected a number from 10 to 400");
  // The braces give file, line, column and message in that order. A column of 0 drops the column
  // and its colon; on the next line, a line of 0 drops both numbers, as for a file that does not
  // exist.
  EXPECT_EQ((SettingsError{"a.toml", 4, 0, "bad"}).Describe(), "a.toml:4: bad");
  EXPECT_EQ((SettingsError{"a.toml", 0, 0, "does not exist"}).Describe(), "a.toml: does not exist");
}

TEST(Settings, LongTextInAMessageIsCutAtACharacterBoundary) {
  // 59 ASCII characters, then two-byte characters: the cut falls inside the 60th byte's pair.
  const std::string name = std::string(59, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9";
  // The key is quoted because a bare TOML key may hold only ASCII letters, digits, underscores and
  // hyphens. Unquoted, the file would fail as invalid TOML before any message could quote the
  // name.
  const SettingsResult r = ParseSettings("[physics]\n\"" + name + "\" = 1\n", "f.toml");
  ASSERT_TRUE(r.error.has_value());
  // Expecting the dots straight after the last "a" proves that the first byte of the split pair
  // was dropped too. The name is 59 + 3 * 2 = 65 bytes long, and 59 of them remain.
  EXPECT_NE(r.error->message.find("\"" + std::string(59, 'a') + "...\""), std::string::npos)
      << r.error->message;
}

TEST(Settings, ATableNameInAMessageIsCutAtACharacterBoundary) {
  // 59 ASCII characters and an a-umlaut: cutting at 60 bytes would split the umlaut.
  const std::string name = std::string(59, 'a') + "\xC3\xA4";
  // At 59 + 2 = 61 bytes the name is one byte over the cut, the shortest that can split its last
  // character. Table names are shown in brackets instead of quotes, so this message needs its own
  // check.
  const SettingsResult r = ParseSettings("[\"" + name + "\"]\n", "f.toml");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_NE(r.error->message.find("unknown table [" + std::string(59, 'a') + "...]"),
            std::string::npos)
      << r.error->message;
}

// A key or header of `parts` parts, each `part`, joined by `dot`.
std::string Dotted(std::size_t parts, const std::string& part, const std::string& dot = ".") {
  std::string text = part;
  // Dotted(3, "a") gives "a.a.a". With the separator "\".\"" the caller adds the outermost quotes,
  // so that each part becomes a quoted key of its own.
  for (std::size_t i = 1; i < parts; ++i) text += dot + part;
  return text;
}

// The number of parts has to be checked on the raw text, before the parser runs, because a deep
// key exhausts the stack and would end the test program instead of failing one case. That check
// must therefore tell keys from strings, comments and values by itself, which the cases without an
// error here exercise.
TEST(Settings, KeysOfTooManyPartsAreRefusedBeforeTheyAreParsed) {
  struct Case {
    const char* name;
    std::string text;
    int line;  // 0: passes the depth check (the parser then judges the file)
    int column;
  };
  const std::size_t huge = 25000;  // overflows the parser's stack if it gets to parse it
  const Case cases[] = {
      {"HugeHeader", "[" + Dotted(huge, "a") + "]\n", 1, 2},
      {"HugeArrayOfTablesHeader", "# x\n[[" + Dotted(huge, "b") + "]]\n", 2, 3},
      {"HugeDottedKey", "[physics]\n  " + Dotted(huge, "k") + " = 1\n", 2, 3},
      {"HugeQuotedParts", "\"" + Dotted(huge, "q", "\".\"") + "\" = 1\n", 1, 1},
      {"HugeWithBlanks", "[" + Dotted(huge, "a", " . ") + "]\n", 1, 2},
      {"HugeInAnInlineTable", "[physics]\nx = { " + Dotted(huge, "i") + " = 1 }\n", 2, 7},
      {"AfterAMultiLineString",
       "[pass_through]\nx = \"\"\"\nline\n\"\"\"\n" + Dotted(65, "m") + " = 1\n", 5, 1},
      {"JustOverTheLimit", "[" + Dotted(kMaxKeyParts + 1, "a") + "]\n", 1, 2},
      {"AtTheLimit", "[" + Dotted(kMaxKeyParts, "a") + "]\n", 0, 0},
      // Dots that are no key's: inside strings and comments, and in values.
      {"DotsInAString", "[pass_through]\nexcluded_programs = ['" + Dotted(huge, "s") + "']\n", 0,
       0},
      {"DotsInAMultiLineString", "x = '''\n" + Dotted(huge, "s") + "\n'''\n", 0, 0},
      {"DotsInAComment", "# " + Dotted(huge, "c") + "\n[physics]\n", 0, 0},
      {"DotsInValues", "[physics]\ndistance_scale = 1.5\nsmoothing_ms = 70.25\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsResult r = ParseSettings(c.text, "f.toml");
    if (c.line == 0) {
      // These files may still be refused for other reasons: the name made of 25000 dotted parts is
      // far over 64 characters, and a top-level x is no known key. What matters is that the error
      // does not speak of parts.
      if (r.error) {
        EXPECT_EQ(r.error->message.find("parts"), std::string::npos) << r.error->Describe();
      }
      // Skips the checks of the position below, which apply to refused keys only.
      continue;
    }
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->line, c.line) << r.error->Describe();
    EXPECT_EQ(r.error->column, c.column) << r.error->Describe();
    // The 64 is written out here, and the multi-line string case uses a literal 65, while the two
    // boundary cases follow kMaxKeyParts. Changing the constant means changing these as well.
    EXPECT_NE(r.error->message.find("of more than 64 parts"), std::string::npos)
        << r.error->Describe();
  }
}

// --- The example file ----------------------------------------------------------------------------

TEST(SettingsExample, ReadsBackAsExactlyTheDefaults) {
  const SettingsResult r = LoadSettingsFile(QUORVEL_HOST_EXAMPLE_SETTINGS);
  ASSERT_TRUE(r.settings.has_value()) << r.error->Describe();
  // Ties the example file to the initial values of Settings: a default changed in one place fails
  // here until the other follows.
  EXPECT_EQ(*r.settings, Settings{});
}

struct KeyCase {
  // Includes the " = " so that the value starts right after it. The spacing in the example must
  // match it exactly.
  const char* key;    // the start of its line in the example, up to the value
  const char* value;  // a value other than the default
  void (*change)(Settings&);
};

// Each key is set in the example file (not only in a comment), under its table, and reaches its
// own field: changing its value there changes that field and nothing else.
TEST(SettingsExample, EveryKeyIsInTheExampleAndSetsItsField) {
  // A value equal to the default would prove nothing, because a key that was ignored would still
  // give the expected settings. A new key needs a row here to be covered.
  const KeyCase cases[] = {
      {"distance_scale = ", "13", [](Settings& s) { s.distanceScale = 13; }},
      {"smoothing_ms = ", "150", [](Settings& s) { s.smoothingMs = 150; }},
      {"acceleration_gain = ", "0.5", [](Settings& s) { s.accelerationGain = 0.5; }},
      {"momentum_gain = ", "3", [](Settings& s) { s.momentumGain = 3; }},
      {"ctrl_wheel = ", "false", [](Settings& s) { s.ctrlWheel = false; }},
      {"high_resolution = ", "false", [](Settings& s) { s.highResolution = false; }},
      {"fullscreen = ", "false", [](Settings& s) { s.fullscreen = false; }},
      {"remote_session = ", "false", [](Settings& s) { s.remoteSession = false; }},
      {"reduced_motion = ", "false", [](Settings& s) { s.reducedMotion = false; }},
      {"excluded_programs = ", "[\"game.exe\"]",
       [](Settings& s) { s.excludedPrograms = {"game.exe"}; }},
      {"excluded_classes = ", "[\"Edit\", \"Button\"]",
       [](Settings& s) {
         s.excludedClasses = {"Edit", "Button"};
       }},
      {"reverse_vertical = ", "true", [](Settings& s) { s.reverseVertical = true; }},
      {"reverse_horizontal = ", "true", [](Settings& s) { s.reverseHorizontal = true; }},
      {"start_with_windows = ", "true", [](Settings& s) { s.startWithWindows = true; }},
  };
  const std::string example = Slurp(QUORVEL_HOST_EXAMPLE_SETTINGS);
  ASSERT_FALSE(example.empty());
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.key);
    // The leading newline ties the match to the start of a line, so a key mentioned in a comment
    // such as "# smoothing_ms = 70" does not count.
    const std::size_t at = example.find("\n" + std::string(c.key));
    ASSERT_NE(at, std::string::npos) << "no line sets it";
    // Steps over the newline and the key. If the newline is at 100, "smoothing_ms = " with its 15
    // characters starts at 101 and the value at 116.
    const std::size_t valueAt = at + 1 + std::string(c.key).size();
    // The value is taken to run to the end of its line, so the example must keep every value on
    // one line. On a last line without a newline, find gives npos and replace stops at the end of
    // the text.
    const std::size_t end = example.find('\n', valueAt);
    // Every case edits a fresh copy, so exactly one key differs from the defaults at a time.
    std::string edited = example;
    edited.replace(valueAt, end - valueAt, c.value);
    const SettingsResult r = ParseSettings(edited, "edited.toml");
    ASSERT_TRUE(r.settings.has_value()) << r.error->Describe();
    Settings expected;
    c.change(expected);
    EXPECT_EQ(*r.settings, expected);
  }
}

// --- Writing settings
// -----------------------------------------------------------------------------

// The defaults are written as the example file, word for word: what the settings window writes
// reads like the file a person copies.
TEST(SettingsWriter, TheDefaultsAreWrittenAsTheExampleFile) {
  // Compares byte for byte, comments and line ends included. Any change to the writer's wording or
  // to a default has to be made in the example file too.
  EXPECT_EQ(WriteSettingsText(Settings{}), Slurp(QUORVEL_HOST_EXAMPLE_SETTINGS));
}

struct WriteCase {
  const char* name;
  void (*change)(Settings&);
};

// Writer and parser are checked against each other: what the writer produces must be accepted by
// the parser and give equal settings, including the order of names and programs. The layout of the
// text is not pinned here.
TEST(SettingsWriter, WhatIsWrittenReadsBackAsTheSameSettings) {
  const WriteCase cases[] = {
      {"Defaults", [](Settings&) {}},
      {"EveryKeyChanged",
       [](Settings& s) {
         s.distanceScale = 0.05;
         s.smoothingMs = 400;
         s.accelerationGain = 0.1 + 0.2;  // 0.30000000000000004: no digit may be lost
         // Seven significant digits: printed with six, it would become 4, which is within the
         // limits and would load without an error but as another value.
         s.momentumGain = 3.999999;
         s.ctrlWheel = false;
         s.highResolution = false;
         s.fullscreen = false;
         s.remoteSession = false;
         s.reducedMotion = false;
         s.excludedPrograms = {"game.exe", "Photoshop.EXE"};
         s.excludedClasses = {"ConsoleWindowClass"};
         s.reverseVertical = true;
         s.reverseHorizontal = true;
         s.startWithWindows = true;
       }},
      {"NamesWithQuotesBackslashesControlsAndNonAscii",
       [](Settings& s) {
         // This name holds both kinds of quotes, so neither TOML string form can carry it without
         // escapes. The tab and the 0x7F further on test control characters, and the last name
         // must not start a comment.
         s.excludedPrograms = {"it's \"quoted\".exe",
                               "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x8E\xAE.exe", "tab\there\x7f.exe",
                               "'''.exe", "# not a comment.exe"};
         s.excludedClasses = {"Back\\slash", "\\u0041", "\"\"\"", "new\nline\r", "]"};
         // The name contains the text of a table header, so a writer that failed to quote it would
         // start another program.
         ProgramSettings odd = Program("\"[[program]]\".exe");
         odd.smoothingMs = 33.3;
         s.programs = {odd, Program("\xD0\x96\xCE\xA3.exe")};
       }},
      {"ManyLongNamesGoOneALine",
       [](Settings& s) {
         // Thirty names make a list too long for one comfortable line, so the writer's layout over
         // several lines is read back as well as its short form.
         for (int i = 0; i < 30; ++i) {
           s.excludedPrograms.push_back("program-" + std::to_string(i) + ".exe");
         }
         // Two names at the 64 character limit: what the parser accepts at its longest, the writer
         // must be able to put out again.
         s.excludedClasses = {std::string(64, 'x'), std::string(64, 'y')};
       }},
      {"SeveralPrograms",
       [](Settings& s) {
         s.smoothingMs = 90;
         ProgramSettings excel = Program("excel.exe");
         excel.distanceScale = 3;
         excel.smoothingMs = 120;
         ProgramSettings game = Program("game.exe");
         game.enabled = false;
         ProgramSettings all = Program("all.exe");
         all.distanceScale = 20;
         all.smoothingMs = 10;
         all.accelerationGain = 0;
         all.momentumGain = 4;
         all.enabled = false;
         // A program with nothing but a name stands between fuller ones, so the values of a
         // neighbour must not carry over into it. The order is part of the comparison.
         s.programs = {excel, game, Program("plain.exe"), all};
       }},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    c.change(settings);
    const std::string text = WriteSettingsText(settings);
    const SettingsResult r = ParseSettings(text, "written.toml");
    ASSERT_TRUE(r.settings.has_value()) << r.error->Describe() << "\n" << text;
    EXPECT_EQ(*r.settings, settings) << text;
  }
}

// Every key is written with its comment: the line before it is a comment, as in the example.
TEST(SettingsWriter, EveryKeyFollowsItsComment) {
  Settings settings;
  // One changed list makes this text differ from the example file, so the comments are checked for
  // settings that are not the defaults too.
  settings.excludedPrograms = {"game.exe"};
  const std::string text = WriteSettingsText(settings);
  for (const char* key :
       {"distance_scale", "smoothing_ms", "acceleration_gain", "momentum_gain", "ctrl_wheel",
        "high_resolution", "fullscreen", "remote_session", "reduced_motion", "excluded_programs",
        "excluded_classes", "reverse_vertical", "reverse_horizontal", "start_with_windows"}) {
    SCOPED_TRACE(key);
    const std::size_t at = text.find("\n" + std::string(key) + " = ");
    ASSERT_NE(at, std::string::npos);
    // "at" is the newline that ends the line above the key, so the search starts one before it and
    // finds the newline that begins that line. In "#a\n#b\nkey" at is 5, previous is 2, and the
    // character checked is the "#" at 3.
    const std::size_t previous = text.rfind('\n', at - 1);
    ASSERT_NE(previous, std::string::npos);
    EXPECT_EQ(text[previous + 1], '#') << text.substr(previous + 1, at - previous);
  }
}

// The first line says every value is the default only when that is so.
TEST(SettingsWriter, OnlyTheDefaultsAreCalledTheDefaults) {
  const std::string lead = "# quorvel-host settings. Every value below is the default";
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this lead.
  EXPECT_EQ(WriteSettingsText(Settings{}).rfind(lead, 0), 0u);
  // One change each to a physics value, to a switch and to the list of programs: the claim must be
  // dropped for all three, not just when a number differs.
  const WriteCase changed[] = {
      {"Physics", [](Settings& s) { s.distanceScale = 2; }},
      {"Startup", [](Settings& s) { s.startWithWindows = true; }},
      {"Program", [](Settings& s) { s.programs = {Program("excel.exe")}; }},
  };
  for (const WriteCase& c : changed) {
    SCOPED_TRACE(c.name);
    Settings settings;
    c.change(settings);
    const std::string text = WriteSettingsText(settings);
    EXPECT_EQ(text.rfind("# quorvel-host settings.", 0), 0u) << text;
    // Searches the whole text, so the claim may not reappear further down either.
    EXPECT_EQ(text.find("Every value below is the default"), std::string::npos) << text;
  }
}

// A program name without an extension is kept, with a warning that names it and its place;
// other names give none.
TEST(Settings, AProgramNameWithoutAnExtensionIsKeptWithAWarning) {
  const SettingsResult r = ParseSettings(
      "[pass_through]\nexcluded_programs = ['game.exe', 'notepad']\n\n[[program]]\nname = "
      "'excel'\n",
      "quorvel-host.toml");
  // A warning does not refuse the file: the settings are present and keep the name exactly as
  // written.
  ASSERT_TRUE(r.settings.has_value()) << r.error->Describe();
  EXPECT_EQ(r.settings->excludedPrograms, (std::vector<std::string>{"game.exe", "notepad"}));
  // Two, for 'notepad' and 'excel'; 'game.exe' adds none. They come in the order of the text here.
  ASSERT_EQ(r.warnings.size(), 2u);
  // The column is that of the item: the list opens at 21, 'game.exe' with its quotes fills 22 to
  // 31, then come a comma and a blank, so 'notepad' starts at 34.
  EXPECT_EQ(r.warnings[0].Describe(),
            "quorvel-host.toml:2:34: item 2 of excluded_programs \"notepad\" has no extension: it "
            "matches only a program file named exactly so, never \"notepad.exe\"");
  EXPECT_EQ(r.warnings[1].line, 5);
  EXPECT_NE(r.warnings[1].message.find("\"excel\""), std::string::npos);
  // Window class names have no extensions, so the check must not reach excluded_classes.
  EXPECT_TRUE(ParseSettings("[pass_through]\nexcluded_classes = ['Edit']\n", "f").warnings.empty());
}

// --- Reading a file ------------------------------------------------------------------------------

using SettingsFile = TestFolder;

TEST_F(SettingsFile, AMissingFileOrAFolderIsAnErrorOfTheWholeFile) {
  const std::string missing = Utf8Path("missing.toml");
  const SettingsResult gone = LoadSettingsFile(missing);
  EXPECT_FALSE(gone.settings.has_value());
  ASSERT_TRUE(gone.error.has_value());
  EXPECT_EQ(gone.error->fault, SettingsFault::kMissing);
  // An error of the whole file carries no position, so the description is the path and the message
  // alone.
  EXPECT_EQ(gone.error->Describe(), missing + ": does not exist");

  const std::string folder = Utf8Path("folder");
  std::filesystem::create_directories(FsPath(folder));
  const SettingsResult dir = LoadSettingsFile(folder);
  EXPECT_FALSE(dir.settings.has_value());
  ASSERT_TRUE(dir.error.has_value());
  // A folder exists, so it must not be reported as missing: a caller can tell by the fault whether
  // there is nothing there or something it cannot read.
  EXPECT_EQ(dir.error->fault, SettingsFault::kUnreadable);
  EXPECT_EQ(dir.error->line, 0);
  EXPECT_NE(dir.error->message.find("cannot be read"), std::string::npos) << dir.error->message;
}

TEST_F(SettingsFile, AFileIsReadThroughItsUtf8PathAndErrorsNameThatPath) {
  const std::string path = Utf8Path("einstellungen_\xC3\xBC\xE2\x82\xAC.toml");
  // The byte order mark and the CRLF line ends go through the disk this time, so the file read
  // must hand both to the parser in a form it accepts.
  Write(path, "\xEF\xBB\xBF[physics]\r\ndistance_scale = 13\r\n");
  const SettingsResult good = LoadSettingsFile(path);
  ASSERT_TRUE(good.settings.has_value()) << good.error->Describe();
  EXPECT_EQ(good.settings->distanceScale, 13.0);

  // Replaces the earlier content of the same file, so the second load must read the disk again and
  // not repeat the first result.
  Write(path, "[physics]\ndistance_scale = 21\n");
  const SettingsResult bad = LoadSettingsFile(path);
  EXPECT_FALSE(bad.settings.has_value());
  ASSERT_TRUE(bad.error.has_value());
  EXPECT_EQ(bad.error->Describe(),
            path + ":2:18: distance_scale is 21, expected a number from 0.05 to 20");
}

TEST_F(SettingsFile, AFileOfTheSizeLimitIsReadAndALargerOneRefused) {
  const std::string path = Utf8Path("quorvel-host.toml");
  const std::string line = "[physics]\nsmoothing_ms = 80\n";
  // Pads with one long comment to hit the limit exactly: the 28 bytes of settings, the "#" and the
  // last newline are counted, and the x characters fill the rest. With 1 MiB that is 1048576 - 28
  // - 2 = 1048546 of them.
  std::string text = line + "#" + std::string(kMaxSettingsFileBytes - line.size() - 2, 'x') + "\n";
  // Guards the arithmetic above: if it were off by one, the two loads below would no longer sit on
  // either side of the limit.
  ASSERT_EQ(text.size(), kMaxSettingsFileBytes);
  Write(path, text);
  const SettingsResult atLimit = LoadSettingsFile(path);
  ASSERT_TRUE(atLimit.settings.has_value()) << atLimit.error->Describe();
  EXPECT_EQ(atLimit.settings->smoothingMs, 80.0);

  // One extra newline is a blank line and valid TOML, so the size alone can be the reason for the
  // refusal.
  Write(path, text + "\n");
  const SettingsResult over = LoadSettingsFile(path);
  EXPECT_FALSE(over.settings.has_value());
  ASSERT_TRUE(over.error.has_value());
  EXPECT_EQ(over.error->line, 0);
  EXPECT_NE(over.error->message.find("larger than 1 MiB"), std::string::npos);
}

// Both programs read a settings file through the one loader: whatever the platform's raw read
// gives, the fault and the message are the same in quorvel-host and quorvel-sim.
TEST(SettingsLoader, EachOutcomeOfTheRawReadHasOneFaultAndOneMessage) {
  struct Case {
    const char* name;
    // Stands in for what the platform's read returns, so outcomes that are hard to provoke on a
    // real disk can be tested directly.
    FileBytes read;
    SettingsFault fault;
    const char* described;
  };
  // Assigns the members by name, so the cases do not depend on the order in which FileBytes
  // declares them.
  const auto read = [](FileBytes::Outcome outcome, std::string bytes, std::string cause) {
    FileBytes bytesRead;
    bytesRead.outcome = outcome;
    bytesRead.bytes = std::move(bytes);
    bytesRead.cause = std::move(cause);
    return bytesRead;
  };
  // Valid settings but for their size: refused unparsed.
  const std::string oversized =
      "[physics]\nsmoothing_ms = 80\n#" + std::string(kMaxSettingsFileBytes, 'x') + "\n";
  // The cause appears in the message only for a failed read; a missing file and a folder have
  // fixed wording. The oversized text is cut to one byte past the limit, the smallest size that
  // must be refused, and the cut falls inside the comment, so what is left is still valid TOML.
  const Case cases[] = {
      {"missing", read(FileBytes::Outcome::kMissing, "", ""), SettingsFault::kMissing,
       "f.toml: does not exist"},
      {"a folder", read(FileBytes::Outcome::kFolder, "", ""), SettingsFault::kUnreadable,
       "f.toml: cannot be read: it is a folder"},
      {"refused by the system", read(FileBytes::Outcome::kFailed, "", "error 32"),
       SettingsFault::kUnreadable, "f.toml: cannot be read: error 32"},
      {"one byte over the limit",
       read(FileBytes::Outcome::kRead, oversized.substr(0, kMaxSettingsFileBytes + 1), ""),
       SettingsFault::kInvalid,
       "f.toml: is larger than 1 MiB, expected a settings file of a few lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsResult r = SettingsFromFileBytes(c.read, "f.toml");
    EXPECT_FALSE(r.settings.has_value());
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->fault, c.fault);
    // The whole description is compared, so a position slipping into an error of the whole file
    // would fail as well as a change of wording.
    EXPECT_EQ(r.error->Describe(), c.described);
  }
}

// Read from disk (on Windows with the host's own read), an oversized file is refused as invalid
// text is, with the message that names the file and the limit.
TEST_F(SettingsFile, AFileOverTheLimitIsInvalidAndNamedWithTheLimit) {
  const std::string path = Utf8Path("large.toml");
  // The cut-off point of a shortened read would lie inside the comment, leaving valid settings
  // with a smoothing of 80. A loader that quietly stopped at the limit would therefore accept this
  // file, and the test would fail on the settings it returned.
  Write(path, "[physics]\nsmoothing_ms = 80\n#" + std::string(3 * kMaxSettingsFileBytes, 'x'));
  const SettingsResult r = LoadSettingsFile(path);
  EXPECT_FALSE(r.settings.has_value());
  ASSERT_TRUE(r.error.has_value());
  // Too large counts as invalid content, not as unreadable: the file could be opened and read, but
  // it is not an acceptable settings file.
  EXPECT_EQ(r.error->fault, SettingsFault::kInvalid);
  EXPECT_EQ(r.error->Describe(),
            path + ": is larger than 1 MiB, expected a settings file of a few lines");
}

}  // namespace
}  // namespace quorvel::host
