// The script parser of quorvel-sim.
//
// Number forms:
//   times (`at MS`, `until MS`, `stall D`)  digits, optionally '.' and digits: "0", "10", "8.5",
//                                           "0.000001". No sign, no exponent, no nan or inf;
//                                           0 to 3600000 inclusive; one below the smallest
//                                           double (hundreds of zeros after '.') reads as 0.
//   32-bit integers (DELTA, X, Y, rect)      optional '-', digits.
//   window IDs, HZ                           digits only.
//   physics values                           optional '+' or '-', digits, optionally '.' and
//                                           digits, optionally 'e' or 'E', an optional sign and
//                                           digits; or exactly "nan", "inf" or "-inf". A value
//                                           too large or too small for a double is refused.
// A leading '+' is accepted in physics values only. A UTF-8 byte order mark at the very start of
// the text is skipped.
#include "session/script.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <system_error>
#include <utility>

namespace quorvel::sim {
namespace {

// Counts bytes of the word itself, not characters. The "..." and the two quotes come on top, so a
// word from Quoted takes at most 45 bytes of a message.
constexpr std::size_t kMaxQuotedBytes = 40;

// A double from the start of `text`, read as std::from_chars reads it (correctly rounded, the
// same in every locale), also where the standard library has no floating-point from_chars
// (emscripten's libc++): fast_float's reading, with a value beyond a double's range (digits that
// read as infinity, or non-zero digits that read as zero) refused as result_out_of_range, `value`
// then left as it was.
std::from_chars_result ReadDouble(std::string_view text, double& value) {
  // Reads into a local first, so that `value` keeps its old content on each failing path. ReadMs
  // and ReadPhysicsValue hand in their own result variables.
  double read = 0.0;
  const fast_float::from_chars_result r =
      fast_float::from_chars(text.data(), text.data() + text.size(), read);
  // An error from fast_float is passed on with its end pointer, so the callers' comparison of
  // `ptr` with the end of the word works for both kinds of result.
  if (r.ec != std::errc()) return {r.ptr, r.ec};
  // The exponent is cut off because its digits say nothing about whether the number is zero: "0e5"
  // has the mantissa "0" and is a true zero, while "1e-400" has the mantissa "1" and must not pass
  // as zero. For text without an 'e', the end of what was read sets the limit.
  const std::string_view mantissa = text.substr(
      0, std::min(static_cast<std::size_t>(r.ptr - text.data()), text.find_first_of("eE")));
  // Digits that read as infinity or as zero are beyond a double's range ("inf" has none).
  const bool digits = mantissa.find_first_of("0123456789") != std::string_view::npos;
  const bool nonZeroDigit = mantissa.find_first_of("123456789") != std::string_view::npos;
  // "1e400" reading as infinity is refused here, but the word "inf" passes because its mantissa
  // has no digits. "0.000" passes as zero because it has no digit from 1 to 9.
  if ((std::isinf(read) && digits) || (read == 0.0 && nonZeroDigit)) {
    return {r.ptr, std::errc::result_out_of_range};
  }
  value = read;
  return {r.ptr, r.ec};
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Refuses the empty string, which is what makes IsPlainDecimal turn down "5." and ".5", and what
// stops a lone "-" in ReadInt32.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsDigit);
}

// Decodes one UTF-8 sequence at s[i] (i < s.size()), advancing i past it. False when the bytes
// there are not a well-formed sequence: a stray continuation byte, an overlong form, a surrogate,
// a code point above U+10FFFF or a truncated sequence.
bool DecodeUtf8(std::string_view s, std::size_t& i, std::uint32_t& codePoint) {
  const auto byteAt = [&s](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k]));
  };
  const std::uint32_t lead = byteAt(i);
  // ASCII takes the short way out: the byte is the code point.
  if (lead < 0x80) {
    codePoint = lead;
    ++i;
    return true;
  }
  std::size_t continuations = 0;
  std::uint32_t low = 0x80, high = 0xBF;  // the range of the first continuation byte
  std::uint32_t value = 0;
  // The lead byte fixes the length and gives the top bits. C0 and C1 could start nothing but
  // overlong forms, F5 and above would exceed U+10FFFF, and 80 to BF are continuation bytes, so
  // these all end in the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // U+D800..U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return false;
  }
  // With i < s.size() the subtraction cannot wrap. This check must stay ahead of the loop, which
  // reads s[i + continuations] without a further bounds check.
  if (s.size() - i - 1 < continuations) return false;
  for (std::size_t k = 1; k <= continuations; ++k) {
    const std::uint32_t b = byteAt(i + k);
    if (b < (k == 1 ? low : 0x80u) || b > (k == 1 ? high : 0xBFu)) return false;
    // Each continuation byte adds six bits. For E2 82 AC the lead gives 2, then (2 << 6) | 0x02 =
    // 0x82, then (0x82 << 6) | 0x2C = 0x20AC, the euro sign.
    value = (value << 6) | (b & 0x3F);
  }
  codePoint = value;
  // `i` moves on success alone. After a failure it still points at the lead byte, and `codePoint`
  // is unchanged.
  i += continuations + 1;
  return true;
}

