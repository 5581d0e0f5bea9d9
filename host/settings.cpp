/*
 * Turns the bytes of a settings file into a complete Settings record or a single error with its
 * place. LoadSettingsFile reads the file, SettingsFromFileBytes refuses what could not be read or
 * is too large, and ParseSettings checks key depth, parses the TOML and walks its tables. The
 * table kKeys drives that walk: each entry ties a key to its table, its kind and the Settings
 * member it fills. Faults go to one Checker, which keeps the earliest in the file, and a single
 * fault discards the whole record.
 */
#include "host/settings.h"

#include <toml++/toml.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <utility>

namespace quorvel::host {
namespace {

// A key of the file: its table, its name, and where its value goes.
enum class KeyKind { kNumber, kSwitch, kNames };

// Only the member pointer that matches `kind` is set and the other two are null, so a reader must
// be chosen by `kind` before it writes through one.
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

// The key's name and its range both come from the PhysicsName, so the file's spelling and limits
// follow that declaration.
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

// FindKey searches by name alone, so a name must not occur twice, not even in different tables. A
// key added here to an existing table is read, and listed in messages, without further code.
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
    Switch("startup", "start_with_windows", &Settings::startWithWindows),
};

// The messages in ParseSettings spell these three names out, so a new table has to be added there
// as well.
constexpr std::array<std::string_view, 3> kTables{"physics", "pass_through", "startup"};

// The shortest text that reads back as `v`.
std::string FormatNumber(double v) {
  // NaN and the infinities are written here as TOML spells them; to_chars may put a sign before a
  // NaN.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 are enough.
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  return ec == std::errc{} ? std::string(text, end) : "?";
}

// Text cut to at most `bytes` bytes, never inside a UTF-8 character.
std::string_view CutAtCharacter(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte to be dropped. If it is a continuation byte, the cut would split a
  // character, so the end moves back to that character's first byte: with a limit of 60 and a
  // two-byte character at bytes 59 and 60, 59 bytes are kept.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Text from the file for a message: control characters shown as '?', long text cut (at a
// character boundary) and marked with "...".
std::string Shown(std::string_view text) {
  constexpr std::size_t kShown = 60;
  const std::string_view kept = CutAtCharacter(text, kShown);
  std::string out;
  for (const char c : kept) {
    const auto byte = static_cast<unsigned char>(c);
    // The byte is compared unsigned because a plain char may be negative. Bytes from 0x80 up pass
    // unchanged, which leaves UTF-8 characters whole.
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

// One pass over the text with a small state machine. The string and comment states keep dots
// inside them from being counted, while a run stays open across a quoted part, so `a."b.c".d`
// counts as three parts with two dots. Malformed text is not reported here; the parser that runs
// next does that.
std::optional<TextPlace> FindDeepKey(std::string_view text) {
  enum class In { kText, kComment, kBasic, kLiteral, kMultiBasic, kMultiLiteral };
  In in = In::kText;
  int line = 1;
  int column = 0;  // of the character at `i`, counted in UTF-8 characters
  bool inRun = false;
  std::size_t dots = 0;
  TextPlace runStart{0, 0};
  const auto startRun = [&] {
    // Inside a run this does nothing, so runStart stays at the first part, which is the place the
    // error names.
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
    // Continuation bytes do not advance the column, so a two-byte character counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
    if (c == '\n') {
      ++line;
      column = 0;
      // A line end closes a comment and also a one-line string that was left open; multi-line
      // strings go on. Back in plain text the run ends too, since a key cannot span lines.
      if (in == In::kComment || in == In::kBasic || in == In::kLiteral) in = In::kText;
      if (in == In::kText) inRun = false;
      continue;
    }
    switch (in) {
      case In::kComment:
        continue;
      case In::kBasic:
        // Skipping the escaped character keeps `\"` from closing the string.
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
        // A backslash at a line end is not skipped over with its line end, so the newline branch
        // above still counts the line.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
          ++i;
          ++column;
        } else if (at(i, "\"\"\"")) {
          in = In::kText;
          // The loop's own step passes the first quote of the closing three; these two pass the
          // others.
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
      // A single quote mark may open a quoted key part, so it begins or continues a run. Three
      // open a multi-line string, which TOML does not allow as a key, so they end it.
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
      // A key of n parts has n - 1 dots, so reaching kMaxKeyParts dots means at least kMaxKeyParts
      // + 1 parts; a key of exactly kMaxKeyParts parts passes.
      if (++dots >= kMaxKeyParts) return runStart;
    } else if (c != ' ' && c != '\t') {
      // Characters such as '=', ',' and brackets end the run, which keeps a key's dots apart from
      // its value's. Blanks do not, because `a . b` is one key.
      inRun = false;
      if (c == '#') in = In::kComment;
    }
  }
  return std::nullopt;
}

// The length of UTF-8 text in UTF-16 code units, as Windows counts the characters of a name.
std::size_t Utf16Length(std::string_view utf8) {
  // Counts one or two units at each character's first byte, so "a" gives 1, "é" gives 1 and an
  // emoji of four bytes gives 2. It relies on valid UTF-8, which a parsed TOML string is.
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
  // The as_...() calls return null for a node of another type; each is dereferenced only in the
  // case of its own type.
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return Quoted(node.as_string()->get());
    case toml::node_type::integer:
      return std::to_string(node.as_integer()->get());
    case toml::node_type::floating_point:
      return FormatNumber(node.as_floating_point()->get());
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
    // The last name is joined by " or ", the ones between by a comma. A table with a single key,
    // such as startup, gives just that name.
    if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
    list += names[i];
  }
  return list;
}

// The table is left out of the comparison on purpose of the callers: they use the found entry to
// say where a misplaced key belongs. The pointer leads into kKeys and stays valid; null means that
// no table has the key.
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
  // Only a view, so the caller's file name must outlive the Checker; Fail copies it into the
  // error.
  std::string_view file;
  std::optional<SettingsError> first;

  void Fail(const toml::source_region& at, std::string message) {
    const int line = static_cast<int>(at.begin.line);
    const int column = static_cast<int>(at.begin.column);
    // A toml::table is walked in the order of its keys, not of the file, so the first fault
    // reported need not be the first in the text. Comparing places makes the result independent of
    // the walk.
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

void ReadNumber(Checker& check, const KeyDecl& k, const toml::key& key, const toml::node& node,
                Settings& settings) {
  std::optional<double> value;
  // An integer is accepted as well, so 2 and 2.0 mean the same.
  if (const auto* i = node.as_integer()) value = static_cast<double>(i->get());
  if (const auto* f = node.as_floating_point()) value = f->get();
  // NaN compares false with both limits and would slip through the range test, hence the test for
  // a finite value. Both limits themselves are allowed.
  if (!value || !std::isfinite(*value) || *value < k.limits.lower || *value > k.limits.upper) {
    check.Fail(Where(key, node), std::string(k.name) + " is " + Found(node) +
                                     ", expected a number from " + FormatNumber(k.limits.lower) +
                                     " to " + FormatNumber(k.limits.upper));
    return;
  }
  // The member pointer k.number is taken first and then applied to `settings`; it is non-null
  // because ReadTable calls this for kNumber entries only.
  settings.*k.number = *value;
}

void ReadSwitch(Checker& check, const KeyDecl& k, const toml::key& key, const toml::node& node,
                Settings& settings) {
  // Only a TOML boolean will do: 1 and "true" are refused.
  const auto* b = node.as_boolean();
  if (b == nullptr) {
    check.Fail(Where(key, node),
               std::string(k.name) + " is " + Found(node) + ", expected true or false");
    return;
  }
  settings.*k.flag = b->get();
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
  // Gathered apart and stored at the end even when items were refused. The shortened list is never
  // handed out, because ParseSettings discards the record once the Checker holds a fault.
  std::vector<std::string> names;
  std::size_t index = 0;
  for (const toml::node& item : *list) {
    // Counted from 1 and before any test, so refused items keep their number and the message
    // matches the position in the list.
    const std::string name = "item " + std::to_string(++index) + " of " + std::string(k.name);
    const auto* text = item.as_string();
    if (text == nullptr) {
      // Dropping the first and last character takes the brackets off the example: ["game.exe"]
      // becomes "game.exe".
      check.Fail(item.source(), name + " is " + Found(item) + ", expected a " + what +
                                    " in quotes such as " + example.substr(1, example.size() - 2));
      continue;
    }
    const std::string& value = text->get();
    if (value.empty()) {
      check.Fail(item.source(), name + " is empty, expected a non-empty " + what);
      continue;
    }
    // TOML can write a NUL as an escape, but Windows ends a name at the first one, so the name
    // could not match as written.
    if (value.find('\0') != std::string::npos) {
      check.Fail(item.source(), name + " holds a NUL character (\\u0000), which no " + what +
                                    " can hold, expected a " + what + " such as " +
                                    example.substr(1, example.size() - 2));
      continue;
    }
    // The limit counts UTF-16 units and not bytes, so a name in a non-Latin script gets the same
    // room as one in ASCII.
    if (Utf16Length(value) > kMaxNameLength) {
      check.Fail(item.source(), name + " is " + Quoted(value) + ", expected a " + what +
                                    " of at most " + std::to_string(kMaxNameLength) +
                                    " characters");
      continue;
    }
    if (k.programs && value.find_first_of("/\\") != std::string::npos) {
      check.Fail(item.source(), name + " is " + Quoted(value) +
                                    ", expected a program's file name without its folder, such "
                                    "as \"game.exe\"");
      continue;
    }
    names.push_back(value);
  }
  // The list replaces whatever the member held by default, so an empty list in the file leaves it
  // empty.
  settings.*k.names = std::move(names);
}

void ReadTable(Checker& check, std::string_view tableName, const toml::table& table,
               Settings& settings) {
  // Only keys present in the file are visited; the members of absent ones keep the values a new
  // Settings has.
  for (const auto& [key, node] : table) {
    const KeyDecl* k = FindKey(key.str());
    // A known key in the wrong table is refused too, with a hint: fullscreen under [physics] is
    // reported as belonging in [pass_through].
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

}  // namespace

std::string SettingsError::Describe() const {
  std::string text = file;
  if (line > 0) {
    text += ':' + std::to_string(line);
    if (column > 0) text += ':' + std::to_string(column);
  }
  return text + ": " + message;
}

SettingsResult ParseSettings(std::string_view text, std::string_view file) {
  if (const std::optional<TextPlace> deep = FindDeepKey(text)) {
    return {std::nullopt,
            SettingsError{std::string(file), deep->line, deep->column,
                          "a key or table name of more than " + std::to_string(kMaxKeyParts) +
                              " parts, expected a key such as distance_scale or a table such "
                              "as [physics]"}};
  }
  toml::parse_result parsed = toml::parse(text, file);
  // This form of the result, with error() and table(), exists when toml++ is built without
  // exceptions; built with them, toml::parse throws and returns the table itself.
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return {std::nullopt,
            SettingsError{std::string(file), static_cast<int>(error.source().begin.line),
                          static_cast<int>(error.source().begin.column),
                          "not valid TOML: " + std::string(error.description())}};
  }

  Checker check{file, std::nullopt};
  // Starts from the defaults, so an empty file is valid and yields them unchanged.
  Settings settings;
  for (const auto& [key, node] : parsed.table()) {
    const std::string name(key.str());
    if (IsTable(name)) {
      if (const auto* table = node.as_table()) {
        ReadTable(check, name, *table, settings);
      } else {
        check.Fail(Where(key, node),
                   name + " is " + Found(node) + ", expected a table [" + name + "]");
      }
    } else if (const KeyDecl* k = FindKey(name)) {
      // Reached for a known key written before the first table header, for instance `fullscreen =
      // true` on the first line. Its value is not looked at, since the place is already wrong.
      check.Fail(key.source(),
                 name + " is outside any table: it belongs in [" + std::string(k->table) + "]");
    } else if (node.is_table()) {
      check.Fail(key.source(), "unknown table [" + Shown(name) +
                                   "], expected [physics], [pass_through] or [startup]");
    } else {
      check.Fail(key.source(), "unknown key " + Quoted(name) +
                                   ", expected the tables [physics], [pass_through] and [startup]");
    }
  }
  // One fault refuses the whole file, so a caller never gets settings that were applied in part.
  if (check.first) return {std::nullopt, std::move(check.first)};
  return {std::move(settings), std::nullopt};
}

SettingsResult SettingsFromFileBytes(const FileBytes& read, const std::string& file) {
  // These faults concern the file as a whole, so line and column are 0 and Describe leaves them
  // out.
  const auto refuse = [&file](SettingsFault fault, std::string message) {
    return SettingsResult{std::nullopt, SettingsError{file, 0, 0, std::move(message), fault}};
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
  // Ties the "1 MiB" in the message below to the constant: changing the limit stops the build
  // until the text is changed too.
  static_assert(kMaxSettingsFileBytes == std::size_t{1} << 20, "the message names the limit");
  if (read.bytes.size() > kMaxSettingsFileBytes) {
    return refuse(SettingsFault::kInvalid,
                  "is larger than 1 MiB, expected a settings file of a few lines");
  }
  return ParseSettings(read.bytes, file);
}

SettingsResult LoadSettingsFile(const std::filesystem::path& path, const std::string& file) {
  // One byte more than the limit is asked for, so that an oversized file shows itself: 1,048,576
  // bytes pass the size test, 1,048,577 do not.
  return SettingsFromFileBytes(ReadFileBytes(path, kMaxSettingsFileBytes + 1), file);
}

SettingsResult LoadSettingsFile(const std::string& path) {
  // Going through u8string makes the path read as UTF-8. Built from a plain std::string on
  // Windows, it would be taken in the system's code page and names outside ASCII could go wrong.
  return LoadSettingsFile(std::filesystem::path(std::u8string(path.begin(), path.end())), path);
}

}  // namespace quorvel::host
