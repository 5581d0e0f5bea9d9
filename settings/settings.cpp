/*
 * Turns the text of a TOML settings file into a Settings value, and writes such a value back as a
 * commented file. Loading goes from the file's bytes through SettingsFromFileBytes to
 * ParseSettings, which searches for over-deep keys, runs the TOML parser, and then walks the
 * tables with kKeys saying what a key may hold and which member receives it. The readers share one
 * Checker and go on after a fault, so that the fault earliest in the text is the one reported; a
 * single fault withholds the settings as a whole. WriteSettingsText escapes names so that they
 * read back unchanged.
 */
#include "settings/settings.h"

#include "settings/program_name.h"
#include "settings/shortest.h"

#include <toml++/toml.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace quorvel::host {
namespace {

// A key of the file: its table, its name, and where its value goes.
enum class KeyKind { kNumber, kSwitch, kNames };

// One row of kKeys. `kind` says which of the three member pointers is set; the other two are null,
// so the kind has to be looked at before a pointer is followed.
struct KeyDecl {
  std::string_view table;
  std::string_view name;
  KeyKind kind;
  PhysicsLimits limits;                       // kNumber
  double Settings::*number;                   // kNumber
  bool Settings::*flag;                       // kSwitch
  std::vector<std::string> Settings::*names;  // kNames
  bool programs;                              // kNames: executable names (no folder)
};

// Takes the key and its limits from the shared physics table, so the file accepts the same names
// and ranges as everything else that reads that table.
constexpr KeyDecl Number(std::string_view table, const PhysicsName& value,
                         double Settings::*field) {
  return {table, value.key, KeyKind::kNumber, value.limits, field, nullptr, nullptr, false};
}
constexpr KeyDecl Switch(std::string_view table, std::string_view name, bool Settings::*field) {
  return {table, name, KeyKind::kSwitch, {}, nullptr, field, nullptr, false};
}
constexpr KeyDecl Names(std::string_view table, std::string_view name,
                        std::vector<std::string> Settings::*field, bool programs) {
  return {table, name, KeyKind::kNames, {}, nullptr, nullptr, field, programs};
}

// Key names are unique across all tables. FindKey searches by name alone, so a name used in two
// tables would only ever reach its first row. The order of the rows is also the order in which
// ListOf names the keys in messages.
const std::array kKeys{
    Number("physics", NameOf(PhysicsValue::kDistance), &Settings::distanceScale),
    Number("physics", NameOf(PhysicsValue::kSmoothing), &Settings::smoothingMs),
    Number("physics", NameOf(PhysicsValue::kAcceleration), &Settings::accelerationGain),
    Number("physics", NameOf(PhysicsValue::kMomentum), &Settings::momentumGain),
    Switch("pass_through", "ctrl_wheel", &Settings::ctrlWheel),
    Switch("pass_through", "high_resolution", &Settings::highResolution),
    Switch("pass_through", "fullscreen", &Settings::fullscreen),
    Switch("pass_through", "remote_session", &Settings::remoteSession),
    Switch("pass_through", "reduced_motion", &Settings::reducedMotion),
    Names("pass_through", "excluded_programs", &Settings::excludedPrograms, true),
    Names("pass_through", "excluded_classes", &Settings::excludedClasses, false),
    Switch("wheel", "reverse_vertical", &Settings::reverseVertical),
    Switch("wheel", "reverse_horizontal", &Settings::reverseHorizontal),
    Switch("startup", "start_with_windows", &Settings::startWithWindows),
};

// A table has to be named here for ParseSettings to hand it to ReadTable; rows of kKeys under any
// other name would never be reached. The messages at the end of ParseSettings spell these names
// out, so a new table has to be added there too.
constexpr std::array<std::string_view, 4> kTables{"physics", "pass_through", "wheel", "startup"};
// The name of the array of [[program]] tables.
constexpr std::string_view kProgramTable = "program";

// Text cut to at most `bytes` bytes, never inside a UTF-8 character.
std::string_view CutAtCharacter(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // `end` is the first byte to drop. If it is a continuation byte, the cut would split a
  // character, so it moves back to that character's first byte. With a limit of 60 and a two-byte
  // character at offsets 59 and 60, the result has 59 bytes.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Text from the file for a message: control characters shown as '?', long text cut (at a
// character boundary) and marked with "...".
std::string Shown(std::string_view text) {
  // Counted in bytes, so text outside ASCII shows fewer than 60 characters.
  constexpr std::size_t kShown = 60;
  const std::string_view kept = CutAtCharacter(text, kShown);
  std::string out;
  for (const char c : kept) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  if (kept.size() < text.size()) out += "...";
  return out;
}

// The same in quotes.
std::string Quoted(std::string_view text) {
  return '"' + Shown(text) + '"';
}

// Where a key or table header of more than kMaxKeyParts dot-separated parts begins, found before
// the TOML library parses: its parser recurses once per part, and a key of tens of thousands of
// parts would overflow the stack. Outside strings and comments, a run of key parts is bare-key
// characters and quoted parts joined by dots (and blanks); anything else ends it. A value's dots
// (1.5, 07:32:00.25) never come near the limit.
struct TextPlace {
  int line;
  int column;
};

// Walks the text once as a small state machine: inside strings and comments it only looks for
// their end, and elsewhere it counts the dots of the current run of key parts. It does not judge
// whether the text is valid TOML, which is left to the parser. The result is the place where the
// run begins, not the dot that went over the limit.
std::optional<TextPlace> FindDeepKey(std::string_view text) {
  enum class In { kText, kComment, kBasic, kLiteral, kMultiBasic, kMultiLiteral };
  In in = In::kText;
  int line = 1;
  int column = 0;  // of the character at `i`, counted in UTF-8 characters
  bool inRun = false;
  std::size_t dots = 0;
  TextPlace runStart{0, 0};
  const auto startRun = [&] {
    // Later parts and dots of a run change nothing here, so `runStart` stays at its first part.
    if (inRun) return;
    inRun = true;
    dots = 0;
    runStart = {line, column};
  };
  const auto at = [&text](std::size_t i, std::string_view what) {
    return text.substr(i, what.size()) == what;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
    if (c == '\n') {
      ++line;
      column = 0;
      // Comments and one-line strings end with the line even when the closing quote is lacking.
      // Otherwise one unclosed quote would hide the rest of the text from the search. Multi-line
      // strings carry on.
      if (in == In::kComment || in == In::kBasic || in == In::kLiteral) in = In::kText;
      // A key cannot continue on the next line, so dots on separate lines are not added up.
      if (in == In::kText) inRun = false;
      continue;
    }
    switch (in) {
      case In::kComment:
        continue;
      case In::kBasic:
        if (c == '\\') {
          ++i;  // the escaped character (a line end there is invalid TOML: the parser says so)
          ++column;
        } else if (c == '"') {
          in = In::kText;
        }
        continue;
      case In::kLiteral:
        if (c == '\'') in = In::kText;
        continue;
      case In::kMultiBasic:
        // A backslash before a line end is not skipped together with it, so that the newline still
        // reaches the line count above. Any other escaped character is skipped, or an escaped
        // quote could be taken for the first of the closing three.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
          ++i;
          ++column;
        } else if (at(i, "\"\"\"")) {
          in = In::kText;
          // The loop's own ++i passes the third quote.
          i += 2;
          column += 2;
        }
        continue;
      case In::kMultiLiteral:
        if (at(i, "'''")) {
          in = In::kText;
          i += 2;
          column += 2;
        }
        continue;
      case In::kText:
        break;
    }
    const bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (bare) {
      startRun();
    } else if (c == '"' || c == '\'') {
      // Three quotes open a multi-line string, which TOML does not allow as a key, so it breaks
      // the run. One quote mark may open a quoted key part, so it starts a run or continues it. An
      // empty string takes the second way and is closed by its next character.
      const bool multi = at(i, c == '"' ? "\"\"\"" : "'''");
      if (!multi)
        startRun();
      else
        inRun = false;
      in = c == '"' ? (multi ? In::kMultiBasic : In::kBasic)
                    : (multi ? In::kMultiLiteral : In::kLiteral);
      if (multi) {
        i += 2;
        column += 2;
      }
    } else if (c == '.') {
      startRun();
      // n dots join n + 1 parts, so the run is too deep once its dots reach kMaxKeyParts. Were the
      // limit 3, a.b.c with its two dots would pass, and the dot before a fourth part would end
      // the search.
      if (++dots >= kMaxKeyParts) return runStart;
    } else if (c != ' ' && c != '\t') {
      // Blanks leave the run alone, since TOML allows them around the dots of a key. An equals
      // sign, a bracket or a comma ends it, so the key and the value on one line are counted
      // apart.
      inRun = false;
      if (c == '#') in = In::kComment;
    }
  }
  return std::nullopt;
}

// The length of UTF-8 text in UTF-16 code units, as Windows counts the characters of a name.
std::size_t Utf16Length(std::string_view utf8) {
  // The first byte of a character is enough to tell its length: a two-byte letter adds 1 and a
  // four-byte emoji adds 2. ReadName holds the sum against kMaxNameLength.
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

// What a node is, for "KEY is FOUND, expected ...": scalars as written in TOML, the rest by kind.
std::string Found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      // Quoted shortens the text and replaces line ends, so a long or multi-line value still fits
      // a one-line message.
      return Quoted(node.as_string()->get());
    case toml::node_type::integer:
      return std::to_string(node.as_integer()->get());
    case toml::node_type::floating_point:
      return ShortestText(node.as_floating_point()->get());
    case toml::node_type::boolean:
      return node.as_boolean()->get() ? "true" : "false";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

// "a, b or c": the keys of a table.
std::string ListOf(std::string_view table) {
  std::vector<std::string_view> names;
  for (const KeyDecl& k : kKeys) {
    if (k.table == table) names.push_back(k.name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names give "a, b or c", two give "a or b", and a table with a single key, such as
    // [startup], gives just that key.
    if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
    list += names[i];
  }
  return list;
}

// Looks through the keys of all tables at once; a caller that needs a certain table compares
// `table` itself. This is what lets a message say where a misplaced key belongs.
const KeyDecl* FindKey(std::string_view name) {
  for (const KeyDecl& k : kKeys) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

bool IsTable(std::string_view name) {
  for (std::string_view t : kTables) {
    if (t == name) return true;
  }
  return false;
}

// Collects the faults of a document and keeps the first of them in the text.
struct Checker {
  // A view of the caller's text, which has to outlive the checker; each fault and warning takes a
  // copy.
  std::string_view file;
  // Empty as long as nothing was refused: ParseSettings decides by it whether to give the settings
  // out.
  std::optional<SettingsError> first;
  // Handed out with accepted settings only; a fault drops them.
  std::vector<SettingsError> warnings;

  void Warn(const toml::source_region& at, std::string message) {
    warnings.push_back(SettingsError{std::string(file), static_cast<int>(at.begin.line),
                                     static_cast<int>(at.begin.column), std::move(message)});
  }

  void Fail(const toml::source_region& at, std::string message) {
    const int line = static_cast<int>(at.begin.line);
    const int column = static_cast<int>(at.begin.column);
    // toml++ keeps the keys of a table sorted by name, not in the order of the file, so a later
    // call may bring an earlier fault. With a mistake in [wheel] that stands above one in
    // [physics], the [physics] one arrives first and is then replaced. Of two faults at the same
    // place the first reported stays.
    if (first && !Earlier(line, column, *first)) return;
    first = SettingsError{std::string(file), line, column, std::move(message)};
  }

  static bool Earlier(int line, int column, const SettingsError& than) {
    if (line == 0) return false;
    if (than.line == 0) return true;
    return line < than.line || (line == than.line && column < than.column);
  }
};

// Where a key's value is, or the key itself when the value has no place of its own (a table
// made by a dotted key).
const toml::source_region& Where(const toml::key& key, const toml::node& node) {
  return node.source().begin.line != 0 ? node.source() : key.source();
}

// A number within `limits`, or nothing when the value is refused.
std::optional<double> ReadLimited(Checker& check, std::string_view name,
                                  const PhysicsLimits& limits, const toml::key& key,
                                  const toml::node& node) {
  std::optional<double> value;
  // TOML has separate types for integers and floating-point numbers, so both are asked for: 7 and
  // 7.0 give the same value. Text in quotes is neither and is refused below.
  if (const auto* i = node.as_integer()) value = static_cast<double>(i->get());
  if (const auto* f = node.as_floating_point()) value = f->get();
  // TOML can write inf and nan. Each comparison with nan is false, so without the isfinite test a
  // nan would pass both limits. A value equal to a limit is accepted.
  if (!value || !std::isfinite(*value) || *value < limits.lower || *value > limits.upper) {
    check.Fail(Where(key, node), std::string(name) + " is " + Found(node) +
                                     ", expected a number from " + ShortestText(limits.lower) +
                                     " to " + ShortestText(limits.upper));
    return std::nullopt;
  }
  return value;
}

void ReadNumber(Checker& check, const KeyDecl& k, const toml::key& key, const toml::node& node,
                Settings& settings) {
  if (const std::optional<double> value = ReadLimited(check, k.name, k.limits, key, node)) {
    settings.*k.number = *value;
  }
}

void ReadSwitch(Checker& check, const KeyDecl& k, const toml::key& key, const toml::node& node,
                Settings& settings) {
  // The pointer is null for anything but a TOML boolean, so 1 or a quoted "true" is refused, not
  // converted.
  const auto* b = node.as_boolean();
  if (b == nullptr) {
    check.Fail(Where(key, node),
               std::string(k.name) + " is " + Found(node) + ", expected true or false");
    return;
  }
  settings.*k.flag = b->get();
}

// Checks one name of a list or a [[program]] table (`subject` says which, as in "item 2 of
// excluded_programs"); the name, or nothing when it is refused.
std::optional<std::string> ReadName(Checker& check, const std::string& subject,
                                    const toml::node& item, bool program) {
  // The tests go from the type to the finer rules and stop at the first refusal, so one name gives
  // one fault at most. The tests for folders, spaces and the extension apply to program names
  // only. A missing extension is the one finding that merely warns and still lets the name
  // through.
  const std::string what = program ? "program name" : "window class name";
  const std::string example = program ? "\"game.exe\"" : "\"ConsoleWindowClass\"";
  const auto* text = item.as_string();
  if (text == nullptr) {
    check.Fail(item.source(), subject + " is " + Found(item) + ", expected a " + what +
                                  " in quotes such as " + example);
    return std::nullopt;
  }
  const std::string& value = text->get();
  if (value.empty()) {
    check.Fail(item.source(), subject + " is empty, expected a non-empty " + what);
    return std::nullopt;
  }
  // TOML can write this character as an escape, so the parser lets it pass and it has to be looked
  // for here.
  if (value.find('\0') != std::string::npos) {
    check.Fail(item.source(), subject + " holds a NUL character (\\u0000), which no " + what +
                                  " can hold, expected a " + what + " such as " + example);
    return std::nullopt;
  }
  // Measured in UTF-16 units and not in bytes, so a name in letters that take several UTF-8 bytes
  // gets the same room as an ASCII one.
  if (Utf16Length(value) > kMaxNameLength) {
    check.Fail(item.source(), subject + " is " + Quoted(value) + ", expected a " + what +
                                  " of at most " + std::to_string(kMaxNameLength) + " characters");
    return std::nullopt;
  }
  if (program && value.find_first_of("/\\") != std::string::npos) {
    check.Fail(item.source(), subject + " is " + Quoted(value) +
                                  ", expected a program's file name without its folder, such "
                                  "as \"game.exe\"");
    return std::nullopt;
  }
  // Windows drops spaces at the end of a file name, and a name read off a window never starts
  // with one: such a name could never match.
  if (program && (value.front() == ' ' || value.back() == ' ')) {
    check.Fail(item.source(), subject + " is " + Quoted(value) + ", which " +
                                  (value.front() == ' ' ? "starts" : "ends") +
                                  " with a space that no program's file name has, expected a "
                                  "name such as \"game.exe\"");
    return std::nullopt;
  }
  // Any dot counts as an extension: "game" is warned about, while "my.tool" is not.
  if (program && value.find('.') == std::string::npos) {
    check.Warn(item.source(), subject + " " + Quoted(value) +
                                  " has no extension: it matches only a program file named "
                                  "exactly so, never " +
                                  Quoted(value + ".exe"));
  }
  return value;
}

void ReadNames(Checker& check, const KeyDecl& k, const toml::key& key, const toml::node& node,
               Settings& settings) {
  const std::string what = k.programs ? "program name" : "window class name";
  const std::string example = k.programs ? "[\"game.exe\"]" : "[\"ConsoleWindowClass\"]";
  const auto* list = node.as_array();
  if (list == nullptr) {
    check.Fail(Where(key, node), std::string(k.name) + " is " + Found(node) +
                                     ", expected a list of " + what + "s such as " + example);
    return;
  }
  std::vector<std::string> names;
  std::size_t index = 0;
  for (const toml::node& item : *list) {
    // The index rises for refused items as well, so that "item 3" is the third one in the file.
    const std::string subject = "item " + std::to_string(++index) + " of " + std::string(k.name);
    if (std::optional<std::string> name = ReadName(check, subject, item, k.programs)) {
      names.push_back(std::move(*name));
    }
  }
  // The list replaces what the member held before; nothing is appended to it. After a refused item
  // it is incomplete, but the fault already keeps the settings from being given out.
  settings.*k.names = std::move(names);
}

void ReadTable(Checker& check, std::string_view tableName, const toml::table& table,
               Settings& settings) {
  for (const auto& [key, node] : table) {
    const KeyDecl* k = FindKey(key.str());
    // A key of another table is as wrong here as an unknown one, and only the hint differs:
    // `fullscreen` under [wheel] is answered with "it belongs in [pass_through]", while a name
    // found nowhere gets the list of keys that [wheel] takes.
    if (k == nullptr || k->table != tableName) {
      std::string message =
          "unknown key " + Quoted(key.str()) + " in [" + std::string(tableName) + "]";
      if (k != nullptr) {
        message += ": it belongs in [" + std::string(k->table) + "]";
      } else {
        message += ", expected " + ListOf(tableName);
      }
      check.Fail(key.source(), std::move(message));
      continue;
    }
    // The kind chooses the reader, and each reader follows its own member pointer without a test.
    // A row with the wrong kind would make it follow a null pointer.
    switch (k->kind) {
      case KeyKind::kNumber:
        ReadNumber(check, *k, key, node, settings);
        break;
      case KeyKind::kSwitch:
        ReadSwitch(check, *k, key, node, settings);
        break;
      case KeyKind::kNames:
        ReadNames(check, *k, key, node, settings);
        break;
    }
  }
}

// The keys of a [[program]] table besides the four physics keys.
constexpr std::string_view kProgramName = "name";
constexpr std::string_view kProgramEnabled = "enabled";

// Gives "name, enabled, distance_scale, smoothing_ms, acceleration_gain or momentum_gain", with
// the physics keys in the order of kPhysicsNames.
std::string ProgramKeyList() {
  std::string list = std::string(kProgramName) + ", " + std::string(kProgramEnabled);
  for (std::size_t i = 0; i < kPhysicsNames.size(); ++i) {
    list += i + 1 == kPhysicsNames.size() ? " or " : ", ";
    list += kPhysicsNames[i].key;
  }
  return list;
}

// Reads one [[program]] table (the `index`-th, from 1) into `program`; false when it has no name.
bool ReadProgram(Checker& check, std::size_t index, const toml::table& table,
                 ProgramSettings& program) {
  const std::string entry = "[[program]] " + std::to_string(index);
  // Set by the presence of the key, not by a good value. A refused name is thus one fault, without
  // a second one claiming that there is no name; the caller sees it by the empty `program.name`.
  bool named = false;
  for (const auto& [key, node] : table) {
    const std::string_view name = key.str();
    if (name == kProgramName) {
      named = true;
      if (std::optional<std::string> value = ReadName(check, "name of " + entry, node, true)) {
        program.name = std::move(*value);
      }
      continue;
    }
    if (name == kProgramEnabled) {
      if (const auto* b = node.as_boolean()) {
        program.enabled = b->get();
      } else {
        check.Fail(Where(key, node),
                   "enabled in " + entry + " is " + Found(node) + ", expected true or false");
      }
      continue;
    }
    const PhysicsName* physics = nullptr;
    // The index is kept because kProgramPhysicsFields is read with it, so that array has to be in
    // the order of kPhysicsNames.
    std::size_t field = 0;
    for (std::size_t i = 0; i < kPhysicsNames.size(); ++i) {
      if (kPhysicsNames[i].key == name) {
        physics = &kPhysicsNames[i];
        field = i;
      }
    }
    if (physics != nullptr) {
      if (const std::optional<double> value =
              ReadLimited(check, physics->key, physics->limits, key, node)) {
        // Only a key that stands in the table sets its member. The others stay as they were, which
        // is how a program takes over some of the four values and leaves the rest to [physics].
        program.*kProgramPhysicsFields[field] = *value;
      }
      continue;
    }
    std::string message = "unknown key " + Quoted(name) + " in " + entry;
    // The physics keys, which FindKey would place in [physics], were dealt with above, so this
    // finds only keys that do not belong in a program's table, such as `ctrl_wheel`.
    if (const KeyDecl* k = FindKey(name)) {
      message += ": it belongs in [" + std::string(k->table) + "]";
    } else {
      message += ", expected " + ProgramKeyList();
    }
    check.Fail(key.source(), std::move(message));
  }
  if (!named) {
    check.Fail(table.source(),
               entry + " has no name, expected a line such as name = \"excel.exe\"");
  }
  return named;
}

// The [[program]] tables: each with its name, no two for one program.
void ReadPrograms(Checker& check, const toml::key& key, const toml::node& node,
                  Settings& settings) {
  const auto* list = node.as_array();
  // Past this test each item is a table, which lets the loop below follow as_table without a check
  // of its own.
  if (list == nullptr || !list->is_array_of_tables()) {
    check.Fail(Where(key, node), "program is " + Found(node) +
                                     ", expected [[program]] tables (two brackets), each with "
                                     "a line such as name = \"excel.exe\"");
    return;
  }
  std::vector<ProgramSettings> programs;
  // Each kept entry's name, case folded, with the line it is on: one look-up per entry.
  std::unordered_map<std::u32string, int> lines;
  std::size_t index = 0;
  for (const toml::node& item : *list) {
    ++index;
    ProgramSettings program;
    const toml::table& table = *item.as_table();
    // Such an entry has had its fault reported by ReadProgram. It has no name to compare, so it
    // takes no part in the search for duplicates.
    if (!ReadProgram(check, index, table, program) || program.name.empty()) continue;
    // The key is there, since ReadProgram returned true. Its value gives the line for later
    // messages.
    const toml::node& name = *table.get(kProgramName);
    // try_emplace leaves an existing entry alone, so `first` holds the line of the earlier table
    // either way. If EXCEL.EXE follows excel.exe, both fold to the same key, and the message
    // points from the second back to the first.
    const auto [first, added] = lines.try_emplace(FoldedProgramName(program.name),
                                                  static_cast<int>(name.source().begin.line));
    if (!added) {
      check.Fail(name.source(), "name of [[program]] " + std::to_string(index) + " is " +
                                    Quoted(program.name) +
                                    ", a program that the [[program]] on "
                                    "line " +
                                    std::to_string(first->second) +
                                    " names already, expected one [[program]] per program");
      continue;
    }
    programs.push_back(std::move(program));
  }
  settings.programs = std::move(programs);
}

}  // namespace

// Gives "file:line:column: message" and leaves out a column of 0, or both numbers when the line is
// 0, as in "settings.toml: does not exist".
std::string SettingsError::Describe() const {
  std::string text = file;
  if (line > 0) {
    text += ':' + std::to_string(line);
    if (column > 0) text += ':' + std::to_string(column);
  }
  return text + ": " + message;
}

// Gives either the settings with their warnings or one error, never both. It works in three
// stages, and a stage that finds a fault keeps the next from running: the search for over-deep
// keys, the TOML parser, and the check of keys and values. Only the last goes on past its first
// fault to find the earliest one.
SettingsResult ParseSettings(std::string_view text, std::string_view file) {
  if (const std::optional<TextPlace> deep = FindDeepKey(text)) {
    return {std::nullopt,
            SettingsError{std::string(file), deep->line, deep->column,
                          "a key or table name of more than " + std::to_string(kMaxKeyParts) +
                              " parts, expected a key such as distance_scale or a table such "
                              "as [physics]"},
            {}};
  }
  toml::parse_result parsed = toml::parse(text, file);
  // Testing the result like this needs toml++ with its exceptions turned off; with them on, parse
  // returns a plain table and throws on a mistake.
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return {std::nullopt,
            SettingsError{std::string(file), static_cast<int>(error.source().begin.line),
                          static_cast<int>(error.source().begin.column),
                          "not valid TOML: " + std::string(error.description())},
            {}};
  }

  Checker check{file, std::nullopt, {}};
  // Starts from the defaults, so a key or a table that the file leaves out keeps its default, and
  // an empty file is a valid one.
  Settings settings;
  for (const auto& [key, node] : parsed.table()) {
    const std::string name(key.str());
    if (IsTable(name)) {
      // A known name may still hold something else: `physics = 5` at the top of the file is valid
      // TOML.
      if (const auto* table = node.as_table()) {
        ReadTable(check, name, *table, settings);
      } else {
        check.Fail(Where(key, node),
                   name + " is " + Found(node) + ", expected a table [" + name + "]");
      }
    } else if (name == kProgramTable) {
      ReadPrograms(check, key, node, settings);
    } else if (const KeyDecl* k = FindKey(name)) {
      // Reached by a known key written above the first table header, such as a lone `fullscreen =
      // true`. This test has to come before the two for unknown names, or the hint about its table
      // would be lost.
      check.Fail(key.source(),
                 name + " is outside any table: it belongs in [" + std::string(k->table) + "]");
    } else if (node.is_table()) {
      check.Fail(key.source(),
                 "unknown table [" + Shown(name) +
                     "], expected [physics], [pass_through], [wheel], [startup] or [[program]]");
    } else {
      check.Fail(key.source(),
                 "unknown key " + Quoted(name) +
                     ", expected the tables [physics], [pass_through], [wheel], [startup] and "
                     "[[program]]");
    }
  }
  // One fault refuses the file whole: the partly filled `settings` are dropped here, and the
  // warnings with them.
  if (check.first) return {std::nullopt, std::move(check.first), {}};
  return {std::move(settings), std::nullopt, std::move(check.warnings)};
}

// Turns the outcome of a read into a result. The faults raised here concern the file and no place
// in it, so line and column are 0. SettingsFault tells a caller a missing file from an unreadable
// one without a look at the message.
SettingsResult SettingsFromFileBytes(const FileBytes& read, const std::string& file) {
  const auto refuse = [&file](SettingsFault fault, std::string message) {
    return SettingsResult{std::nullopt, SettingsError{file, 0, 0, std::move(message), fault}, {}};
  };
  switch (read.outcome) {
    case FileBytes::Outcome::kMissing:
      return refuse(SettingsFault::kMissing, "does not exist");
    case FileBytes::Outcome::kFolder:
      return refuse(SettingsFault::kUnreadable, "cannot be read: it is a folder");
    case FileBytes::Outcome::kFailed:
      return refuse(SettingsFault::kUnreadable, "cannot be read: " + read.cause);
    case FileBytes::Outcome::kRead:
      break;
  }
  static_assert(kMaxSettingsFileBytes == std::size_t{1} << 20, "the message names the limit");
  // The limit itself is allowed: 1048576 bytes pass and 1048577 are refused. The test comes before
  // parsing, so no time goes into a file that is far too long.
  if (read.bytes.size() > kMaxSettingsFileBytes) {
    return refuse(SettingsFault::kInvalid,
                  "is larger than 1 MiB, expected a settings file of a few lines");
  }
  return ParseSettings(read.bytes, file);
}

// `path` is what gets opened, and `file` is only what messages call it, so the two may differ.
SettingsResult LoadSettingsFile(const std::filesystem::path& path, const std::string& file) {
  // Without the extra byte, a longer file would arrive cut at the limit and be parsed as if it
  // were whole.
  return SettingsFromFileBytes(ReadFileBytes(path, kMaxSettingsFileBytes + 1), file);
}

SettingsResult LoadSettingsFile(const std::string& path) {
  // The text is taken as UTF-8. A path made from char8_t has that encoding on every platform,
  // while on Windows one made from plain chars would be read in the system's narrow encoding.
  return LoadSettingsFile(std::filesystem::path(std::u8string(path.begin(), path.end())), path);
}

namespace {

// A TOML basic string: quotes, backslashes and control characters escaped, the rest as it is.
std::string TomlString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, the bytes of characters outside ASCII are negative and would count as
    // control characters below without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + '"';
}

// `key = [...]`: on one line while it is short, else one name a line.
std::string NamesLine(std::string_view key, const std::vector<std::string>& names) {
  constexpr std::size_t kLineWidth = 100;
  std::string oneLine = std::string(key) + " = [";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) oneLine += ", ";
    oneLine += TomlString(names[i]);
  }
  oneLine += "]\n";
  // The + 1 is for the newline, so a line of 100 bytes stays whole and one of 101 is broken up.
  // The width counts escaped text, in bytes. An empty list gives `key = []`.
  if (oneLine.size() <= kLineWidth + 1) return oneLine;
  std::string lines = std::string(key) + " = [\n";
  // TOML allows line breaks inside an array and a comma after its last item, so the last name
  // needs no special case.
  for (const std::string& name : names) lines += "  " + TomlString(name) + ",\n";
  return lines + "]\n";
}

