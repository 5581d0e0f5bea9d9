// A folder of the running test's own under the temporary folder, for the files it writes: made
// new for the test (tests run in parallel, also from several build trees at once) and removed
// with everything in it when the test ends, whether it passed or not.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace quorvel::host {

class TestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string("quorvel_host_test_") + test->test_suite_name() + "." + test->name() + "_";
    for (char& c : name) {
      if (c == '/' || c == '\\') c = '_';  // parameterized tests' names
    }
    std::random_device random;
    for (int attempt = 0; attempt < 16 && folder_.empty(); ++attempt) {
      const std::filesystem::path candidate =
          std::filesystem::path(::testing::TempDir()) / (name + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) folder_ = candidate;
    }
    ASSERT_FALSE(folder_.empty()) << "cannot make a folder in " << ::testing::TempDir();
  }

  void TearDown() override {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    EXPECT_FALSE(ec) << "cannot remove " << folder_.string() << ": " << ec.message();
  }

  // A path in the folder, as UTF-8; `name` is UTF-8 too.
  std::string Utf8Path(const std::string& name) const {
    const std::u8string path =
        (folder_ / std::filesystem::path(std::u8string(name.begin(), name.end()))).u8string();
    return std::string(path.begin(), path.end());
  }

  std::filesystem::path folder_;
};

}  // namespace quorvel::host
