// libFuzzer target: ParseScript on arbitrary bytes. Beyond not crashing, a result must keep the
// promises of script.h; a broken one aborts.
#include "session/script.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

namespace {

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG, and libFuzzer
// reports the input as a crash.
void Check(bool holds) {
  if (!holds) std::abort();
}

void CheckScript(const quorvel::sim::Script& script, int lines) {
  using quorvel::sim::Command;
  // One hour in nanoseconds, the upper bound for command times, stalls and the end.
  constexpr std::int64_t kMaxNs = 3'600'000'000'000;
  for (std::size_t i = 0; i < script.windows.size(); ++i) {
    const auto& w = script.windows[i];
    Check(w.id > 0 && w.line >= 1 && w.line <= lines);
    Check(!w.hasRect || (w.width > 0 && w.height > 0));
    // Parent 0 means none. Any other parent must be among the windows before this one, which rules
    // out self-parenting and cycles.
    bool parentEarlier = w.parent == 0;
    for (std::size_t j = 0; j < i; ++j) {
      Check(script.windows[j].id != w.id);
      if (script.windows[j].id == w.parent) parentEarlier = true;
    }
    Check(parentEarlier);
  }
  const Command* previous = nullptr;
  for (const Command& c : script.commands) {
    Check(c.atNs >= 0 && c.atNs <= kMaxNs && c.line >= 1 && c.line <= lines);
    Check(c.stallNs >= 0 && c.stallNs <= kMaxNs);
    if (previous != nullptr) {
      // Strict order by time, then by line: commands at the same moment keep their order in the
      // script.
      Check(previous->atNs < c.atNs || (previous->atNs == c.atNs && previous->line < c.line));
    }
    if (c.window != 0) {
      bool declaredEarlier = false;
      for (const auto& w : script.windows) {
        // Windows and commands are kept in separate lists, so their line numbers tell which came
        // first.
        if (w.id == c.window && w.line < c.line) declaredEarlier = true;
      }
      Check(declaredEarlier);
    }
    previous = &c;
  }
  Check(!script.untilMs.has_value() || (script.untilNs >= 0 && script.untilNs <= kMaxNs));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int lines = 1;
  // Newlines plus one: empty input counts as one line, and "a\n" as two, so an error may name the
  // empty last line.
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  const auto result = quorvel::sim::ParseScript(text);
  if (const auto* error = std::get_if<quorvel::sim::ParseError>(&result)) {
    Check(error->line >= 1 && error->line <= lines && !error->message.empty());
  } else {
    CheckScript(std::get<quorvel::sim::Script>(result), lines);
  }
  return 0;
}