std::string SwitchText(bool on) {
  return on ? "true" : "false";
}

std::string PhysicsLine(PhysicsValue value, double number) {
  // The key comes from the same table that the reader's rows are made from, so a line written here
  // is known when the file is read again.
  return std::string(NameOf(value).key) + " = " + ShortestText(number) + "\n";
}

// The first lines: for the defaults (the example file), and for any other values.
constexpr std::string_view kDefaultsLead =
    "# quorvel-host settings. Every value below is the default: delete a line, or the whole file,\n"
    "# and the host uses the default; change one and only that one changes.\n";
constexpr std::string_view kChangedLead =
    "# quorvel-host settings. Delete a line, or the whole file, and the host uses the default of\n"
    "# what it set; quorvel-host.example.toml beside quorvel-host.exe holds every default.\n";
// Follows either of the two openings, so it may only say what holds for default and changed values
// alike.
constexpr std::string_view kHeaderText =
    "#\n"
    "# The host reads this file at start and again whenever it changes. A file with a mistake in\n"
    "# it (an unknown key, a wrong type, a value outside its limits) is refused whole, with its "
    "line\n"
    "# and what was expected: at start the host reports it and exits; while running it keeps the\n"
    "# settings it has.\n"
    "#\n"
    "# Numbers may be written with or without a fraction (7 or 7.0). Limits are inclusive.\n"
    "\n";

