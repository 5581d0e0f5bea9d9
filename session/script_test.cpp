/*
 * Checks the script parser by feeding ParseScript short texts and comparing what comes back,
 * either a Script or a ParseError with a line and a message. Texts that should parse go through
 * MustParse, which turns a refusal into a test failure, and the results then go to the
 * field-by-field helpers. Texts that should be refused call ParseScript directly and look at the
 * error's line and at a fragment of its message. Most grammar rules live in parameter tables, so a
 * new form is usually a new row; rules about order, layout and several lines at once have tests of
 * their own. The last test replays stored input files and checks only that the parser returns a
 * plausible result.
 */
#include "session/script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::sim {
namespace {

// NaN compares unequal to itself, so an expected value built from this constant can only be
// checked through SameDouble, not with EXPECT_EQ.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The script, or an empty one after a failure that shows the error.
Script MustParse(std::string_view text) {
  // The result is a variant holding either the script or the error, so the error is looked for
  // first and std::get below cannot throw.
  auto result = ParseScript(text);
  if (const auto* error = std::get_if<ParseError>(&result)) {
    // ADD_FAILURE records the failure without leaving the test, since a fatal assertion cannot be
    // used in a function that returns a value. The caller therefore carries on with an empty
    // script and has to check sizes with ASSERT before it indexes.
    ADD_FAILURE() << "refused at line " << error->line << ": " << error->message << "\n" << text;
    return Script{};
  }
  return std::get<Script>(std::move(result));
}

// Equal, with NaN equal to NaN and -0 different from +0.
::testing::AssertionResult SameDouble(double got, double want) {
  // Plain == is false for two NaNs and true for -0 == +0, the opposite of what is wanted in both
  // cases. The isnan pair accepts any two NaNs whatever their sign or payload, and signbit tells
  // the zeros apart: got 0 with want -0 passes == but fails on the sign.
  if ((std::isnan(got) && std::isnan(want)) ||
      (got == want && std::signbit(got) == std::signbit(want))) {
    return ::testing::AssertionSuccess();
  }
  // EXPECT_TRUE prints this text when it fails, so the log shows both values and not just "false".
  return ::testing::AssertionFailure() << got << " is not " << want;
}

// The four checks are non-fatal, so one run shows each field that differs; values swapped between
// two fields appear as two failures.
void ExpectPhysics(const PhysicsValues& got, const PhysicsValues& want) {
  EXPECT_TRUE(SameDouble(got.distanceScale, want.distanceScale));
  EXPECT_TRUE(SameDouble(got.smoothingMs, want.smoothingMs));
  EXPECT_TRUE(SameDouble(got.accelerationGain, want.accelerationGain));
  EXPECT_TRUE(SameDouble(got.momentumGain, want.momentumGain));
}

// Compares the fields a command's kind does not use as well. A row in the table leaves those out,
// which gives them Command's defaults, so a parser that wrote a cursor's x into delta, say, would
// fail here even though the cursor fields were right. The times are compared as exact doubles,
// without a tolerance.
void ExpectCommand(const Command& got, const Command& want) {
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.atMs, want.atMs);
  EXPECT_EQ(got.atNs, want.atNs);
  EXPECT_EQ(got.line, want.line);
  EXPECT_EQ(got.delta, want.delta);
  EXPECT_EQ(got.window, want.window);
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.horizontal, want.horizontal);
  EXPECT_EQ(got.ctrl, want.ctrl);
  EXPECT_EQ(got.shift, want.shift);
  ExpectPhysics(got.physics, want.physics);
  EXPECT_EQ(got.stallMs, want.stallMs);
  EXPECT_EQ(got.stallNs, want.stallNs);
}

// --- The forms that parse ----------------------------------------------------------------------

struct CommandCase {
  std::string_view line;  // follows "window 1\nwindow 7\n", so it is line 3
  Command want;
};

// The fixture holds no state; it exists to tie the test body to its table of rows.
class CommandForms : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandForms, ParseToTheirValues) {
  const CommandCase& c = GetParam();
  // The two declarations come first because a wheel or destroy command may only name a window
  // declared on an earlier line, and the rows use 1 and 7. They add no commands, so the line under
  // test yields the only one.
  const Script script = MustParse("window 1\nwindow 7\n" + std::string(c.line) + "\n");
  // Fatal, because the next line indexes the vector: after a refusal it is empty.
  ASSERT_EQ(script.commands.size(), 1u);
  ExpectCommand(script.commands[0], c.want);
}