// The byte offset of the first byte that does not start a well-formed sequence, or npos.
std::size_t FirstBadUtf8(std::string_view s) {
  std::size_t i = 0;
  std::uint32_t codePoint = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    if (!DecodeUtf8(s, i, codePoint)) return at;
  }
  return std::string_view::npos;
}

// `s` must be well-formed UTF-8.
std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  // Enough for the whole result: sequences of one to three bytes give one UTF-16 unit and those of
  // four bytes give two, so there are never more units than bytes.
  out.reserve(s.size());
  std::size_t i = 0;
  std::uint32_t codePoint = 0;
  while (i < s.size() && DecodeUtf8(s, i, codePoint)) {
    if (codePoint < 0x10000) {
      out.push_back(static_cast<char16_t>(codePoint));
    } else {
      // Above U+FFFF a surrogate pair is needed. For U+1F600 the rest is 0xF600: its upper ten
      // bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
      codePoint -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    }
  }
  return out;
}

// A word as shown in a message: at most kMaxQuotedBytes (cut on a code point boundary), with
// control characters shown as '?'.
std::string Shown(std::string_view word) {
  std::string out;
  std::size_t end = word.size();
  bool cut = false;
  if (end > kMaxQuotedBytes) {
    // word[end] is the first byte left out. While it is a continuation byte, the cut would split a
    // character, so `end` moves back: a two-byte character at offsets 39 and 40 is dropped whole
    // and 39 bytes remain.
    end = kMaxQuotedBytes;
    while (end > 0 && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) --end;
    cut = true;
  }
  for (std::size_t k = 0; k < end; ++k) {
    const unsigned char c = static_cast<unsigned char>(word[k]);
    // Bytes of 0x80 and above pass unchanged, which keeps multi-byte characters whole.
    out.push_back(c < 0x20 || c == 0x7F ? '?' : word[k]);
  }
  if (cut) out += "...";
  return out;
}

std::string Quoted(std::string_view word) {
  std::string out(1, '\'');
  out += Shown(word);
  out += '\'';
  return out;
}

// digits, optionally followed by '.' and digits.
bool IsPlainDecimal(std::string_view s) {
  const std::size_t dot = s.find('.');
  if (dot == std::string_view::npos) return AllDigits(s);
  // Splitting at the first '.' also refuses a second one: "1.2.3" leaves "2.3" for the second
  // test, and '.' is not a digit.
  return AllDigits(s.substr(0, dot)) && AllDigits(s.substr(dot + 1));
}

// [+-] digits [. digits] [(e|E) [+-] digits]
bool IsDecimalNumber(std::string_view s) {
  // One sign at most is removed, so "+-5" fails later because "-5" is not all digits. The same
  // holds for the exponent's sign.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  const std::size_t e = s.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view exponent = s.substr(e + 1);
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
      exponent.remove_prefix(1);
    }
    if (!AllDigits(exponent)) return false;
    s = s.substr(0, e);
  }
  return IsPlainDecimal(s);
}