// The ranges in this text and the next three are written out by hand, while the reader checks
// against the limits in kPhysicsNames. A change to a limit has to be made in both places.
constexpr std::string_view kDistanceText =
    "# How far one notch of the wheel scrolls: output wheel units per input wheel unit. With 6.5,\n"
    "# one notch (120 units) glides 780 units. From 0.05 to 20.\n";
constexpr std::string_view kSmoothingText =
    "# How long a glide takes to settle, in milliseconds: the base time constant of the motion.\n"
    "# Larger is softer and slower. From 10 to 400.\n";
constexpr std::string_view kAccelerationText =
    "# How much spinning the wheel fast adds distance (0: every notch scrolls the same). From 0 to "
    "4.\n";
constexpr std::string_view kMomentumText =
    "# How much spinning the wheel fast lengthens the glide (0: it never does). From 0 to 4.\n";

// Speaks for the whole table. The empty line at its end keeps it apart from the text of the first
// key.
constexpr std::string_view kPassThroughText =
    "# Wheel input that is not smoothed but reaches the window unchanged.\n"
    "\n";
constexpr std::string_view kCtrlWheelText =
    "# Ctrl+wheel passes through, so that zooming stays one step per notch.\n";
constexpr std::string_view kHighResolutionText =
    "# High-resolution wheels and touchpads (which send parts of a notch, and already scroll\n"
    "# smoothly) pass through: a delta that is not a whole notch, and every wheel event in the\n"
    "# 300 ms after it.\n";
