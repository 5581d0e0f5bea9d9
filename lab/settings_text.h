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

// With `opened`, `text` (a file the settings loader accepts) with the four [physics] values
// replaced, in the order of kPhysicsNames, and the keys it lacks added to its [physics] table;
// otherwise, or when the file's layout cannot be kept, a new file with the four values alone.
// Whatever it gives, the loader reads the four values from it, and everything else as `text`
// gave it.
std::string SettingsTextWith(std::string_view text, bool opened,
                             const std::array<double, 4>& values);

}  // namespace quorvel::lab