// Rounds to the nearest nanosecond instead of truncating, as the product of a decimal fraction may
// land just below the whole number meant. 8.5 ms gives 8,500,000 ns; the one-hour limit gives
// 3.6e12, far inside 64 bits, provided the caller has checked the range first.
std::int64_t ToNs(double ms) {
  return std::llround(ms * 1'000'000.0);
}

// Holds the state of one parse and serves for one Run, which moves its results out. Run feeds
// lines to ParseLine, which splits them into `words_` and hands over to a Parse method by the
// first word; that method pulls the remaining words through the Read methods, and they through
// Take. A false return means that `message_` is set and the parse is over, so each step stops at
// the first failure and nothing is rolled back.
class Parser {
 public:
  std::variant<Script, ParseError> Run(std::string_view text);
  int line() const { return line_; }

 private:
  bool ParseLine(std::string_view text);
  bool ParsePhysicsLine();
  bool ParseDisplay();
  bool ParseWindow();
  bool ParseAt();
  bool ParseUntil();
  bool ParseWheel(Command& command);

  // The next word, or false with "expected <what> after '<the previous word>'".
  bool Take(std::string_view what, std::string_view& word);
  // Returns false so that a caller can record the message and leave in one statement.
  bool Fail(std::string message) {
    message_ = std::move(message);
    return false;
  }
  // For use after a successful Take: `next_` is then one past the refused word, so words_[next_ -
  // 2] is the word before it. In "at 5 destroy x" the refused word is "x" and the message names
  // 'destroy'.
  bool Expected(std::string_view what, std::string_view word) {
    return Fail("expected " + std::string(what) + " after " + Quoted(words_[next_ - 2]) + ", not " +
                Quoted(word));
  }
  bool NoMoreWords(std::string_view command);

  bool ReadMs(std::string_view noun, double& ms, std::int64_t& ns);
  bool ReadInt32(std::string_view what, std::int32_t& value);
  bool ReadWindowId(bool allowNull, int& id);
  bool ReadDeclaredWindow(bool allowNull, int& id);
  bool ReadPhysicsValue(std::string_view what, double& value);
  bool ReadPhysics(PhysicsValues& physics);

  Script script_;
  // In script order until Run sorts them by time and moves them into the script.
  std::vector<Command> commands_;
  std::map<int, int> declared_;  // window ID -> the line that declares it
  // 0 means that no such line has been seen; real line numbers start at 1. The same goes for
  // `untilLine_`.
  int displayLine_ = 0;
  int untilLine_ = 0;
  // The current line's words without its comment, as views into the text given to Run, which must
  // outlive the parse. None is empty, so front() may be called on each of them.
  std::vector<std::string_view> words_;
  // Index of the next word to take. ParseLine sets it to 1, past the command, so there is a
  // previous word for messages to name.
  std::size_t next_ = 0;
  // The line being parsed, 1-based, or 0 before the first. ParseScript also reads it when an
  // exception cuts Run short.
  int line_ = 0;
  std::string message_;
};

bool Parser::Take(std::string_view what, std::string_view& word) {
  if (next_ >= words_.size()) {
    return Fail("expected " + std::string(what) + " after " + Quoted(words_[next_ - 1]));
  }
  word = words_[next_++];
  return true;
}

// Called after a command's last value. Commands that read options or flags in a loop up to the end
// of the line don't need it.
bool Parser::NoMoreWords(std::string_view command) {
  if (next_ >= words_.size()) return true;
  return Fail("extra value " + Quoted(words_[next_]) + " at the end of a '" + std::string(command) +
              "' line");
}

