// The wheel-session script of quorvel-sim: parsed, checked and sorted, ready to run.
//
// One command a line, words separated by spaces or tabs; blank lines and a trailing carriage
// return are ignored. A comment runs to the end of the line from the line's first word when
// that starts with '#', or from a later word that is '#' alone (a '#' followed by a space or
// the line's end): `window 2 class #32768 # a menu` is the class "#32768" with a comment.
//
//   physics D S A M               the four SetScrollPhysics values before the start
//   display HZ                    the simulated display's refresh rate (once; default 60)
//   window ID [class NAME] [parent ID] [rect X Y W H] [noposts]
//   at MS wheel DELTA ID X Y [horizontal] [ctrl] [shift]
//   at MS cursor X Y
//   at MS destroy ID
//   at MS clear
//   at MS physics D S A M
//   at MS stall D
//   until MS                      (once)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::sim {

inline constexpr double kMaxScriptMs = 3'600'000.0;  // one hour

// The most text a script may hold: an hour of wheel events every millisecond, with room to
// spare. A reader of an endless stream stops one byte past it.
inline constexpr std::size_t kMaxScriptBytes = std::size_t{16} << 20;

struct PhysicsValues {
  double distanceScale;
  double smoothingMs;
  double accelerationGain;
  double momentumGain;
};

struct WindowDecl {
  int id;                    // positive, unique
  std::u16string className;  // empty: an ordinary class that selects no injection
  int parent;                // 0: top level; otherwise an ID declared on an earlier line
  bool hasRect;
  std::int32_t x, y, width,
      height;    // with hasRect: holds x <= px < x + width, y <= py < y + height
  bool noPosts;  // posting to it fails
  int line;
};

enum class CommandKind { kWheel, kCursor, kDestroy, kClear, kPhysics, kStall };

struct Command {
  CommandKind kind;
  double atMs;        // as written
  std::int64_t atNs;  // round(atMs x 1,000,000)
  int line;
  // kWheel: delta, window (0: a null handle), x, y, horizontal, ctrl, shift.
  // kCursor: x, y.  kDestroy: window.  kPhysics: physics.  kStall: stallMs / stallNs.
  std::int32_t delta = 0;
  int window = 0;
  std::int32_t x = 0, y = 0;
  bool horizontal = false, ctrl = false, shift = false;
  PhysicsValues physics{};
  double stallMs = 0.0;
  std::int64_t stallNs = 0;
};

struct Script {
  std::vector<PhysicsValues> startPhysics;  // every `physics` line, in script order
  std::vector<int> startPhysicsLines;       // the line of each
  unsigned displayHz = 60;
  bool hasDisplay = false;
  int displayLine = 0;              // with hasDisplay
  std::vector<WindowDecl> windows;  // in declaration order
  std::vector<Command> commands;    // sorted by atNs; equal times keep script order
  std::optional<double> untilMs;
  std::int64_t untilNs = 0;  // with untilMs: round(untilMs x 1,000,000)
};

struct ParseError {
  int line;             // 1-based; 0 when the error concerns the whole text (its size)
  std::string message;  // what was expected, e.g. "expected a window ID after 'destroy'"
};

// Parses a whole script. Never throws, never reads outside `text`; refuses text of more than
// kMaxScriptBytes (line 0), text that is not UTF-8, unknown words, missing or extra values, numbers
// out of range, windows not declared on an earlier line, and a second `display` or `until`, each
// with its line.
std::variant<Script, ParseError> ParseScript(std::string_view text);

}  // namespace quorvel::sim