using K = CommandKind;
// The wheel rows read delta, window, x, y and then flags in any order, and window 0 is accepted
// there although it cannot be declared. Nanoseconds are milliseconds times 1,000,000: 8.5 gives
// 8,500,000, and the largest time, 3,600,000 ms, gives 3,600,000,000,000, which needs 64 bits. The
// smallest int32 is written as -2147483647 - 1 because 2147483648 does not fit an int before the
// minus is applied.
INSTANTIATE_TEST_SUITE_P(
    Script, CommandForms,
    ::testing::Values(
        CommandCase{"at 10 wheel 120 1 5 6",
                    {.kind = K::kWheel,
                     .atMs = 10,
                     .atNs = 10'000'000,
                     .line = 3,
                     .delta = 120,
                     .window = 1,
                     .x = 5,
                     .y = 6}},
        CommandCase{"at 8.5 wheel -120 0 -3 4 shift horizontal ctrl",
                    {.kind = K::kWheel,
                     .atMs = 8.5,
                     .atNs = 8'500'000,
                     .line = 3,
                     .delta = -120,
                     .window = 0,
                     .x = -3,
                     .y = 4,
                     .horizontal = true,
                     .ctrl = true,
                     .shift = true}},
        CommandCase{"at 0.000001 wheel 2147483647 7 -2147483648 2147483647 ctrl",
                    {.kind = K::kWheel,
                     .atMs = 0.000001,
                     .atNs = 1,
                     .line = 3,
                     .delta = 2147483647,
                     .window = 7,
                     .x = -2147483647 - 1,
                     .y = 2147483647,
                     .ctrl = true}},
        CommandCase{"at 1 wheel 0 7 0 0 horizontal",
                    {.kind = K::kWheel,
                     .atMs = 1,
                     .atNs = 1'000'000,
                     .line = 3,
                     .window = 7,
                     .horizontal = true}},
        CommandCase{"at 3600000 cursor -5 9",
                    {.kind = K::kCursor,
                     .atMs = 3'600'000,
                     .atNs = 3'600'000'000'000,
                     .line = 3,
                     .x = -5,
                     .y = 9}},
        CommandCase{"at 0 destroy 7",
                    {.kind = K::kDestroy, .atMs = 0, .atNs = 0, .line = 3, .window = 7}},
        CommandCase{"at 20 clear", {.kind = K::kClear, .atMs = 20, .atNs = 20'000'000, .line = 3}},
        CommandCase{"at 30 physics 6.5 70 -1e3 +0.25",
                    {.kind = K::kPhysics,
                     .atMs = 30,
                     .atNs = 30'000'000,
                     .line = 3,
                     .physics = {6.5, 70.0, -1000.0, 0.25}}},
        CommandCase{"at 30 physics nan inf -inf -0",
                    {.kind = K::kPhysics,
                     .atMs = 30,
                     .atNs = 30'000'000,
                     .line = 3,
                     .physics = {kNan, kInf, -kInf, -0.0}}},
        CommandCase{"at 40 stall 12.5",
                    {.kind = K::kStall,
                     .atMs = 40,
                     .atNs = 40'000'000,
                     .line = 3,
                     .stallMs = 12.5,
                     .stallNs = 12'500'000}},
        CommandCase{"at 0 stall 3600000",
                    {.kind = K::kStall,
                     .atMs = 0,
                     .atNs = 0,
                     .line = 3,
                     .stallMs = 3'600'000,
                     .stallNs = 3'600'000'000'000}}));

// One table for every place a time is read: `at MS`, `until MS` and `stall D`.
struct TimeCase {
  // Owns its text, unlike the other tables' views, because one row builds a word of more than 400
  // characters at run time; a view of that temporary would dangle by the time the test runs.
  std::string word;
  double ms;
  // The time rounded to the nearest nanosecond: 0.0000016 ms is 1.6 ns and becomes 2, while
  // 0.0000004 ms is 0.4 ns and becomes 0.
  std::int64_t ns;
};

class TimeForms : public ::testing::TestWithParam<TimeCase> {};

// Puts the same word in all three places within one script, so a place that read times by a rule
// of its own would disagree with the row.
TEST_P(TimeForms, ReadTheSameInEveryPlace) {
  const TimeCase& c = GetParam();
  const std::string w(c.word);
  const Script script = MustParse("at " + w + " clear\nat 0 stall " + w + "\nuntil " + w + "\n");
  ASSERT_EQ(script.commands.size(), 2u);
  // The commands come back sorted by time, so their positions depend on the word. With "10" the
  // stall at 0 comes first; with "0" both are at 0 ns and the clear keeps its place as the earlier
  // line. Picking by kind works for both.
  const Command& at =
      script.commands[0].kind == K::kClear ? script.commands[0] : script.commands[1];
  const Command& stall =
      script.commands[0].kind == K::kStall ? script.commands[0] : script.commands[1];
  EXPECT_EQ(at.atMs, c.ms);
  EXPECT_EQ(at.atNs, c.ns);
  EXPECT_EQ(stall.stallMs, c.ms);
  EXPECT_EQ(stall.stallNs, c.ns);
  // Fatal, because the optional is dereferenced next. The nanosecond value is a plain field and
  // says nothing by itself about whether an `until` line was present.
  ASSERT_TRUE(script.untilMs.has_value());
  EXPECT_EQ(*script.untilMs, c.ms);
  EXPECT_EQ(script.untilNs, c.ns);
}

