// The settings window's preview against quorvel-sim: the same gesture, the same physics, the
// same frames.
#include "host/preview.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::host {
namespace {

constexpr PhysicsSet kDefaults = kPhysicsPresets[0].values;
constexpr PhysicsSet kPlain = {1.0, 70.0, 0.0, 0.0};  // no acceleration, no momentum

TEST(Preview, OneNotchAtTheDefaultsGlidesItsWholeDistance) {
  const PreviewCurve curve = ComputePreview(PreviewGesture::kOneNotch, kDefaults);
  EXPECT_EQ(curve.total, 780);
  ASSERT_GT(curve.frames.size(), 5u);
  EXPECT_NEAR(curve.frameIntervalMs, 1000.0 / 120.0, 1e-9);
  EXPECT_EQ(curve.frames.back().position, 780.0);
  for (const PreviewFrame& f : curve.frames) {
    EXPECT_NEAR(f.unitsPerMs, f.amount / curve.frameIntervalMs, 1e-12);
  }
  EXPECT_EQ(ComputePreview(PreviewGesture::kOneNotch, kPlain).total, 120);
}

TEST(Preview, AFastSpinIsAcceleratedUnlessAccelerationIsOff) {
  EXPECT_GT(ComputePreview(PreviewGesture::kFastSpin, kDefaults).total, 12 * 780);
  EXPECT_EQ(ComputePreview(PreviewGesture::kFastSpin, kPlain).total, 12 * 120);
}

// A program with output = "notches": one notch at the defaults arrives as whole notches only, 840
// units in all (the last 60 go out as one more notch).
TEST(Preview, WholeNotchesAreMultiplesOf120) {
  const PreviewCurve notches = ComputePreview(PreviewGesture::kOneNotch, kDefaults, true);
  EXPECT_EQ(notches.total, 840);
  ASSERT_GT(notches.frames.size(), 1u);
  for (const PreviewFrame& f : notches.frames) EXPECT_EQ(f.amount % 120, 0) << f.ms;
  EXPECT_EQ(ComputePreview(PreviewGesture::kFastSpin, kPlain, true).total, 12 * 120);
}

#ifdef QUORVEL_SIM_PROGRAM
// The amount column of quorvel-sim's CSV for a script.
std::vector<int> SimAmounts(const std::string& script) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("quorvel-preview-" + std::to_string(::getpid()) + ".qvs");
  std::ofstream(file) << script;
  const std::string command =
      std::string(QUORVEL_SIM_PROGRAM) + " '" + file.string() + "' 2>/dev/null";
  std::vector<int> amounts;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return amounts;
  std::string csv;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) csv.append(buffer, n);
  ::pclose(pipe);
  std::filesystem::remove(file);
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream cells(line);
    std::string cell;
    for (int column = 0; column < 4 && std::getline(cells, cell, ','); ++column) {
    }
    amounts.push_back(std::stoi(cell));
  }
  return amounts;
}

TEST(Preview, EachFrameIsWhatQuorvelSimDeliversForTheSameGesture) {
  for (const PhysicsSet& physics : {kDefaults, kPhysicsPresets[3].values}) {
    for (const PreviewGesture gesture : {PreviewGesture::kOneNotch, PreviewGesture::kFastSpin}) {
      for (const bool wholeNotches : {false, true}) {
        SCOPED_TRACE(PreviewScript(gesture, physics, wholeNotches));
        std::vector<int> preview;
        for (const PreviewFrame& f : ComputePreview(gesture, physics, wholeNotches).frames) {
          preview.push_back(f.amount);
        }
        const std::vector<int> sim = SimAmounts(PreviewScript(gesture, physics, wholeNotches));
        ASSERT_FALSE(sim.empty()) << "quorvel-sim gave no CSV";
        EXPECT_EQ(preview, sim);
      }
    }
  }
}
#endif

// Every form of a caption keeps its numbers whole, and each is shorter than the one before, so
// the window always finds a form to fall back on.
TEST(Preview, EveryCaptionFormHoldsItsNumbersWholeAndEachIsShorter) {
  PreviewCurve curve;
  curve.total = 31420;
  curve.frames = {{0.0, 120, 120.0, 14.4}, {1190.4, 1, 31420.0, 0.12}};
  const struct {
    bool speed;
    std::vector<std::string> numbers;
  } cases[] = {{false, {"31420", "1190"}}, {true, {"14.4"}}};
  for (const auto& c : cases) {
    const std::vector<std::string> forms = PreviewCaptions(curve, c.speed);
    ASSERT_GE(forms.size(), 2u);
    for (std::size_t i = 0; i < forms.size(); ++i) {
      for (const std::string& number : c.numbers) {
        EXPECT_NE(forms[i].find(number), std::string::npos) << forms[i];
      }
      if (i > 0) {
        EXPECT_LT(forms[i].size(), forms[i - 1].size()) << forms[i];
      }
    }
  }
  EXPECT_EQ(PreviewCaptions(curve, false).front(), "position: 31420 units in 1190 ms");
}

}  // namespace
}  // namespace quorvel::host
