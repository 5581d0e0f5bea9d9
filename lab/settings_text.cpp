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

std::optional<std::string> Rewritten(std::string_view text, const std::array<double, 4>& values) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return std::nullopt;
  std::vector<Edit> edits;
  std::string missing;  // lines for the keys the file lacks
  const toml::table* physics = parsed.table()["physics"].as_table();
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    const std::string value = ShortestNumber(values[i]);
    const toml::node* node = physics != nullptr ? physics->get(kPhysicsNames[i].key) : nullptr;
    if (node == nullptr) {
      missing += std::string(kPhysicsNames[i].key) + " = " + value + "\n";
      continue;
    }
    const std::optional<std::size_t> begin = OffsetOf(text, node->source().begin);
    const std::optional<std::size_t> end = OffsetOf(text, node->source().end);
    if (!begin || !end || *end < *begin) return std::nullopt;
    edits.push_back({*begin, *end - *begin, value});
  }
  if (!missing.empty()) {
    if (physics == nullptr) {
      // No [physics] table: one at the end (the loader takes tables only, so it fits there).
      const bool endsLine = text.empty() || text.back() == '\n';
      edits.push_back(
          {text.size(), 0, std::string(endsLine ? "" : "\n") + "[physics]\n" + missing});
    } else {
      // Below the table's header line, when it has one.
      const std::optional<std::size_t> header = OffsetOf(text, physics->source().begin);
      if (!header || text.substr(*header, 1) != "[") return std::nullopt;
      const std::size_t lineEnd = text.find('\n', *header);
      if (lineEnd == std::string_view::npos) {
        edits.push_back({text.size(), 0, "\n" + missing});
      } else {
        edits.push_back({lineEnd + 1, 0, missing});
      }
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

std::string SettingsTextWith(std::string_view text, bool opened,
                             const std::array<double, 4>& values) {
  if (!opened) return NewFile(values);
  const host::SettingsResult before = host::ParseSettings(text, "settings");
  if (!before.settings.has_value()) return NewFile(values);
  host::Settings expected = *before.settings;
  expected.distanceScale = values[0];
  expected.smoothingMs = values[1];
  expected.accelerationGain = values[2];
  expected.momentumGain = values[3];
  // Kept only when the loader reads exactly the new values and everything else as before.
  if (const std::optional<std::string> out = Rewritten(text, values)) {
    const host::SettingsResult after = host::ParseSettings(*out, "settings");
    if (after.settings.has_value() && *after.settings == expected) return *out;
  }
  return NewFile(values);
}

}  // namespace quorvel::lab