// Leading zeros do not mean octal: "007" is 7 ms. The last row underflows to 0.0 and is still
// accepted, whereas the physics value 1e-400 is refused as too small, so the two kinds of number
// must not share one underflow rule.
INSTANTIATE_TEST_SUITE_P(
    Script, TimeForms,
    ::testing::Values(TimeCase{"0", 0.0, 0}, TimeCase{"0.0", 0.0, 0},
                      TimeCase{"10", 10.0, 10'000'000}, TimeCase{"007", 7.0, 7'000'000},
                      TimeCase{"8.5", 8.5, 8'500'000}, TimeCase{"0.000001", 0.000001, 1},
                      TimeCase{"0.0000004", 0.0000004, 0}, TimeCase{"0.0000016", 0.0000016, 2},
                      TimeCase{"1234.567891", 1234.567891, 1'234'567'891},
                      TimeCase{"3600000", 3'600'000.0, 3'600'000'000'000},
                      TimeCase{"3600000.000", 3'600'000.0, 3'600'000'000'000},
                      // Too small for a double: still a time, and 0 ns.
                      TimeCase{"0." + std::string(400, '0') + "1", 0.0, 0}));

struct PhysicsWordCase {
  std::string_view word;
  double value;
};

class PhysicsWords : public ::testing::TestWithParam<PhysicsWordCase> {};

// Each of the four lines puts the word in a different position and fills the others with that
// position's own number, so a value stored in the wrong field cannot pass unnoticed. For "-2.5"
// the second line must give 1, -2.5, 3, 4.
TEST_P(PhysicsWords, ParseToTheirValueInEachPosition) {
  const PhysicsWordCase& c = GetParam();
  const std::string w(c.word);
  const Script script = MustParse("physics " + w + " 2 3 4\nphysics 1 " + w + " 3 4\n" +
                                  "physics 1 2 " + w + " 4\nphysics 1 2 3 " + w + "\n");
  // One entry per physics line, in script order, so index i is the line with the word in position
  // i.
  ASSERT_EQ(script.startPhysics.size(), 4u);
  ExpectPhysics(script.startPhysics[0], {c.value, 2, 3, 4});
  ExpectPhysics(script.startPhysics[1], {1, c.value, 3, 4});
  ExpectPhysics(script.startPhysics[2], {1, 2, c.value, 4});
  ExpectPhysics(script.startPhysics[3], {1, 2, 3, c.value});
}

// Physics values take signs, exponents with e or E, and the exact lower-case words nan, inf and
// -inf, none of which a time accepts. 1e-310 is below the smallest normal double but still
// representable, so it parses; 1.7976931348623157e308 is the largest finite double. The -0 row
// depends on SameDouble's sign check.
INSTANTIATE_TEST_SUITE_P(
    Script, PhysicsWords,
    ::testing::Values(PhysicsWordCase{"0", 0.0}, PhysicsWordCase{"-0", -0.0},
                      PhysicsWordCase{"+3", 3.0}, PhysicsWordCase{"-2.5", -2.5},
                      PhysicsWordCase{"1e3", 1000.0}, PhysicsWordCase{"1.5E-2", 0.015},
                      PhysicsWordCase{"-7e+1", -70.0}, PhysicsWordCase{"1e-310", 1e-310},
                      PhysicsWordCase{"1.7976931348623157e308", 1.7976931348623157e308},
                      PhysicsWordCase{"nan", kNan}, PhysicsWordCase{"inf", kInf},
                      PhysicsWordCase{"-inf", -kInf}));

// A script needs no lines at all. The refresh rate is 60 with hasDisplay false, which lets a
// caller tell the default from a script that says `display 60`.
TEST(Script, EmptyTextIsAScriptWithTheDefaults) {
  for (const std::string_view text : {"", "\n\n", "# only a comment", "\r\n"}) {
    const Script script = MustParse(text);
    EXPECT_TRUE(script.startPhysics.empty());
    EXPECT_EQ(script.displayHz, 60u);
    EXPECT_FALSE(script.hasDisplay);
    EXPECT_TRUE(script.windows.empty());
    EXPECT_TRUE(script.commands.empty());
    EXPECT_FALSE(script.untilMs.has_value());
  }
}

// The value is unsigned with no lower limit, so 0 is accepted, and the top row is 2^32 - 1; one
// more is refused in the table of errors. hasDisplay must be set even for 0, since the number
// alone cannot show that the line was there.
TEST(Script, DisplayTakesZeroToTheLargestUnsigned) {
  const std::pair<std::string_view, unsigned> cases[] = {
      {"0", 0u}, {"144", 144u}, {"4294967295", 4294967295u}};
  for (const auto& [word, hz] : cases) {
    const Script script = MustParse("display " + std::string(word));
    // The loop shares one test, so the word is streamed in to show which value failed.
    EXPECT_TRUE(script.hasDisplay) << word;
    EXPECT_EQ(script.displayHz, hz) << word;
  }
}

// A `physics` line without `at` is a starting value, not a command, wherever it stands. The second
// one here follows a timed command and still joins startPhysics, behind the first.
TEST(Script, StartPhysicsLinesKeepTheirOrder) {
  const Script script = MustParse("physics 1 2 3 4\nat 5 clear\nphysics 5 6 7 8\n");
  ASSERT_EQ(script.startPhysics.size(), 2u);
  ExpectPhysics(script.startPhysics[0], {1, 2, 3, 4});
  ExpectPhysics(script.startPhysics[1], {5, 6, 7, 8});
}

struct WindowCase {
  std::string_view line;  // follows "window 1\n", so it is line 2
  WindowDecl want;
};

class WindowForms : public ::testing::TestWithParam<WindowCase> {};

// Window 1 is declared first so that the rows can use it as a parent; the declaration under test
// is therefore the second entry, at index 1.
TEST_P(WindowForms, ParseToTheirValuesInAnyOrder) {
  const WindowCase& c = GetParam();
  const Script script = MustParse("window 1\n" + std::string(c.line));
  ASSERT_EQ(script.windows.size(), 2u);
  const WindowDecl& got = script.windows[1];
  const WindowDecl& want = c.want;
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.className, want.className);
  EXPECT_EQ(got.parent, want.parent);
  EXPECT_EQ(got.hasRect, want.hasRect);
  EXPECT_EQ(got.x, want.x);
  EXPECT_EQ(got.y, want.y);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.noPosts, want.noPosts);
  EXPECT_EQ(got.line, 2);
}