// noun: "time" or "stall".
bool Parser::ReadMs(std::string_view noun, double& ms, std::int64_t& ns) {
  const std::string what = "a " + std::string(noun) + " in milliseconds (0 to 3600000)";
  std::string_view word;
  if (!Take(what, word)) return false;
  // A separate message for a well-formed negative number; otherwise "-5" would merely be reported
  // as not being a time. "-0" is refused here too.
  if (word.front() == '-' && IsPlainDecimal(word.substr(1))) {
    return Fail(std::string(noun) + " " + Quoted(word) +
                " is negative: milliseconds run from 0 to 3600000");
  }
  if (!IsPlainDecimal(word)) return Expected(what, word);
  double value = 0.0;
  const auto [ptr, ec] = ReadDouble(word, value);
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double when the whole part is zero, too large otherwise.
    const std::string_view whole = word.substr(0, word.find('.'));
    if (whole.find_first_not_of('0') != std::string_view::npos)
      value = kMaxScriptMs * 2.0;
    else
      value = 0.0;
  } else if (ec != std::errc() || ptr != word.data() + word.size()) {
    return Expected(what, word);
  }
  // Checks the value before it is rounded to nanoseconds, so 3600000 passes and 3600000.1 does
  // not.
  if (!(value <= kMaxScriptMs)) {
    return Fail(std::string(noun) + " " + Quoted(word) + " is above 3600000 ms (one hour)");
  }
  ms = value;
  ns = ToNs(value);
  return true;
}

bool Parser::ReadInt32(std::string_view what, std::int32_t& value) {
  const std::string expected = std::string(what) + " (a 32-bit integer)";
  std::string_view word;
  if (!Take(expected, word)) return false;
  // Only a '-' is skipped for the digit test, so "+5" is refused. The conversion below reads the
  // whole word, sign included, which lets -2147483648 through although 2147483648 is out of range.
  const std::string_view digits = word.front() == '-' ? word.substr(1) : word;
  if (!AllDigits(digits)) return Expected(expected, word);
  const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return Fail(std::string(what) + " " + Quoted(word) +
                " is out of range for a 32-bit integer (-2147483648 to 2147483647)");
  }
  if (ec != std::errc() || ptr != word.data() + word.size()) return Expected(expected, word);
  return true;
}

bool Parser::ReadWindowId(bool allowNull, int& id) {
  const std::string_view what = allowNull ? "a window ID (0 for a null handle, or 1 or more)"
                                          : "a window ID (a whole number 1 or more)";
  std::string_view word;
  if (!Take(what, word)) return false;
  // Digits alone means no sign, so a negative ID is refused as a malformed word and not as one out
  // of range.
  if (!AllDigits(word)) return Expected(what, word);
  const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), id);
  if (ec == std::errc::result_out_of_range) {
    return Fail("window ID " + Quoted(word) + " is out of range (" + (allowNull ? "0" : "1") +
                " to 2147483647)");
  }
  if (ec != std::errc() || ptr != word.data() + word.size()) return Expected(what, word);
  // Tests the number, not the text, so "00" counts as 0 as well.
  if (id == 0 && !allowNull) {
    return Fail("window ID 0 after " + Quoted(words_[next_ - 2]) +
                " names no window: IDs start at 1 (0, a null handle, is only for 'wheel')");
  }
  return true;
}

// Being declared depends on the order of lines, not on the times of commands: a window must be
// declared above the line that uses it, even if that command runs late. Destroying a window does
// not remove it from `declared_`, so later lines may still name it.
bool Parser::ReadDeclaredWindow(bool allowNull, int& id) {
  if (!ReadWindowId(allowNull, id)) return false;
  // 0 gets this far only with `allowNull`; it stands for a null handle and has no declaration to
  // look up.
  if (id != 0 && declared_.find(id) == declared_.end()) {
    return Fail("window " + std::to_string(id) + " is not declared on an earlier line");
  }
  return true;
}

