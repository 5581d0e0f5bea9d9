// A quorvel-host settings file written with four physics values: the text of an opened file with
// its [physics] values replaced and every other byte kept, or a new file.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quorvel::lab {

// The shortest text that reads back as `value` (ShortestText), with a '.' or an exponent so
// that TOML reads it as a float: "6.5", "70.0", "1e-05".
std::string ShortestNumber(double value);

// A settings file to hand out, or why there is none.
struct SettingsText {
  bool ok = false;
  std::string text;     // with ok: the whole file
  std::string problem;  // otherwise: why the opened file cannot be given with the new values
};

// With `opened`, `text` (a file the settings loader accepts) with the four physics values
// replaced, in the order of kPhysicsNames, and the keys it lacks added to its physics table in
// the form the file gives that table (a [physics] header, an inline table or dotted keys);
// every other byte is kept, a byte order mark and the file's line ends included. Without
// `opened`, a new file with the four values alone. Whatever it gives, the loader reads the four
// values from it and everything else as `text` gave it; where that cannot be, it gives nothing
// and says why.
SettingsText SettingsTextWith(std::string_view text, bool opened,
                              const std::array<double, 4>& values);

}  // namespace quorvel::lab