constexpr std::string_view kFullscreenText =
    "# Wheel input over the foreground window passes through when that window fills its monitor\n"
    "# without a caption (games, presentations).\n";
constexpr std::string_view kRemoteSessionText =
    "# In a remote desktop session all wheel input passes through: the remote side (and a "
    "virtual\n"
    "# machine's viewer) scrolls on its own, and smoothing it as well would scroll far too much.\n";
constexpr std::string_view kReducedMotionText =
    "# While Windows' \"Animation effects\" / \"Show animations in Windows\" is off (people turn "
    "it off\n"
    "# for motion sensitivity) all wheel input passes through: scrolling is then not animated "
    "either.\n"
    "# Switching the Windows setting takes effect at once.\n";
// The last line is a sample inside the comment. The real key follows it from NamesLine, even when
// the list is empty.
constexpr std::string_view kExcludedProgramsText =
    "# Programs whose windows get their wheel input unchanged, by the executable's file name "
    "without\n"
    "# its folder, compared without regard to case (\"Game.EXE\" matches \"game.exe\"). A window "
    "matches\n"
    "# when it, or any window it lies inside, belongs to such a program.\n"
    "# excluded_programs = [\"game.exe\", \"photoshop.exe\"]\n";
constexpr std::string_view kExcludedClassesText =
    "# Window classes that get their wheel input unchanged, compared exactly (case included). As\n"
    "# with programs, the window under the cursor matches when it or any window it lies inside "
    "has\n"
    "# such a class. (A class name is shown by tools such as Spy++.)\n"
    "# excluded_classes = [\"ConsoleWindowClass\"]\n";
