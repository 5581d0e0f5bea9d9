#include "lab/settings_text.h"

#include "settings/physics_names.h"
#include "settings/settings.h"
#include "settings/shortest.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace quorvel::lab {
namespace {

// The byte offset of a 1-based line and column (columns count code points), or nullopt.
std::optional<std::size_t> OffsetOf(std::string_view text, const toml::source_position& at) {
  std::size_t offset = 0;
  for (toml::source_index line = 1; line < at.line; ++line) {
    offset = text.find('\n', offset);
    if (offset == std::string_view::npos) return std::nullopt;
    ++offset;
  }
  for (toml::source_index column = 1; column < at.column; ++column) {
    if (offset >= text.size()) return std::nullopt;
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) {
      ++offset;
    }
  }
  return offset;
}

std::string NewFile(const std::array<double, 4>& values) {
  std::string text = "# quorvel-host settings: the physics tuned in Quorvel Lab.\n[physics]\n";
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    text += std::string(kPhysicsNames[i].key) + " = " + ShortestNumber(values[i]) + "\n";
  }
  return text;
}

struct Edit {
  std::size_t at;
  std::size_t length;  // bytes replaced
  std::string text;
};

// The byte just past the end of the line holding `offset` (its line end included), or the
// text's end.
std::size_t PastLine(std::string_view text, std::size_t offset) {
  const std::size_t lineEnd = text.find('\n', offset);
  return lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
}

std::optional<std::string> Rewritten(std::string_view text, const std::array<double, 4>& values) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return std::nullopt;
  // New lines end as the file's lines do.
  const std::string newline = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<Edit> edits;
  std::vector<std::pair<std::string, std::string>> missing;  // key, value: what the file lacks
  std::size_t lastValueEnd = 0;                              // past the table's last value
  const toml::table* physics = parsed.table()["physics"].as_table();
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    const std::string value = ShortestNumber(values[i]);
    const toml::node* node = physics != nullptr ? physics->get(kPhysicsNames[i].key) : nullptr;
    if (node == nullptr) {
      missing.emplace_back(kPhysicsNames[i].key, value);
      continue;
    }
    const std::optional<std::size_t> begin = OffsetOf(text, node->source().begin);
    const std::optional<std::size_t> end = OffsetOf(text, node->source().end);
    if (!begin || !end || *end < *begin) return std::nullopt;
    edits.push_back({*begin, *end - *begin, value});
    lastValueEnd = std::max(lastValueEnd, *end);
  }
  if (!missing.empty()) {
    const auto lines = [&missing, &newline](std::string_view prefix) {
      std::string out;
      for (const auto& [key, value] : missing)
        out += std::string(prefix) + key + " = " + value + newline;
      return out;
    };
    const std::optional<std::size_t> begin =
        physics != nullptr ? OffsetOf(text, physics->source().begin) : std::nullopt;
    if (physics == nullptr) {
      // No physics table: a [physics] table at the end (the loader takes only tables and
      // arrays of tables at the top, so it fits there).
      const bool endsLine = text.empty() || text.back() == '\n';
      edits.push_back(
          {text.size(), 0, (endsLine ? "" : newline) + "[physics]" + newline + lines("")});
    } else if (!begin) {
      return std::nullopt;
    } else if (physics->is_inline()) {
      // physics = { ... }: the keys go before the closing brace, on its line.
      const std::optional<std::size_t> end = OffsetOf(text, physics->source().end);
      if (!end) return std::nullopt;
      const std::size_t brace = text.rfind('}', *end == 0 ? 0 : *end - 1);
      if (brace == std::string_view::npos || brace < *begin) return std::nullopt;
      std::string inside;
      for (const auto& [key, value] : missing) {
        inside += (inside.empty() && physics->empty() ? "" : ", ") + key + " = " + value;
      }
      // After the last value, where TOML allows no comma of the file's own.
      const std::size_t at = physics->empty() ? *begin + 1 : lastValueEnd;
      if (!physics->empty() && lastValueEnd == 0) return std::nullopt;
      edits.push_back({at, 0, physics->empty() ? " " + inside + " " : inside});
    } else if (text.substr(*begin, 1) == "[") {
      // A [physics] header: the keys go on the lines below it.
      const std::size_t below = PastLine(text, *begin);
      edits.push_back(
          {below, 0,
           std::string(below == text.size() && text.back() != '\n' ? newline : "") + lines("")});
    } else if (lastValueEnd > 0) {
      // Dotted keys (physics.distance_scale = 2): the keys go, dotted too, on the lines below
      // the last of them, which stand where the table's keys belong.
      const std::size_t below = PastLine(text, lastValueEnd);
      edits.push_back({below, 0,
                       std::string(below == text.size() && text.back() != '\n' ? newline : "") +
                           lines("physics.")});
    } else {
      return std::nullopt;
    }
  }
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at > b.at; });
  std::string out(text);
  for (const Edit& e : edits) out.replace(e.at, e.length, e.text);
  return out;
}

}  // namespace

std::string ShortestNumber(double value) {
  std::string out = ShortestText(value);
  if (std::isfinite(value) && out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

SettingsText SettingsTextWith(std::string_view text, bool opened,
                              const std::array<double, 4>& values) {
  if (!opened) return {true, NewFile(values), {}};
  const host::SettingsResult before = host::ParseSettings(text, "settings");
  if (!before.settings.has_value()) {
    return {false, {}, "the opened file is not valid settings (" + before.error->Describe() + ")"};
  }
  host::Settings expected = *before.settings;
  expected.distanceScale = values[0];
  expected.smoothingMs = values[1];
  expected.accelerationGain = values[2];
  expected.momentumGain = values[3];
  // A byte order mark stays in front, out of the positions the TOML reader gives.
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const bool marked = text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
  // Given only when the loader reads exactly the new values and everything else as before.
  if (const std::optional<std::string> rest =
          Rewritten(marked ? text.substr(kByteOrderMark.size()) : text, values)) {
    std::string out = std::string(marked ? kByteOrderMark : "") + *rest;
    const host::SettingsResult after = host::ParseSettings(out, "settings");
    if (after.settings.has_value() && *after.settings == expected)
      return {true, std::move(out), {}};
  }
  return {false,
          {},
          "its physics values cannot be replaced with every other line kept as it is: change "
          "them in the file by hand"};
}

}  // namespace quorvel::lab