bool Parser::ReadPhysicsValue(std::string_view what, double& value) {
  const std::string expected = std::string(what) + " (a number, nan, inf or -inf)";
  std::string_view word;
  if (!Take(expected, word)) return false;
  // The special words are matched exactly and before the number test, so "NaN" and "+inf" fall
  // through to IsDecimalNumber and are refused there.
  if (word == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (word == "inf" || word == "-inf") {
    value = word == "inf" ? std::numeric_limits<double>::infinity()
                          : -std::numeric_limits<double>::infinity();
    return true;
  }
  if (!IsDecimalNumber(word)) return Expected(expected, word);
  // fast_float does not accept a leading '+' by default, so it is dropped. IsDecimalNumber has
  // already made sure that a digit follows it.
  const std::string_view number = word.front() == '+' ? word.substr(1) : word;
  const auto [ptr, ec] = ReadDouble(number, value);
  if (ec == std::errc::result_out_of_range) {
    return Fail(std::string(what) + " " + Quoted(word) +
                " is too large or too small for a double (write inf for no bound)");
  }
  if (ec != std::errc() || ptr != number.data() + number.size()) {
    return Expected(expected, word);
  }
  return true;
}

bool Parser::ReadPhysics(PhysicsValues& physics) {
  // && runs left to right and stops at the first failure, which fixes the order of the four values
  // in the script and keeps the message of the first bad one.
  return ReadPhysicsValue("the distance value", physics.distanceScale) &&
         ReadPhysicsValue("the smoothing value", physics.smoothingMs) &&
         ReadPhysicsValue("the acceleration value", physics.accelerationGain) &&
         ReadPhysicsValue("the momentum value", physics.momentumGain);
}

bool Parser::ParsePhysicsLine() {
  PhysicsValues physics{};
  if (!ReadPhysics(physics) || !NoMoreWords("physics")) return false;
  // Several `physics` lines are allowed and kept in order. The two vectors grow together, so an
  // index into one fits the other.
  script_.startPhysics.push_back(physics);
  script_.startPhysicsLines.push_back(line_);
  return true;
}

bool Parser::ParseDisplay() {
  if (displayLine_ != 0) {
    return Fail("a second 'display' line (the first is on line " + std::to_string(displayLine_) +
                ")");
  }
  const std::string_view what = "a refresh rate in Hz (a whole number 0 to 4294967295)";
  std::string_view word;
  if (!Take(what, word)) return false;
  if (!AllDigits(word)) return Expected(what, word);
  // An unsigned type, since the accepted range goes up to 4294967295. 0 is accepted as well.
  std::uint32_t hz = 0;
  const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), hz);
  if (ec == std::errc::result_out_of_range) {
    return Fail("refresh rate " + Quoted(word) + " is out of range (0 to 4294967295)");
  }
  if (ec != std::errc() || ptr != word.data() + word.size()) return Expected(what, word);
  if (!NoMoreWords("display")) return false;
  script_.displayHz = hz;
  script_.hasDisplay = true;
  script_.displayLine = line_;
  displayLine_ = line_;
  return true;
}