constexpr std::string_view kWheelText =
    "# The direction of the smoothed wheel. Ctrl+wheel (zooming) is never turned round, and wheel\n"
    "# input that passes through unchanged keeps its direction.\n"
    "\n";
constexpr std::string_view kReverseVerticalText =
    "# Turn the wheel round: a notch down scrolls up, and a notch up scrolls down.\n";
constexpr std::string_view kReverseHorizontalText =
    "# Turn the horizontal wheel (or the wheel's tilt) round: right scrolls left, left scrolls "
    "right.\n";
constexpr std::string_view kStartWithWindowsText =
    "# Start quorvel-host when you sign in to Windows.\n";

// The sample tables are commented out, so this text defines no program. Each of its lines has to
// keep its #, or the samples would take effect in every file written.
constexpr std::string_view kProgramsText =
    "# Programs with settings of their own: a [[program]] table for each, after everything else, "
    "with\n"
    "# the program's executable file name (compared without regard to case, as in "
    "excluded_programs)\n"
    "# and any of the four [physics] keys, which then take the place of the values above for "
    "that\n"
    "# program's windows. enabled = false passes the program's wheel input through unchanged. A\n"
    "# window matches as in excluded_programs: when it, or any window it lies inside, belongs to "
    "the\n"
    "# program (the nearest such window decides). A program in excluded_programs passes through\n"
    "# whatever its table says. One table per program: a second one for the same name is "
    "refused.\n"
    "#\n"
    "# The engine has one set of physics values at a time: the host sets a program's values just\n"
    "# before it hands the engine a wheel event over that program, and the values above before "
    "an\n"
    "# event over any other program. So a glide still running in another program takes the new\n"
    "# values for its remaining frames, and wheel events over two programs within one frame (a "
    "few\n"
    "# milliseconds) share the values set last.\n"
    "#\n"
    "# [[program]]\n"
    "# name = \"excel.exe\"\n"
    "# distance_scale = 3\n"
    "# smoothing_ms = 120\n"
    "#\n"
    "# [[program]]\n"
    "# name = \"game.exe\"\n"
    "# enabled = false\n";

}  // namespace

