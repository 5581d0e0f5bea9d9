// The settings file the lab's "Download settings" gives: an opened file keeps every byte but the
// four values, whatever its layout, or, where it cannot, becomes a new file; the loader reads
// the new values from it either way.
#include "lab/settings_text.h"

#include "settings/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::lab {
namespace {

// In the order SettingsTextWith expects: distance scale, smoothing, acceleration gain, momentum
// gain. The whole numbers 120.0 and 0.0 make the expected texts show the added ".0" too.
constexpr std::array<double, 4> kValues{1.25, 120.0, 0.0, 3.5};

// Reads `text` through the real loader. EXPECT records a failed parse but lets the test run on, so
// value_or supplies default settings instead of touching an empty optional.
host::Settings Read(const std::string& text) {
  const host::SettingsResult r = host::ParseSettings(text, "test.toml");
  EXPECT_TRUE(r.settings.has_value()) << text << (r.error ? r.error->Describe() : "");
  return r.settings.value_or(host::Settings{});
}

TEST(LabSettingsText, NumbersAreShortAndTomlFloats) {
  // Without the added ".0", 70 would be a TOML integer; 1e-05 and 1e+20 already carry an exponent
  // and get nothing added. 0.1 + 0.2 is not the double nearest to 0.3, so it takes 17 digits to
  // read back the same.
  const std::pair<double, const char*> cases[] = {
      {6.5, "6.5"},     {70.0, "70.0"},  {0.0, "0.0"},
      {0.05, "0.05"},   {1e-5, "1e-05"}, {0.1 + 0.2, "0.30000000000000004"},
      {400.0, "400.0"}, {1e20, "1e+20"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(ShortestNumber(value), text) << value;
}

// Each layout is checked up to twice: byte for byte where an expected text is given, and through
// the loader in every case.
TEST(LabSettingsText, AnOpenedFileKeepsEverythingButTheFourValues) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // empty: only checked through the loader
  };
  // What a file keeps besides its physics: the lists and the [[program]] tables.
  const std::string others =
      "[pass_through]\nexcluded_programs = [\"game.exe\"]\n\n[[program]]\nname = \"excel.exe\"\n"
      "smoothing_ms = 200\n\n[[program]]\nname = \"paint.exe\"\nenabled = false\n";
  // Keys that are present change in place; the missing ones are inserted together, in
  // kPhysicsNames order. In the second case the new lines go in at offset 18, just past the header
  // line, and 90.0 at offset 33 is replaced. Edits run from the back of the text, so 33 is handled
  // first and 18 still points below the header. That is why the new keys stand above smoothing_ms.
  const Case cases[] = {
      {"all four keys, with comments and other tables",
       "# mine\n[pass_through]\nexcluded_programs = [\"game.exe\"]\n\n[physics]\n"
       "distance_scale = 6.5   # far\nsmoothing_ms = 70\nacceleration_gain = 1.0\n"
       "momentum_gain = 1e0\n[startup]\nstart_with_windows = true\n",
       "# mine\n[pass_through]\nexcluded_programs = [\"game.exe\"]\n\n[physics]\n"
       "distance_scale = 1.25   # far\nsmoothing_ms = 120.0\nacceleration_gain = 0.0\n"
       "momentum_gain = 3.5\n[startup]\nstart_with_windows = true\n"},
      {"keys missing from the table go under its header",
       "[physics] # tuned\nsmoothing_ms = 90.0\n",
       "[physics] # tuned\ndistance_scale = 1.25\nacceleration_gain = 0.0\nmomentum_gain = 3.5\n"
       "smoothing_ms = 120.0\n"},
      {"no physics table: one at the end", "[startup]\nstart_with_windows = true",
       "[startup]\nstart_with_windows = true\n[physics]\ndistance_scale = 1.25\n"
       "smoothing_ms = 120.0\nacceleration_gain = 0.0\nmomentum_gain = 3.5\n"},
      {"an empty file", "", ""},
      {"non-ASCII text before a value on its line",
       "[pass_through]\nexcluded_classes = [\"Fenêtre\"]\n[physics]\n"
       "\"distance_scale\" = 2.0 # «loin»\n",
       ""},
      // The forms a Windows editor or a hand gives a file: each keeps every other byte.
      {"a byte order mark", "\xEF\xBB\xBF[physics]\ndistance_scale = 2.0\n" + others,
       "\xEF\xBB\xBF[physics]\nsmoothing_ms = 120.0\nacceleration_gain = 0.0\n"
       "momentum_gain = 3.5\ndistance_scale = 1.25\n" +
           others},
      {"a byte order mark and a value on the first line's table",
       "\xEF\xBB\xBFphysics = { distance_scale = 2.0 }\n" + others,
       "\xEF\xBB\xBFphysics = { distance_scale = 1.25, smoothing_ms = 120.0, acceleration_gain = "
       "0.0, momentum_gain = 3.5 }\n" +
           others},
      {"dotted keys",
       "# top\nphysics.distance_scale = 3 # mine\nphysics . \"momentum_gain\" = 2.0\n\n" + others,
       "# top\nphysics.distance_scale = 1.25 # mine\nphysics . \"momentum_gain\" = 3.5\n"
       "physics.smoothing_ms = 120.0\nphysics.acceleration_gain = 0.0\n\n" +
           others},
      {"an inline table", "physics = { smoothing_ms = 50, distance_scale = 2.0 } # a\n" + others,
       "physics = { smoothing_ms = 120.0, distance_scale = 1.25, acceleration_gain = 0.0, "
       "momentum_gain = 3.5 } # a\n" +
           others},
      {"an empty inline table", "physics = {}\n" + others,
       "physics = { distance_scale = 1.25, smoothing_ms = 120.0, acceleration_gain = 0.0, "
       "momentum_gain = 3.5 }\n" +
           others},
      {"Windows line ends", "[physics]\r\nsmoothing_ms = 90\r\n[startup]\r\n",
       "[physics]\r\ndistance_scale = 1.25\r\nacceleration_gain = 0.0\r\nmomentum_gain = 3.5\r\n"
       "smoothing_ms = 120.0\r\n[startup]\r\n"},
  };
  for (const Case& c : cases) {
    const SettingsText out = SettingsTextWith(c.text, true, kValues);
    // A refusal leaves out.text empty, so the test stops here rather than comparing nothing.
    ASSERT_TRUE(out.ok) << c.what << ": " << out.problem;
    if (!c.expected.empty()) {
      EXPECT_EQ(out.text, c.expected) << c.what;
    }
    // Starts from what the loader reads in the input, so a lost list or [[program]] table fails
    // the comparison as surely as a wrong physics value.
    host::Settings expected = Read(c.text);
    expected.distanceScale = kValues[0];
    expected.smoothingMs = kValues[1];
    expected.accelerationGain = kValues[2];
    expected.momentumGain = kValues[3];
    EXPECT_EQ(Read(out.text), expected) << c.what << "\n" << out.text;
  }
}

TEST(LabSettingsText, WithoutAFileItIsANewFileAndAnUnreadableOneGivesNothing) {
  // With `opened` false the text argument is not looked at.
  const SettingsText fresh = SettingsTextWith("", false, kValues);
  ASSERT_TRUE(fresh.ok);
  // A search, because a comment line comes before the table.
  EXPECT_NE(fresh.text.find("[physics]\ndistance_scale = 1.25\nsmoothing_ms = 120.0\n"),
            std::string::npos)
      << fresh.text;
  // Default settings are the base here: the new file holds only the physics table, so everything
  // else must read as its default.
  host::Settings expected;
  expected.distanceScale = kValues[0];
  expected.smoothingMs = kValues[1];
  expected.accelerationGain = kValues[2];
  expected.momentumGain = kValues[3];
  EXPECT_EQ(Read(fresh.text), expected);
  // Never a new file in the place of an opened one.
  const SettingsText refused = SettingsTextWith("[physics\n", true, kValues);
  // The header is never closed, so the loader rejects the text before any rewriting starts.
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "");
  // "settings" is the name SettingsTextWith hands the loader, and 1 is the line of the error; the
  // column is left open.
  EXPECT_NE(refused.problem.find("not valid settings (settings:1:"), std::string::npos)
      << refused.problem;
}

}  // namespace
}  // namespace quorvel::lab