bool Parser::ParseWindow() {
  WindowDecl window{};
  window.line = line_;
  if (!ReadWindowId(false, window.id)) return false;
  // Checked before the options are read, so a repeated ID is reported even when the rest of its
  // line is also wrong.
  if (const auto it = declared_.find(window.id); it != declared_.end()) {
    return Fail("window " + std::to_string(window.id) + " is declared twice (first on line " +
                std::to_string(it->second) + ")");
  }
  bool hasClass = false, hasParent = false;
  while (next_ < words_.size()) {
    const std::string_view option = words_[next_++];
    // Marks an option as seen and fails on its second use. For `rect` and `noposts` the flag is
    // the declaration's own field, so the same call records the option.
    const auto once = [&](bool& seen) {
      if (seen) {
        return Fail("a second '" + std::string(option) + "' option on window " +
                    std::to_string(window.id));
      }
      seen = true;
      return true;
    };
    if (option == "class") {
      if (!once(hasClass)) return false;
      std::string_view name;
      // Takes whatever word comes next, even one that is also an option name: "class parent" sets
      // the class to "parent".
      if (!Take("a class name", name)) return false;
      window.className = ToUtf16(name);
    } else if (option == "parent") {
      if (!once(hasParent)) return false;
      if (!ReadWindowId(false, window.parent)) return false;
      // Comes before the lookup because this window is not in `declared_` yet; the lookup would
      // refuse it too, but with a less exact message.
      if (window.parent == window.id) {
        return Fail("window " + std::to_string(window.id) + " cannot be its own parent");
      }
      // Since a parent must stand on an earlier line, the declarations cannot form a loop, and a
      // pass over `windows` in order meets each parent before its children.
      if (declared_.find(window.parent) == declared_.end()) {
        return Fail("window " + std::to_string(window.parent) +
                    " is not declared on an earlier line");
      }
    } else if (option == "rect") {
      if (!once(window.hasRect)) return false;
      if (!ReadInt32("the rect's x", window.x) || !ReadInt32("the rect's y", window.y) ||
          !ReadInt32("the rect's width", window.width) ||
          !ReadInt32("the rect's height", window.height)) {
        return false;
      }
      if (window.width <= 0 || window.height <= 0) {
        return Fail("an empty rect (width " + std::to_string(window.width) + ", height " +
                    std::to_string(window.height) + ") holds no point: W and H must be above 0");
      }
    } else if (option == "noposts") {
      if (!once(window.noPosts)) return false;
    } else {
      return Fail("unknown window option " + Quoted(option) +
                  " (expected class, parent, rect or noposts)");
    }
  }
  // Done last, after all options have been read, so the ID becomes known to the lines that follow.
  // The emplace cannot meet an existing key because of the check at the top.
  declared_.emplace(window.id, line_);
  script_.windows.push_back(std::move(window));
  return true;
}

bool Parser::ParseWheel(Command& command) {
  if (!ReadInt32("the wheel delta", command.delta) || !ReadDeclaredWindow(true, command.window) ||
      !ReadInt32("the cursor's x", command.x) || !ReadInt32("the cursor's y", command.y)) {
    return false;
  }
  while (next_ < words_.size()) {
    const std::string_view flag = words_[next_++];
    // Points at the field of the flag just read, so one piece of code can both detect a repeat and
    // set the flag. The flags may come in any order.
    bool* seen = flag == "horizontal" ? &command.horizontal
                 : flag == "ctrl"     ? &command.ctrl
                 : flag == "shift"    ? &command.shift
                                      : nullptr;
    if (seen == nullptr) {
      return Fail("unknown wheel flag " + Quoted(flag) + " (expected horizontal, ctrl or shift)");
    }
    if (*seen) return Fail("a second '" + std::string(flag) + "' flag on one wheel");
    *seen = true;
  }
  return true;
}

bool Parser::ParseAt() {
  // Fields that the command's kind does not use keep their defaults, such as 0 and false.
  Command command{};
  command.line = line_;
  if (!ReadMs("time", command.atMs, command.atNs)) return false;
  std::string_view kind;
  if (!Take("a command (wheel, cursor, destroy, clear, physics or stall)", kind)) return false;
  bool ok = false;
  if (kind == "wheel") {
    command.kind = CommandKind::kWheel;
    ok = ParseWheel(command);
  } else if (kind == "cursor") {
    command.kind = CommandKind::kCursor;
    ok = ReadInt32("the cursor's x", command.x) && ReadInt32("the cursor's y", command.y) &&
         NoMoreWords("cursor");
  } else if (kind == "destroy") {
    command.kind = CommandKind::kDestroy;
    ok = ReadDeclaredWindow(false, command.window) && NoMoreWords("destroy");
  } else if (kind == "clear") {
    command.kind = CommandKind::kClear;
    ok = NoMoreWords("clear");
  } else if (kind == "physics") {
    command.kind = CommandKind::kPhysics;
    ok = ReadPhysics(command.physics) && NoMoreWords("physics");
  } else if (kind == "stall") {
    command.kind = CommandKind::kStall;
    // A stall's length has the same form and limits as a time: 0 to 3600000 ms.
    ok = ReadMs("stall", command.stallMs, command.stallNs) && NoMoreWords("stall");
  } else {
    return Fail("unknown command " + Quoted(kind) +
                " after the time (expected wheel, cursor, destroy, clear, physics or stall)");
  }
  if (!ok) return false;
  commands_.push_back(command);
  return true;
}