// Writes every key of the four tables, defaults included, and then the programs. The keys are
// placed by hand and not taken from kKeys, so a new row there needs its lines here too, or its
// value is lost when settings are written and read again. The programs come last because a key
// below a [[program]] header belongs to that program.
std::string WriteSettingsText(const Settings& s) {
  // The first opening claims that every value below is the default, so it is used only when the
  // settings equal a fresh Settings.
  std::string text(s == Settings{} ? kDefaultsLead : kChangedLead);
  text += kHeaderText;
  text += "[physics]\n";
  text += kDistanceText;
  // PhysicsLine ends its own line; the added newline makes the blank line before the next key's
  // text.
  text += PhysicsLine(PhysicsValue::kDistance, s.distanceScale) + "\n";
  text += kSmoothingText;
  text += PhysicsLine(PhysicsValue::kSmoothing, s.smoothingMs) + "\n";
  text += kAccelerationText;
  text += PhysicsLine(PhysicsValue::kAcceleration, s.accelerationGain) + "\n";
  text += kMomentumText;
  text += PhysicsLine(PhysicsValue::kMomentum, s.momentumGain) + "\n";

  text += "[pass_through]\n";
  text += kPassThroughText;
  text += kCtrlWheelText;
  text += "ctrl_wheel = " + SwitchText(s.ctrlWheel) + "\n\n";
  text += kHighResolutionText;
  text += "high_resolution = " + SwitchText(s.highResolution) + "\n\n";
  text += kFullscreenText;
  text += "fullscreen = " + SwitchText(s.fullscreen) + "\n\n";
  text += kRemoteSessionText;
  text += "remote_session = " + SwitchText(s.remoteSession) + "\n\n";
  text += kReducedMotionText;
  text += "reduced_motion = " + SwitchText(s.reducedMotion) + "\n\n";
  text += kExcludedProgramsText;
  text += NamesLine("excluded_programs", s.excludedPrograms) + "\n";
  text += kExcludedClassesText;
  text += NamesLine("excluded_classes", s.excludedClasses) + "\n";

  text += "[wheel]\n";
  text += kWheelText;
  text += kReverseVerticalText;
  text += "reverse_vertical = " + SwitchText(s.reverseVertical) + "\n\n";
  text += kReverseHorizontalText;
  text += "reverse_horizontal = " + SwitchText(s.reverseHorizontal) + "\n\n";

  text += "[startup]\n";
  text += kStartWithWindowsText;
  text += "start_with_windows = " + SwitchText(s.startWithWindows) + "\n\n";

  text += kProgramsText;
  for (const ProgramSettings& program : s.programs) {
    text += "\n[[program]]\nname = " + TomlString(program.name) + "\n";
    if (!program.enabled) text += "enabled = false\n";
    // `i` serves as the PhysicsValue, and through it as the index of the key, and as the index of
    // the member, so the enum, kPhysicsNames and kProgramPhysicsFields have to share one order.
    for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
      // An unset value is left out. Written as a number, it would become the program's own and no
      // longer follow [physics].
      if (const std::optional<double>& value = program.*kProgramPhysicsFields[i]) {
        text += PhysicsLine(static_cast<PhysicsValue>(i), *value);
      }
    }
  }
  return text;
}

}  // namespace quorvel::host