// The expected values are positional: ID, class, parent, hasRect, x, y, width, height, noPosts,
// line. A parent of 0 means none was given. hasRect is separate because a rect at 0 0 would
// otherwise look like no rect. In the UTF-8 rows, ED 9F BF and EE 80 80 are U+D7FF and U+E000, the
// neighbours of the surrogate range, and the four-byte forms each become two UTF-16 units.
INSTANTIATE_TEST_SUITE_P(
    Script, WindowForms,
    ::testing::Values(
        WindowCase{"window 2", {2, u"", 0, false, 0, 0, 0, 0, false, 2}},
        WindowCase{"window 2147483647", {2147483647, u"", 0, false, 0, 0, 0, 0, false, 2}},
        WindowCase{"window 2 class Edit parent 1 rect -10 20 300 400 noposts",
                   {2, u"Edit", 1, true, -10, 20, 300, 400, true, 2}},
        WindowCase{"window 2 noposts rect 0 0 1 1 parent 1 class Edit",
                   {2, u"Edit", 1, true, 0, 0, 1, 1, true, 2}},
        WindowCase{
            "window 2 rect -2147483648 -2147483648 2147483647 2147483647",
            {2, u"", 0, true, -2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647, false, 2}},
        // A class name is any one word: one like a comment, one like an option.
        WindowCase{"window 2 class #32768", {2, u"#32768", 0, false, 0, 0, 0, 0, false, 2}},
        WindowCase{"window 2 class parent", {2, u"parent", 0, false, 0, 0, 0, 0, false, 2}},
        // Each UTF-8 length, at the edges of its range, becomes UTF-16.
        WindowCase{"window 2 class \xC2\x80\xDF\xBF",
                   {2, u"\u0080\u07FF", 0, false, 0, 0, 0, 0, false, 2}},
        WindowCase{"window 2 class \xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
                   {2, u"\u0800\uD7FF\uE000\uFFFF", 0, false, 0, 0, 0, 0, false, 2}},
        WindowCase{"window 2 class \xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                   {2, u"\U00010000\U0010FFFF", 0, false, 0, 0, 0, 0, false, 2}}));

TEST(Script, CommandsAreSortedByTimeKeepingScriptOrderAtEqualTimes) {
  const Script script = MustParse(
      "at 20 clear\n"         // line 1
      "at 10 cursor 1 1\n"    // line 2
      "at 20 cursor 2 2\n"    // line 3
      "at 0.0000001 clear\n"  // line 4: 0 ns, like the next line
      "at 0 cursor 3 3\n"     // line 5
      "at 10 clear\n"         // line 6
      "at 20 stall 1\n");     // line 7
  // The line number identifies a command after sorting, whatever its kind.
  std::vector<int> lines;
  for (const Command& c : script.commands) lines.push_back(c.line);
  EXPECT_EQ(lines, (std::vector<int>{4, 5, 2, 6, 1, 3, 7}));
}

TEST(Script, ManyCommandsAtFewTimesKeepScriptOrder) {
  // Enough commands that an unstable sort would reorder equal times.
  std::string text;
  // The time cycles through 0, 2, 4, 1, 3, so each of the five times gets 40 commands spread over
  // the whole text. The cursor's x carries i, the original position.
  for (int i = 0; i < 200; ++i) {
    text += "at " + std::to_string((i * 7) % 5) + " cursor " + std::to_string(i) + " 0\n";
  }
  const Script script = MustParse(text);
  ASSERT_EQ(script.commands.size(), 200u);
  // Comparing neighbours is enough: times must not fall from one command to the next, and within
  // one time x must rise, which together fix the whole order.
  for (std::size_t k = 1; k < script.commands.size(); ++k) {
    const Command& before = script.commands[k - 1];
    const Command& after = script.commands[k];
    ASSERT_LE(before.atNs, after.atNs) << k;
    if (before.atNs == after.atNs) {
      ASSERT_LT(before.x, after.x) << k;
    }
    // The command with x = i was written on line i + 1, so this shows that a command keeps its own
    // line number when the sort moves it.
    EXPECT_EQ(after.line, after.x + 1);
  }
}

TEST(Script, CommentsBlankLinesCarriageReturnsAndTabsAreLayoutOnly) {
  const Script script = MustParse(
      "\xEF\xBB\xBF# a comment after a byte order mark\r\n"  // line 1
      "\r\n"                                                 // line 2
      "   \t \n"                                             // line 3
      "\t  #at nonsense that is a comment\n"                 // line 4
      "window\t1  class\t#32768 \r\n"                        // line 5
      "  at  5\twheel 120 1 0 0\t\r\n"                       // line 6
      "until 9");                                            // line 7, no final newline
  ASSERT_EQ(script.windows.size(), 1u);
  EXPECT_EQ(script.windows[0].className, u"#32768");
  EXPECT_EQ(script.windows[0].line, 5);
  ASSERT_EQ(script.commands.size(), 1u);
  EXPECT_EQ(script.commands[0].line, 6);
  // The last value is followed by a tab and a carriage return; if either stayed attached to the
  // word, "0" would not read as an integer.
  EXPECT_EQ(script.commands[0].y, 0);
  EXPECT_EQ(script.untilNs, 9'000'000);
}

// A '#' after a command starts a comment only when it stands alone as a word, with spaces or tabs
// around it or the line's end after it. That is why `#32768` survives as a class name while the
// later '#' on the same line cuts off "a menu".
TEST(Script, ACommentCanFollowACommand) {
  const Script script = MustParse(
      "window 2 class #32768 # a menu\n"
      "at 1 clear #\n"
      "at 2 clear\t#\ttabbed\n"
      "physics 1 2 3 4 # what follows is not read: 5\n");
  ASSERT_EQ(script.windows.size(), 1u);
  EXPECT_EQ(script.windows[0].className, u"#32768");
  EXPECT_EQ(script.commands.size(), 2u);
  ASSERT_EQ(script.startPhysics.size(), 1u);
  // The fourth value is the momentum gain; the 5 in the comment neither replaces it nor counts as
  // an extra value.
  EXPECT_EQ(script.startPhysics[0].momentumGain, 4.0);
}

// IDs are checked against the declarations, not against what is alive at a given time, so a script
// can send a wheel to a window that is already gone. After sorting, the order is the wheel at 1,
// the destroy at 5 and the wheel at 10, which puts the late wheel at index 2.
TEST(Script, ADestroyedWindowStaysAValidIdForLaterCommands) {
  const Script script = MustParse(
      "window 1\n"
      "at 5 destroy 1\n"
      "at 10 wheel 120 1 0 0\n"
      "at 1 wheel 120 1 0 0\n");
  ASSERT_EQ(script.commands.size(), 3u);
  EXPECT_EQ(script.commands[2].kind, K::kWheel);
  EXPECT_EQ(script.commands[2].window, 1);
}

TEST(Script, ReadsOnlyTheGivenText) {
  // Each view stops inside a number or a word; what follows must not be read.
  const std::string_view until("until 55", 7);
  const Script a = MustParse(until);
  ASSERT_TRUE(a.untilMs.has_value());
  EXPECT_EQ(*a.untilMs, 5.0);

  // Fifteen characters end after the 2, so y must be 2 and not 23.
  const std::string_view cursor("at 1 cursor 1 23", 15);
  const Script b = MustParse(cursor);
  ASSERT_EQ(b.commands.size(), 1u);
  EXPECT_EQ(b.commands[0].y, 2);

  // Sixteen bytes keep the lead byte C3 and cut off its continuation A9. The byte is there in
  // memory, but reading it would make the class name valid, so only a decoder that stops at the
  // view's end refuses this.
  const auto cut = ParseScript(std::string_view("window 1 class \xC3\xA9", 16));
  ASSERT_TRUE(std::holds_alternative<ParseError>(cut));
  EXPECT_EQ(std::get<ParseError>(cut).line, 1);
}

// --- What is refused ---------------------------------------------------------------------------

struct RefusedCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string_view name;
  // Owned text, because one row joins a 400-digit time to its line at run time.
  std::string text;
  int line;
  std::string_view message;  // a part of the message that names the problem
};

// GoogleTest uses this to print a parameter; without it the log would fall back to the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, const RefusedCase& c) {
  return out << c.name;
}

class Refused : public ::testing::TestWithParam<RefusedCase> {};

// Both the line and the reason matter: a text refused for some other mistake would otherwise pass.
// Only a fragment of the message is compared, so wording around it can change without touching the
// table.
TEST_P(Refused, WithItsLineAndProblem) {
  const RefusedCase& c = GetParam();
  const auto result = ParseScript(c.text);
  const auto* error = std::get_if<ParseError>(&result);
  // Fatal, because the checks below dereference the error, which is null when the text was
  // accepted.
  ASSERT_NE(error, nullptr) << "accepted:\n" << c.text;
  EXPECT_EQ(error->line, c.line) << error->message;
  EXPECT_NE(error->message.find(c.message), std::string::npos)
      << "message: " << error->message << "\nexpected it to contain: " << c.message;
}

INSTANTIATE_TEST_SUITE_P(
    Script, Refused,
    ::testing::Values(
        // Words that are not commands, options or flags.
        RefusedCase{"UnknownCommand", "display 60\nwhel 10\n", 2, "unknown command 'whel'"},
        RefusedCase{"UnknownAtCommand", "\nat 10 whel 120 0 0 0", 2, "unknown command 'whel'"},
        RefusedCase{"CapitalisedCommand", "Window 1", 1, "unknown command 'Window'"},
        RefusedCase{"UnknownWindowOption", "window 1 hidden", 1, "unknown window option 'hidden'"},
        RefusedCase{"UnknownWheelFlag", "at 1 wheel 120 0 0 0 alt", 1, "unknown wheel flag 'alt'"},
        // A '#' word that ends the line is a comment, so nothing is left for the class.
        RefusedCase{"CommentWhereTheClassBelongs", "window 1 class # a menu", 1,
                    "expected a class name"},
        RefusedCase{"HashInsideAWordIsNoComment", "at 1 clear #why", 1, "extra value '#why'"},
        // Missing values.
        RefusedCase{"MissingTime", "at", 1,
                    "expected a time in milliseconds (0 to 3600000) after 'at'"},
        RefusedCase{"MissingAtCommand", "at 10", 1, "expected a command"},
        RefusedCase{"MissingCursorY", "window 1\nat 10 wheel 120 1 5\n", 2,
                    "expected the cursor's y (a 32-bit integer) after '5'"},
        RefusedCase{"MissingPhysicsValue", "physics 1 2 3", 1, "expected the momentum value"},
        RefusedCase{"MissingRectHeight", "window 1 rect 0 0 10", 1, "expected the rect's height"},
        RefusedCase{"MissingClassName", "window 1 class", 1, "expected a class name"},
        RefusedCase{"MissingParent", "window 1 parent", 1, "expected a window ID"},
        RefusedCase{"MissingHz", "display", 1, "expected a refresh rate"},
        RefusedCase{"MissingWindowId", "window", 1, "expected a window ID"},
        RefusedCase{"MissingStall", "at 1 stall", 1, "expected a stall in milliseconds"},
        RefusedCase{"MissingUntil", "until\n", 1, "expected a time"},
        // Extra values.
        RefusedCase{"ExtraAfterClear", "at 10 clear now", 1, "extra value 'now'"},
        RefusedCase{"ExtraPhysicsValue", "physics 1 2 3 4 5", 1, "extra value '5'"},
        RefusedCase{"ExtraAfterCursor", "at 1 cursor 1 2 3", 1, "extra value '3'"},
        RefusedCase{"ExtraAfterUntil", "until 1 2", 1, "extra value '2'"},
        RefusedCase{"ExtraAfterDisplay", "display 60 Hz", 1, "extra value 'Hz'"},
        RefusedCase{"ExtraAfterDestroy", "window 1\nat 1 destroy 1 1", 2, "extra value '1'"},
        // 32-bit integers.
        RefusedCase{"Int32AboveRange", "at 1 cursor 2147483648 0", 1,
                    "'2147483648' is out of range for a 32-bit integer"},
        RefusedCase{"Int32BelowRange", "at 1 wheel -2147483649 0 0 0", 1,
                    "'-2147483649' is out of range for a 32-bit integer"},
        RefusedCase{"RectWidthAboveRange", "window 1 rect 0 0 2147483648 1", 1, "out of range"},
        RefusedCase{"Int32WithPlus", "at 1 cursor +1 0", 1, "not '+1'"},
        RefusedCase{"Int32WithFraction", "at 1 cursor 1.0 0", 1, "not '1.0'"},
        RefusedCase{"Int32Hex", "at 1 cursor 0x10 0", 1, "not '0x10'"},
        RefusedCase{"LoneMinus", "at 1 cursor - 0", 1, "not '-'"},
        // Times.
        RefusedCase{"TimeAboveAnHour", "until 3600000.001", 1, "above 3600000"},
        RefusedCase{"HugeTime", "at 1" + std::string(400, '0') + " clear", 1, "above 3600000"},
        RefusedCase{"StallAboveAnHour", "at 1 stall 3600001", 1, "above 3600000"},
        RefusedCase{"NegativeTime", "at -1 clear", 1, "negative"},
        RefusedCase{"NegativeZeroTime", "at -0 clear", 1, "negative"},
        RefusedCase{"NegativeStall", "at 1 stall -0.5", 1, "negative"},
        RefusedCase{"PlusTime", "at +1 clear", 1, "not '+1'"},
        RefusedCase{"ExponentTime", "at 1e3 clear", 1, "not '1e3'"},
        RefusedCase{"NanTime", "at nan clear", 1, "not 'nan'"},
        RefusedCase{"InfUntil", "until inf", 1, "not 'inf'"},
        RefusedCase{"TimeWithoutWholePart", "at .5 clear", 1, "not '.5'"},
        RefusedCase{"TimeWithoutFraction", "at 5. clear", 1, "not '5.'"},
        RefusedCase{"TimeWithUnit", "at 5ms clear", 1, "not '5ms'"},
        // Windows.
        RefusedCase{"UndeclaredWheelWindow", "window 1\nat 5 wheel 120 3 0 0", 2,
                    "window 3 is not declared"},
        RefusedCase{"WindowDeclaredAfterItsUse", "at 5 destroy 2\nwindow 2", 1,
                    "window 2 is not declared"},
        RefusedCase{"ParentDeclaredLater", "window 1 parent 2\nwindow 2", 1,
                    "window 2 is not declared"},
        RefusedCase{"OwnParent", "window 1 parent 1", 1, "its own parent"},
        RefusedCase{"DuplicateWindowId", "window 4\nwindow 5\nwindow 4 class X", 3,
                    "window 4 is declared twice (first on line 1)"},
        RefusedCase{"WindowIdZero", "window 0", 1, "window ID 0"},
        RefusedCase{"ParentZero", "window 1 parent 0", 1, "window ID 0"},
        RefusedCase{"DestroyWindowZero", "window 1\nat 1 destroy 0", 2, "window ID 0"},
        RefusedCase{"NegativeWindowId", "window -1", 1, "not '-1'"},
        RefusedCase{"WheelWindowNegative", "at 1 wheel 120 -1 0 0", 1, "not '-1'"},
        RefusedCase{"WindowIdAboveInt", "window 2147483648", 1, "out of range"},
        RefusedCase{"EmptyRectWidth", "window 1 rect 0 0 0 10", 1, "empty rect"},
        RefusedCase{"EmptyRectHeight", "window 1 rect 0 0 10 -5", 1, "empty rect"},
        RefusedCase{"SecondClass", "window 1 class A noposts class B", 1, "a second 'class'"},
        RefusedCase{"SecondNoposts", "window 1 noposts noposts", 1, "a second 'noposts'"},
        RefusedCase{"SecondRect", "window 1 rect 0 0 1 1 rect 0 0 1 1", 1, "a second 'rect'"},
        RefusedCase{"SecondParent", "window 1\nwindow 2 parent 1 parent 1", 2, "a second 'parent'"},
        RefusedCase{"SecondWheelFlag", "at 1 wheel 1 0 0 0 ctrl shift ctrl", 1, "a second 'ctrl'"},
        // Lines that may appear once.
        RefusedCase{"SecondDisplay", "display 60\n\ndisplay 144", 3, "a second 'display' line"},
        RefusedCase{"SecondUntil", "until 10\nat 1 clear\nuntil 20\n", 3, "a second 'until' line"},
        // Refresh rates.
        RefusedCase{"NegativeHz", "display -1", 1, "not '-1'"},
        RefusedCase{"HzAboveUnsigned", "display 4294967296", 1, "out of range"},
        RefusedCase{"FractionalHz", "display 59.94", 1, "not '59.94'"},
        // Physics values.
        RefusedCase{"PhysicsNanCapitalised", "physics NaN 1 1 1", 1, "not 'NaN'"},
        RefusedCase{"PhysicsPlusInf", "physics 1 +inf 1 1", 1, "not '+inf'"},
        RefusedCase{"PhysicsMinusNan", "physics 1 1 -nan 1", 1, "not '-nan'"},
        RefusedCase{"PhysicsInfinity", "physics 1 1 1 infinity", 1, "not 'infinity'"},
        RefusedCase{"PhysicsNoWholePart", "physics .5 1 1 1", 1, "not '.5'"},
        RefusedCase{"PhysicsEmptyExponent", "physics 1e 1 1 1", 1, "not '1e'"},
        RefusedCase{"PhysicsHex", "physics 0x1p3 1 1 1", 1, "not '0x1p3'"},
        RefusedCase{"PhysicsDoubleSign", "physics --1 1 1 1", 1, "not '--1'"},
        RefusedCase{"PhysicsTooLarge", "at 1 physics 1 1 1e999 1", 1, "too large or too small"},
        RefusedCase{"PhysicsTooSmall", "physics 1e-400 1 1 1", 1, "too large or too small"},
        // Text that is not UTF-8, on line 3.
        RefusedCase{"TruncatedUtf8", "window 1\n# fine\nwindow 2 class caf\xC3\n", 3, "not UTF-8"},
        RefusedCase{"Utf8InAComment", "\n\n# \xC0\x80\n", 3, "not UTF-8"},
        RefusedCase{"Utf8AtTheEnd", "\n\nwindow 1 class \xF0\x9F\x98", 3, "not UTF-8"}),
    [](const ::testing::TestParamInfo<RefusedCase>& param) {
      // Replaces GoogleTest's numeric suffix, so a failure and a test filter both use the row's
      // name.
      return std::string(param.param.name);
    });

// Byte sequences that are not UTF-8, each inside a class name on line 2.
class NotUtf8 : public ::testing::TestWithParam<std::string_view> {};

// The bad bytes sit between two ordinary letters, so the parser has to notice them inside a word,
// with valid text on both sides.
TEST_P(NotUtf8, IsRefusedOnItsLine) {
  // "window 2 class a" is 16 bytes long, which puts the first bad byte in column 17, counting from
  // 1. The 'b' is added at run time from its own literal: written straight after an escape such as
  // \x80 it would be taken as another hex digit.
  const std::string text = "window 1\nwindow 2 class a" + std::string(GetParam()) + "b\n";
  const auto result = ParseScript(text);
  const auto* error = std::get_if<ParseError>(&result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->line, 2);
  EXPECT_NE(error->message.find("not UTF-8"), std::string::npos) << error->message;
  // The column is where the sequence starts, not where decoding gave up. E2 82 is only seen to be
  // cut short at the 'b' two bytes later, yet column 17 is still expected.
  EXPECT_NE(error->message.find("column 17"), std::string::npos) << error->message;
}

// Several rows lie just past the limits that WindowForms accepts: E0 9F BF comes before E0 A0 80,
// ED A0 80 after ED 9F BF, and F4 90 80 80 after F4 8F BF BF. A decoder that checks only the lead
// byte and the number of continuation bytes would let these through.
INSTANTIATE_TEST_SUITE_P(Script, NotUtf8,
                         ::testing::Values("\x80",          // a continuation byte without a lead
                                           "\xBF",          //
                                           "\xC0\x80",      // overlong U+0000
                                           "\xC1\xBF",      // overlong U+007F
                                           "\xE0\x80\x80",  // overlong U+0000
                                           "\xE0\x9F\xBF",  // overlong U+07FF
                                           "\xF0\x8F\xBF\xBF",      // overlong U+FFFF
                                           "\xED\xA0\x80",          // surrogate U+D800
                                           "\xED\xBF\xBF",          // surrogate U+DFFF
                                           "\xF4\x90\x80\x80",      // U+110000
                                           "\xF5\x80\x80\x80",      // no such lead byte
                                           "\xF8\x88\x80\x80\x80",  //
                                           "\xFF",                  //
                                           "\xC3",             // truncated by the next ASCII byte
                                           "\xE2\x82",         //
                                           "\xF0\x9F\x98",     //
                                           "\xE2\x82 \xAC"));  // split by a space

// --- Inputs the fuzzer found ------------------------------------------------------------------

TEST(Script, FuzzRegressionsParseWithoutCrashing) {
  namespace fs = std::filesystem;
  // The path is a macro that has to be defined when this is compiled.
  const fs::path folder(QUORVEL_SCRIPT_FUZZ_REGRESSIONS);
  // Stops before directory_iterator, which throws when the folder cannot be opened; the message
  // then shows the path that was tried.
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Subfolders are skipped and not searched, so an input has to lie directly in the folder to be
    // replayed.
    if (!entry.is_regular_file()) continue;
    std::string text(static_cast<std::size_t>(entry.file_size()), '\0');
    // Binary mode keeps carriage returns and other bytes as stored. With newline translation the
    // parser would see different text, and the read could also come up shorter than the file size.
    std::ifstream in(entry.path(), std::ios::binary);
    // Asks for exactly the file's size; a short read sets the stream's fail state and stops the
    // test, so a partly filled buffer is never parsed. An empty file reads zero bytes and passes.
    ASSERT_TRUE(in.read(text.data(), static_cast<std::streamsize>(text.size()))) << entry.path();
    // Either outcome is fine here, because the stored inputs carry no expected result. Reaching
    // the next line already shows that the parser returned.
    const auto result = ParseScript(text);
    if (const auto* error = std::get_if<ParseError>(&result)) {
      // One more than the number of newlines is the highest line an error can name: "a\nb" has one
      // newline and two lines. Text that ends in a newline gets one extra, for the empty line
      // after it.
      const std::ptrdiff_t lines = 1 + std::count(text.begin(), text.end(), '\n');
      EXPECT_GE(error->line, 1) << entry.path();
      EXPECT_LE(error->line, lines) << entry.path();
      EXPECT_FALSE(error->message.empty()) << entry.path();
    }
    ++files;
  }
  // Without this, an empty folder would run the loop zero times and pass without having parsed
  // anything.
  EXPECT_GT(files, 0) << "the folder keeps at least its README";
}

}  // namespace
}  // namespace quorvel::sim