bool Parser::ParseUntil() {
  if (untilLine_ != 0) {
    return Fail("a second 'until' line (the first is on line " + std::to_string(untilLine_) + ")");
  }
  double ms = 0.0;
  std::int64_t ns = 0;
  // The end time is stored without comparing it with the commands' times; `until` may stand above
  // or below them in the script.
  if (!ReadMs("time", ms, ns) || !NoMoreWords("until")) return false;
  script_.untilMs = ms;
  script_.untilNs = ns;
  untilLine_ = line_;
  return true;
}

bool Parser::ParseLine(std::string_view text) {
  // Removes one '\r', so that lines ending in CR LF do not carry it into their last word.
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // The whole line is checked before comments are cut, so a bad byte in a comment is refused too.
  // ToUtf16 relies on this check. The column counts bytes, not characters.
  if (const std::size_t bad = FirstBadUtf8(text); bad != std::string_view::npos) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const unsigned char b = static_cast<unsigned char>(text[bad]);
    // The upper and the lower four bits each pick a hex digit: 0xC3 is shown as "C3".
    return Fail(std::string("text that is not UTF-8 (byte 0x") + kHex[b >> 4] + kHex[b & 0xF] +
                " at column " + std::to_string(bad + 1) + ")");
  }
  words_.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    const std::string_view word = text.substr(start, i - start);
    // A comment: the line's first word starting with '#', or a later word that is '#' alone.
    if (word.front() == '#' && (words_.empty() || word.size() == 1)) break;
    words_.push_back(word);
  }
  // Blank lines and lines with just a comment succeed without effect, but still count towards line
  // numbers.
  if (words_.empty()) return true;
  next_ = 1;
  const std::string_view command = words_.front();
  if (command == "physics") return ParsePhysicsLine();
  if (command == "display") return ParseDisplay();
  if (command == "window") return ParseWindow();
  if (command == "at") return ParseAt();
  if (command == "until") return ParseUntil();
  return Fail("unknown command " + Quoted(command) +
              " (expected physics, display, window, at or until)");
}

std::variant<Script, ParseError> Parser::Run(std::string_view text) {
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Skipped before the line loop, as the mark would otherwise become part of the first word and
  // make its command unknown.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (line_ == std::numeric_limits<int>::max()) return ParseError{line_, "too many lines"};
    ++line_;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (!ParseLine(text.substr(pos, end - pos))) return ParseError{line_, std::move(message_)};
    // Steps over the '\n'. For a last line without one, `end` is text.size() and `pos` passes it,
    // which ends the loop; a final '\n' adds no extra empty line.
    pos = end + 1;
  }
  // Sorting must be stable: for two commands at the same nanosecond, the script's order decides
  // which comes first. Times are compared after rounding, so values that differ by less than that
  // can count as equal.
  std::stable_sort(commands_.begin(), commands_.end(),
                   [](const Command& a, const Command& b) { return a.atNs < b.atNs; });
  script_.commands = std::move(commands_);
  // `script_` is a member, so without std::move the return would copy it.
  return std::move(script_);
}

}  // namespace

std::variant<Script, ParseError> ParseScript(std::string_view text) {
  static_assert(kMaxScriptBytes == std::size_t{16} << 20, "the message names the limit");
  if (text.size() > kMaxScriptBytes) {
    return ParseError{0, "is larger than 16 MiB, the most a script may hold"};
  }
  // Declared outside the try block so that the handler can still ask it for the line reached.
  Parser parser;
  try {
    return parser.Run(text);
  } catch (...) {
    // Memory ran out (std::bad_alloc or std::length_error); the message fits in a string's
    // own buffer, so building it allocates nothing.
    return ParseError{parser.line() > 0 ? parser.line() : 1, "out of memory"};
  }
}

}  // namespace quorvel::sim
