// quorvel-sim: the session runner's virtual time, and the program run on the example scripts.
#include "session/report.h"
#include "session/script.h"
#include "session/session.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::sim {
namespace {

Script Parse(const std::string& text) {
  auto parsed = ParseScript(text);
  if (auto* error = std::get_if<ParseError>(&parsed)) {
    ADD_FAILURE() << "line " << error->line << ": " << error->message;
    return Script{};
  }
  return std::get<Script>(parsed);
}

SessionResult RunScript(const std::string& text) {
  return RunSession(Parse(text), std::nullopt);
}

std::int64_t Total(const SessionResult& r, int window, bool horizontal = false) {
  std::int64_t total = 0;
  for (const Delivery& d : r.deliveries) {
    if (d.window == window && d.horizontal == horizontal) total += d.amount;
  }
  return total;
}

// --- Virtual time --------------------------------------------------------------------------------

TEST(SessionTime, AnEventAtZeroIsDrainedByFrameZeroAndOneAtTenMsByFrameTwo) {
  const SessionResult r =
      RunScript("window 1\nat 0 wheel 120 1 10 10\nwindow 2\nat 10 wheel 120 2 10 10\n");
  ASSERT_FALSE(r.deliveries.empty());
  EXPECT_EQ(r.deliveries[0].atNs, 0);
  EXPECT_EQ(r.deliveries[0].window, 1);
  for (const Delivery& d : r.deliveries) {
    if (d.window == 2) {
      EXPECT_EQ(d.atNs, 2 * 8'333'333);  // frame 2
      break;
    }
  }
  EXPECT_EQ(r.frameIntervalMs, 1000.0 / 120.0);
}

TEST(SessionTime, FramesFollowTheDisplayAndUntilEndsTheRun) {
  const SessionResult r = RunScript("display 144\nwindow 1\nat 0 wheel 120 1 10 10\nuntil 100\n");
  // 1000 / 288 ms: frame k starts at k x 3472222 ns; those starting before 100 ms run, all of
  // them within the notch's motion.
  EXPECT_EQ(r.frames, 29);
  EXPECT_EQ(r.endNs, 29 * 3'472'222);
  ASSERT_FALSE(r.deliveries.empty());
  for (const Delivery& d : r.deliveries) EXPECT_EQ(d.atNs % 3'472'222, 0);
  EXPECT_EQ(r.activeAtEnd.size(), 1u);
}

TEST(SessionTime, WithNothingToMoveTheLoopParksUntilTheNextWheelEvent) {
  // Frame 0 finds nothing and parks: no frame runs until `until`.
  const SessionResult idle = RunScript("display 144\nuntil 100\n");
  EXPECT_EQ(idle.frames, 1);
  EXPECT_EQ(idle.endNs, 100'000'000);
  // A cursor move, a clear and a stall while parked wake nothing; the wheel event at 50 ms
  // starts a frame at 50 ms, and the frames after it follow at whole intervals from there.
  const SessionResult r = RunScript(
      "window 1\nat 10 cursor 5 5\nat 20 clear\nat 30 stall 100\nat 50 wheel 120 1 10 10\n");
  ASSERT_FALSE(r.deliveries.empty());
  EXPECT_EQ(r.deliveries.front().atNs, 50'000'000);
  for (const Delivery& d : r.deliveries) EXPECT_EQ((d.atNs - 50'000'000) % 8'333'333, 0);
  EXPECT_GE(Total(r, 1), 779);
  EXPECT_LE(Total(r, 1), 780);
  // The first frame after a park steps a quarter interval, as the first after a start does:
  // 780 / 70 x 8.333 / 4 = 23.2.
  EXPECT_EQ(r.deliveries.front().amount, 23);
}

TEST(SessionTime, WithoutUntilTheRunEndsOnceEverythingIsDone) {
  const SessionResult r = RunScript("window 1\nat 0 wheel 120 1 10 10\n");
  ASSERT_FALSE(r.deliveries.empty());
  EXPECT_TRUE(r.activeAtEnd.empty());
  EXPECT_GE(Total(r, 1), 779);
  EXPECT_LE(Total(r, 1), 780);
  // The run ends after the frame that retired the slot, a frame after the last output at most.
  EXPECT_LE(r.endNs - r.deliveries.back().atNs, 2 * 8'333'333);
  const SessionResult empty = RunScript("");
  EXPECT_EQ(empty.frames, 1);
}

TEST(SessionTime, UntilZeroRunsNoFrameAndLateCommandsAreCounted) {
  const SessionResult none = RunScript("window 1\nat 0 wheel 120 1 10 10\nuntil 0\n");
  EXPECT_EQ(none.frames, 0);
  EXPECT_EQ(none.endNs, 0);
  EXPECT_TRUE(none.deliveries.empty());
  // Parked from frame 0 with the only wheel event at the script's last instant: no frame can
  // follow it, and the run ends there.
  const SessionResult late = RunScript("window 1\nat 3600000 wheel 120 1 10 10\n");
  EXPECT_EQ(late.frames, 1);
  EXPECT_EQ(late.endNs, 3'600'000'000'000);
  EXPECT_EQ(late.commandsNotPerformed, 1u);
}

TEST(SessionTime, WithoutUntilEveryCommandIsPerformedAndItsMotionRunsOut) {
  // Commands long after a minute, the last of them a notch a frame before the script's end,
  // whose motion the end then cuts short.
  const struct {
    const char* script;
    std::int64_t lastWheelNs;
    bool cutAtTheEnd;
  } cases[] = {
      {"window 1\nat 0 wheel 120 1 10 10\nat 70000 wheel 120 1 10 10\n", 70'000'000'000, false},
      {"window 1\nat 1800000 cursor 5 5\nat 3599000 wheel -240 1 10 10\n", 3'599'000'000'000,
       false},
      {"window 1\nat 3599999.99 wheel 120 1 10 10\n", 3'599'999'990'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const SessionResult r = RunScript(c.script);
    EXPECT_EQ(r.commandsNotPerformed, 0u);
    ASSERT_FALSE(r.deliveries.empty());
    EXPECT_GE(r.deliveries.back().atNs, c.lastWheelNs);
    EXPECT_EQ(r.activeAtEnd.empty(), !c.cutAtTheEnd);
    if (c.cutAtTheEnd) {
      // As with `until 3600000`: the first frame that does not run starts at or after it.
      EXPECT_GE(r.endNs, 3'600'000'000'000);
      EXPECT_LT(r.endNs, 3'600'000'000'000 + 8'333'334);
    } else {
      EXPECT_LT(r.endNs, c.lastWheelNs + 5'000'000'000);
    }
  }
}

// The wheel intensity outlives a park: a notch 150 ms after a fast spin, with the loop parked in
// between, is accelerated; after a clear (which resets the intensity) the same notch is not.
TEST(SessionTime, TheWheelIntensitySurvivesAPark) {
  std::string spin = "physics 6.5 10 1 0\nwindow 1\n";
  for (int t = 0; t <= 50; t += 10) spin += "at " + std::to_string(t) + " wheel 120 1 10 10\n";
  spin += "at 200 wheel 120 1 10 10\n";
  const auto after = [](const SessionResult& r) {
    std::int64_t total = 0;
    bool parked = true;
    for (const Delivery& d : r.deliveries) {
      if (d.atNs >= 200'000'000) total += d.amount;
      if (d.atNs > 150'000'000 && d.atNs < 200'000'000) parked = false;
    }
    EXPECT_TRUE(parked) << "output between the spin's end and the notch";
    return total;
  };
  const SessionResult kept = RunScript(spin);
  EXPECT_GE(kept.deliveries.back().atNs, 200'000'000);
  EXPECT_GT(after(kept), 800);
  EXPECT_LE(after(RunScript(spin + "at 150 clear\n")), 780);
  EXPECT_GE(after(RunScript(spin + "at 150 clear\n")), 779);
}

TEST(SessionTime, StallsDueTogetherAddUpToAnHourAtMost) {
  std::string script = "window 1\nat 0 wheel 120 1 10 10\n";
  for (int i = 0; i < 3000; ++i) script += "at 1 stall 3600000\n";
  const SessionResult r = RunScript(script + "until 3600000\n");
  // Frame 1 (the first at or after 1 ms) is held up for one hour, not for 3000: the run ends
  // right after it.
  EXPECT_EQ(r.frames, 2);
  EXPECT_EQ(r.endNs, 8'333'333 + 3'600'000'000'000);
}

TEST(SessionTime, AFrameWhoseWorkOutlastsAPushDoesNotParkAndCountsOnce) {
  // Frame 0 has nothing to do but works for 50 ms, during which the notch at 10 ms arrives: the
  // loop does not park, and the next frame starts when the work ends, at 50 ms. Frames at 0, 50,
  // then every interval up to 100 ms: eight.
  const SessionResult r =
      RunScript("window 1\nat 0 stall 50\nat 10 wheel 120 1 500 500\nuntil 100\n");
  ASSERT_FALSE(r.deliveries.empty());
  EXPECT_EQ(r.deliveries.front().atNs, 50'000'000);
  EXPECT_EQ(r.frames, 8);
}

TEST(SessionTime, AStalledFrameIsFollowedByFramesThatCatchUp) {
  const SessionResult r = RunScript(
      "physics 6.5 400 1 1\nwindow 1\nat 0 wheel 1200 1 10 10\nat 20 stall 30\nuntil 200\n");
  // Frame 3 (at 24.999999 ms) works for 30 ms: the frames after it start at once, at 54.999999
  // ms, until the schedule is ahead of the clock again; the first of them steps four intervals.
  int backToBack = 0;
  for (const Delivery& d : r.deliveries) backToBack += d.atNs == 3 * 8'333'333 + 30'000'000;
  EXPECT_EQ(backToBack, 3);
}

TEST(SessionTime, AStallLongerThan250MsDropsAllMotion) {
  const SessionResult r = RunScript(
      "physics 6.5 400 1 1\nwindow 1\nat 0 wheel 1200 1 10 10\nat 100 stall 300\n"
      "at 150 wheel 1200 1 10 10\nuntil 3000\n");
  for (const Delivery& d : r.deliveries) {
    EXPECT_LT(d.atNs, 400'000'000) << "motion survived the stall";
  }
  EXPECT_TRUE(r.activeAtEnd.empty());
}

TEST(SessionTime, ARunIsTheSameEveryTime) {
  const std::string script =
      "window 1 class #32768\nwindow 2 noposts\nat 0 wheel 120 1 10 10\nat 5 wheel 360 2 50 50\n"
      "at 7 physics 10 100 2 2\nat 40 wheel -120 2 50 50 horizontal ctrl\nat 60 clear\n"
      "at 61 wheel 240 1 10 10\n";
  const SessionResult a = RunScript(script);
  const SessionResult b = RunScript(script);
  ASSERT_EQ(a.deliveries.size(), b.deliveries.size());
  for (std::size_t i = 0; i < a.deliveries.size(); ++i) {
    EXPECT_EQ(a.deliveries[i].atNs, b.deliveries[i].atNs);
    EXPECT_EQ(a.deliveries[i].amount, b.deliveries[i].amount);
    EXPECT_EQ(a.deliveries[i].window, b.deliveries[i].window);
  }
}

TEST(SessionTime, APhysicsSetTakesThePlaceOfTheScriptsPhysicsLines) {
  const Script script = Parse("physics 20 70 0 0\nwindow 1\nat 0 wheel 120 1 10 10\n");
  const SessionResult scripted = RunSession(script, std::nullopt);
  const SessionResult replaced = RunSession(script, PhysicsValues{1.0, 70.0, 0.0, 0.0});
  EXPECT_GE(Total(scripted, 1), 2399);
  EXPECT_LE(Total(replaced, 1), 120);
  EXPECT_GE(Total(replaced, 1), 119);
}

TEST(Report, MillisecondsAreExactToTheNanosecond) {
  EXPECT_EQ(FormatMs(16'666'666), "16.666666");
  EXPECT_EQ(FormatMs(0), "0.000000");
  EXPECT_EQ(FormatMs(3'600'000'000'000), "3600000.000000");
}

// --- The program ---------------------------------------------------------------------------------

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Each test of the program gets a folder of its own for the files it hands to quorvel-sim and
// the files quorvel-sim writes, removed with everything in it when the test ends.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = (std::filesystem::path(::testing::TempDir()) /
            ("quorvel_sim_" + std::string(info->name()) + "_" + std::to_string(getpid())))
               .string();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs quorvel-sim with the given arguments (shell words) and, optionally, standard input.
  Outcome RunProgram(const std::string& args, const std::string& input = "") {
    const std::string base = dir_ + "/run_" + std::to_string(++calls_);
    const std::string in = base + ".in", out = base + ".out", err = base + ".err";
    std::ofstream(in, std::ios::binary) << input;
    const std::string command = std::string("'") + QUORVEL_SIM_PROGRAM + "' " + args + " <'" + in +
                                "' >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
  }

  // A settings file of the test's own.
  std::string SettingsFile(const std::string& text) {
    const std::string path = dir_ + "/settings_" + std::to_string(++calls_) + ".toml";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string dir_;  // the test's own folder
  int calls_ = 0;    // numbers the files within it
};

std::string Example(const std::string& name) {
  return std::string("'") + QUORVEL_EXAMPLES_DIR + "/" + name + "'";
}

struct Row {
  std::string set;  // with --compare
  std::string time;
  int window;
  std::string axis;
  int amount;
  std::string route;
  std::int64_t position;
  double speed;
  std::vector<double> physics;  // with --compare
};

constexpr const char* kCsvHeader = "time_ms,window,axis,amount,route,position,speed";
constexpr const char* kCompareCsvHeader =
    "set,time_ms,window,axis,amount,route,position,speed,distance_scale,smoothing_ms,"
    "acceleration_gain,momentum_gain";

std::vector<Row> Rows(const std::string& csv, bool numbered = false) {
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, numbered ? kCompareCsvHeader : kCsvHeader);
  std::vector<Row> rows;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Row r;
    std::string window, amount, position, speed;
    if (numbered) std::getline(fields, r.set, ',');
    std::getline(fields, r.time, ',');
    std::getline(fields, window, ',');
    std::getline(fields, r.axis, ',');
    std::getline(fields, amount, ',');
    std::getline(fields, r.route, ',');
    std::getline(fields, position, ',');
    std::getline(fields, speed, ',');
    for (std::string value; numbered && std::getline(fields, value, ',');) {
      r.physics.push_back(std::stod(value));
    }
    r.window = std::stoi(window);
    r.amount = std::stoi(amount);
    r.position = std::stoll(position);
    r.speed = std::stod(speed);
    rows.push_back(r);
  }
  return rows;
}

// What one window and axis of an example must receive: its route, and the total of the rows at
// or after `fromMs` within [least, most]. Where `eases` is set, the motion runs out by itself,
// so its last frame is the remainder below 6 units that the engine takes whole, with the
// carried fraction: at most 6.
struct Expected {
  int window;
  std::string axis;
  std::string route;
  double fromMs;
  std::int64_t least;
  std::int64_t most;
  bool eases;
};

struct ExampleCase {
  const char* file;
  std::vector<Expected> motions;
};

TEST_F(Program, TheExamplesDeliverWhatTheyShow) {
  // Figures worked out from the rules: an unaccelerated notch is 780 (779 when retirement drops a
  // last fraction), two notches in one event 1560; the first event after a reset, a jump or a
  // reversal is never accelerated and has no momentum; acceleration and the glide only add.
  // Injecting windows inject, the refusing one after its first failed post; a motion that the
  // cursor leaves, a destroyed window or a stall cuts short gets less than it was given.
  constexpr std::int64_t kMax = 1'000'000;
  const ExampleCase cases[] = {
      {"one-notch.qvs", {{1, "v", "post", 0, 779, 780, true}}},
      {"fast-spin.qvs", {{1, "v", "post", 0, 20 * 780, kMax, true}}},
      // The notch against the motion cancels what remains and arrives whole on its own.
      {"reversal.qvs", {{1, "v", "post", 80, 779, 780, true}}},
      {"two-windows.qvs",
       {{1, "v", "post", 0, 3 * 780 - 1, kMax, true},
        {2, "v", "post", 0, -kMax, -2 * 780 + 1, true}}},
      {"horizontal.qvs",
       {{1, "h", "post", 0, 2 * 780 - 1, kMax, true}, {1, "v", "post", 0, -kMax, -779, true}}},
      // The jump ends the first two notches' motion; the third arrives unaccelerated.
      {"cursor-jump.qvs", {{1, "v", "post", 50, 779, 780, true}}},
      {"injecting-windows.qvs",
       {{1, "v", "inject", 0, 1, 780, false},
        {3, "v", "inject", 0, 1, 780, false},
        {4, "v", "inject", 0, -780, -779, true}}},
      {"destroyed-mid-glide.qvs",
       {{1, "v", "post", 0, 1, 1559, false}, {2, "v", "post", 0, 1559, 1560, true}}},
      // After the 300 ms stall only the notch given within its last 250 ms arrives, whole.
      {"stall.qvs", {{1, "v", "post", 700, 779, 780, true}}},
  };
  for (const ExampleCase& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome o = RunProgram(Example(c.file));
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<Row> rows = Rows(o.out);
    for (const Expected& e : c.motions) {
      SCOPED_TRACE("window " + std::to_string(e.window) + e.axis);
      std::int64_t total = 0;
      std::vector<std::int32_t> amounts;
      for (const Row& r : rows) {
        if (r.window != e.window || r.axis != e.axis) continue;
        EXPECT_EQ(r.route, e.route);
        amounts.push_back(r.amount);
        if (std::stod(r.time) >= e.fromMs) total += r.amount;
      }
      ASSERT_FALSE(amounts.empty());
      EXPECT_GE(total, e.least);
      EXPECT_LE(total, e.most);
      if (e.eases) {
        EXPECT_LE(std::abs(amounts.back()), 6);
      }
    }
    EXPECT_EQ(o.err.find("still active"), std::string::npos) << o.err;
  }
}

TEST_F(Program, ARunIsByteIdenticalAndTheJsonHoldsTheSameData) {
  const Outcome first = RunProgram(Example("injecting-windows.qvs"));
  const Outcome second = RunProgram(Example("injecting-windows.qvs"));
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(first.err, second.err);

  const Outcome json = RunProgram(Example("injecting-windows.qvs") + " --json");
  ASSERT_EQ(json.status, 0) << json.err;
  const auto document = nlohmann::json::parse(json.out);
  const auto& deliveries = document["runs"][0]["deliveries"];
  const std::vector<Row> rows = Rows(first.out);
  ASSERT_EQ(deliveries.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_DOUBLE_EQ(deliveries[i]["time_ms"].get<double>(), std::stod(rows[i].time));
    EXPECT_EQ(deliveries[i]["window"], rows[i].window);
    EXPECT_EQ(deliveries[i]["axis"], rows[i].axis);
    EXPECT_EQ(deliveries[i]["amount"], rows[i].amount);
    EXPECT_EQ(deliveries[i]["route"], rows[i].route);
    EXPECT_EQ(deliveries[i]["position"], rows[i].position);
    EXPECT_NEAR(deliveries[i]["speed"].get<double>(), rows[i].speed, 1e-6);
  }
  EXPECT_EQ(document["runs"][0]["summary"].size(), 3u);
}

TEST_F(Program, TheSummaryCanReplaceTheCsv) {
  const Outcome o = RunProgram(Example("one-notch.qvs") + " --summary");
  ASSERT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("window 1 vertical: total 780, "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(" frames with output, last output at "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(" ms, finished"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("time_ms"), std::string::npos);
}

TEST_F(Program, AScriptCanComeFromStandardInput) {
  const Outcome o = RunProgram("-", "window 7\nat 0 wheel -120 7 1 1 horizontal\n");
  ASSERT_EQ(o.status, 0) << o.err;
  std::int64_t total = 0;
  for (const Row& r : Rows(o.out)) {
    EXPECT_EQ(r.window, 7);
    EXPECT_EQ(r.axis, "h");
    total += r.amount;
  }
  EXPECT_GE(total, -780);
  EXPECT_LE(total, -779);
}

struct BadScript {
  const char* name;
  const char* text;
  int line;
};

TEST_F(Program, ABadScriptIsRefusedWithItsLineAndNothingIsSimulated) {
  const BadScript cases[] = {
      {"UnknownWord", "window 1\nat 0 whee 120 1 0 0\n", 2},
      {"MissingValue", "window 1\n\nat 0 wheel 120 1 0\n", 3},
      {"UndeclaredWindow", "window 1\nat 0 wheel 120 2 0 0\n", 2},
      {"SecondDisplay", "display 60\ndisplay 144\n", 2},
      {"NotUtf8", "window 1\n# caf\xe9\n", 2},
  };
  for (const BadScript& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunProgram("-", c.text);
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.out.empty()) << o.out;
    EXPECT_NE(o.err.find("<stdin>:" + std::to_string(c.line) + ": "), std::string::npos) << o.err;
  }
}

TEST_F(Program, FilesThatCannotBeReadOrWrittenFailWithStatusOne) {
  const Outcome missing = RunProgram("'" + dir_ + "/no such script.qvs'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
  const Outcome directory = RunProgram("'" + dir_ + "'");
  EXPECT_EQ(directory.status, 1);
  EXPECT_NE(directory.err.find("cannot read"), std::string::npos) << directory.err;
  const Outcome plot = RunProgram(Example("one-notch.qvs") + " --plot /nonexistent-dir/p.svg");
  EXPECT_EQ(plot.status, 1);
  EXPECT_NE(plot.err.find("quorvel-sim:"), std::string::npos) << plot.err;
}

TEST_F(Program, BadArgumentsAreRefusedAndHelpExplains) {
  EXPECT_EQ(RunProgram("").status, 2);
  EXPECT_EQ(RunProgram(Example("one-notch.qvs") + " --compare '1 2 3'").status, 2);
  EXPECT_EQ(RunProgram(Example("one-notch.qvs") + " --summary --json").status, 2);
  const Outcome help = RunProgram("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"--plot", "--compare", "--json", "--settings", "--csv", "--version",
                           "at MS wheel", "Example",
                           // The limits, the comment rule and the CSV's columns.
                           "distance      0.05 to 20    default 6.5   x 120 wheel units per notch",
                           "smoothing     10 to 400     default 70    ms",
                           "acceleration  0 to 4        default 1     gain", "is clamped",
                           "`window 2 class #32768 # a menu` declares the class #32768",
                           "time_ms,window,axis,amount,route,position,speed",
                           // Every name a NAME=VALUE word takes, and the end rule.
                           "  distance_scale, distance, DS (any case) or distanceScale\n"
                           "  smoothing_ms, smoothing, SM (any case) or smoothingMs\n"
                           "  acceleration_gain, acceleration, AG (any case) or accelerationGain\n"
                           "  momentum_gain, momentum, MG (any case) or momentumGain\n",
                           "until the last\n                             command has been "
                           "performed and all motion has ended"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
}

// --- Physics from a quorvel-host settings file --------------------------------------------------

std::int64_t CsvTotal(const std::string& csv) {
  std::int64_t total = 0;
  for (const Row& r : Rows(csv)) total += r.amount;
  return total;
}

struct SettingsCase {
  const char* name;
  const char* settings;
  const char* script;
  std::int64_t low, high;  // the total delivered
};

TEST_F(Program, ASettingsFileGivesThePhysicsAtTheStart) {
  const char* notch = "window 1\nat 0 wheel 120 1 10 10\n";
  const SettingsCase cases[] = {
      {"EmptyFileIsTheDefaults", "", notch, 779, 780},
      {"DistanceScaleDoubled", "[physics]\ndistance_scale = 13\n", notch, 1559, 1560},
      // The script's own physics line sets all four values: the file's are not used.
      {"AScriptPhysicsLineTakesItsPlace", "[physics]\ndistance_scale = 13\n",
       "physics 6.5 70 1 1\nwindow 1\nat 0 wheel 120 1 10 10\n", 779, 780},
      // A change during the run still applies: 1560 for the first notch, 390 for the second.
      {"AtPhysicsStillApplies", "[physics]\ndistance_scale = 13\n",
       "window 1\nat 0 wheel 120 1 10 10\nat 500 physics 3.25 70 1 1\nat 500 wheel 120 1 10 10\n",
       1948, 1950},
      // Only [physics] is simulated: an excluded class is still smoothed.
      {"PassThroughIsNotSimulated", "[pass_through]\nexcluded_classes = [\"Edit\"]\n",
       "window 1 class Edit\nat 0 wheel 120 1 10 10\n", 779, 780},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = RunProgram("- --settings '" + SettingsFile(c.settings) + "'", c.script);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_GE(CsvTotal(o.out), c.low);
    EXPECT_LE(CsvTotal(o.out), c.high);
  }
}

TEST_F(Program, ASettingsFileOverriddenByTheScriptIsNamedOnStandardError) {
  const std::string path = SettingsFile("[physics]\nsmoothing_ms = 200\n");
  const Outcome o = RunProgram("- --settings '" + path + "'", "physics 6.5 70 1 1\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("physics lines take the place of the physics of '" + path + "'"),
            std::string::npos)
      << o.err;
}

struct BadSettingsCase {
  const char* name;
  const char* settings;  // nullptr: no such file
  int status;
  const char* error;  // what follows the file's path on standard error
};

TEST_F(Program, ABadSettingsFileIsRefusedWithItsLineAndNothingIsSimulated) {
  const BadSettingsCase cases[] = {
      {"OutOfRange", "[physics]\nsmoothing_ms = 5\n", 2,
       ":2:16: smoothing_ms is 5, expected a number from 10 to 400\n"},
      {"UnknownKey", "[physics]\ndistance = 13\n", 2,
       ":2:1: unknown key \"distance\" in [physics]"},
      {"NotToml", "[physics\n", 2, ":1:9: not valid TOML"},
      {"Missing", nullptr, 1, ": does not exist\n"},
  };
  for (const BadSettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = SettingsFile(c.settings == nullptr ? "" : c.settings);
    if (c.settings == nullptr) std::remove(path.c_str());
    const Outcome o = RunProgram(Example("one-notch.qvs") + " --settings '" + path + "'");
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(o.out.empty()) << o.out;
    EXPECT_NE(o.err.find(path + c.error), std::string::npos) << o.err;
  }
  const Outcome both = RunProgram(Example("one-notch.qvs") + " --settings '" + SettingsFile("") +
                                  "' --compare '6.5 70 1 1'");
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("excludes"), std::string::npos) << both.err;
}

// The characters of an SVG's text, with the numeric character references decoded.
std::string SvgText(const std::string& svg) {
  std::string text;
  for (std::size_t i = 0; i < svg.size(); ++i) {
    if (svg.compare(i, 3, "&#x") == 0) {
      const std::size_t end = svg.find(';', i);
      text += static_cast<char>(std::stoi(svg.substr(i + 3, end - i - 3), nullptr, 16));
      i = end;
    } else if (svg[i] == '<') {
      i = svg.find('>', i);
    } else {
      text += svg[i];
    }
  }
  return text;
}

TEST_F(Program, ThePlotHoldsItsSeriesLabelsAndLegend) {
  const std::string path = dir_ + "/spin.svg";
  const Outcome o = RunProgram(Example("fast-spin.qvs") +
                               " --compare '6.5 70 1 1' '6.5 70 0 0' --plot '" + path + "'");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string svg = Slurp(path);
  const std::string text = SvgText(svg);
  for (const char* label :
       {"time (ms)", "position (wheel units; a notch: 120)", "speed (wheel units/ms)",
        "window 1, vertical", "distance 6.5, smoothing 70 ms, acceleration 1, momentum 1 (default)",
        "distance 6.5, smoothing 70 ms, acceleration 0, momentum 0", "fast-spin.qvs",
        "per-frame limit: 1200 wheel units a frame", "A notch is 120 wheel units"}) {
    EXPECT_NE(text.find(label), std::string::npos) << label;
  }
  std::size_t polylines = 0;
  for (std::size_t at = svg.find("<polyline"); at != std::string::npos;
       at = svg.find("<polyline", at + 1)) {
    ++polylines;
  }
  EXPECT_GE(polylines, 4u);  // two runs, two panels
  // With --compare the CSV numbers the sets.
  EXPECT_EQ(o.out.rfind(std::string(kCompareCsvHeader) + "\n", 0), 0u);
  // The title is the file's name, not the path as typed.
  EXPECT_EQ(text.find(QUORVEL_EXAMPLES_DIR), std::string::npos);
}

// --- The data for a spreadsheet, and the physics in force ---------------------------------------

TEST_F(Program, EachRowCarriesThePositionAndTheSpeed) {
  const Outcome o = RunProgram(Example("two-windows.qvs"));
  ASSERT_EQ(o.status, 0) << o.err;
  std::map<std::pair<int, std::string>, std::int64_t> sums;
  const std::vector<Row> rows = Rows(o.out);
  ASSERT_FALSE(rows.empty());
  for (const Row& r : rows) {
    std::int64_t& sum = sums[{r.window, r.axis}];
    sum += r.amount;
    EXPECT_EQ(r.position, sum);
    EXPECT_NEAR(r.speed, r.amount / (1000.0 / 120.0), 1e-6);  // the 60 Hz display's frames
  }
  EXPECT_NE(o.err.find("one every 8.33333 ms"), std::string::npos) << o.err;
}

TEST_F(Program, CompareRowsEndWithTheirSetsValuesInForce) {
  const Outcome o = RunProgram(Example("one-notch.qvs") +
                               " --compare '1e9 -5 nan 1' smoothing=150 Gentle 'DS=3 MG=0'");
  ASSERT_EQ(o.status, 0) << o.err;
  const std::map<std::string, std::vector<double>> expected = {{"1", {20, 10, 4, 1}},
                                                               {"2", {6.5, 150, 1, 1}},
                                                               {"3", {4, 120, 0.5, 1}},
                                                               {"4", {3, 70, 1, 0}}};
  std::set<std::string> seen;
  for (const Row& r : Rows(o.out, true)) {
    seen.insert(r.set);
    EXPECT_EQ(r.physics, expected.at(r.set)) << r.set;
  }
  EXPECT_EQ(seen.size(), 4u);
  // One warning line, with what was asked and what is used; the summary shows what is used.
  std::size_t warnings = 0;
  std::istringstream lines(o.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("warning") != std::string::npos) {
      ++warnings;
      EXPECT_NE(line.find("--compare set 1: distance 1e+09 to 20, smoothing -5 to 10 ms, "
                          "acceleration nan to 4"),
                std::string::npos)
          << line;
    }
  }
  EXPECT_EQ(warnings, 1u) << o.err;
  EXPECT_NE(o.err.find("set 1: distance 20, smoothing 10 ms, acceleration 4, momentum 1\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("1e+09", o.err.find('\n')), std::string::npos) << o.err;

  const Outcome json = RunProgram(Example("one-notch.qvs") + " --json --compare '1e9 -5 nan 1'");
  ASSERT_EQ(json.status, 0) << json.err;
  const auto run = nlohmann::json::parse(json.out)["runs"][0];
  EXPECT_EQ(run["physics"], nlohmann::json({{"distance_scale", 20.0},
                                            {"smoothing_ms", 10.0},
                                            {"acceleration_gain", 4.0},
                                            {"momentum_gain", 1.0}}));
  EXPECT_EQ(run["default_physics"], false);
}

TEST_F(Program, TheScriptsPhysicsOutsideTheLimitsAreNamedInOneWarning) {
  const Outcome o =
      RunProgram("-", "physics 50 70 1 1\nwindow 1\nat 0 wheel 120 1 0 0\nat 5 physics 1 1 1 9\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("warning: physics values outside their limits were clamped (physics line "
                       "1: distance 50 to 20; line 4: smoothing 1 to 10 ms, momentum 9 to 4).\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("physics: distance 20, smoothing 70 ms, acceleration 1, momentum 1\n"),
            std::string::npos)
      << o.err;
}

TEST_F(Program, TheJsonHoldsNumbersAndThePhysicsAsAnObject) {
  const Outcome o = RunProgram(Example("one-notch.qvs") + " --json");
  ASSERT_EQ(o.status, 0) << o.err;
  const auto run = nlohmann::json::parse(o.out)["runs"][0];
  EXPECT_EQ(run["physics"], nlohmann::json({{"distance_scale", 6.5},
                                            {"smoothing_ms", 70.0},
                                            {"acceleration_gain", 1.0},
                                            {"momentum_gain", 1.0}}));
  EXPECT_EQ(run["default_physics"], true);
  EXPECT_TRUE(run["frame_interval_ms"].is_number());
  EXPECT_TRUE(run["end_ms"].is_number());
  ASSERT_FALSE(run["deliveries"].empty());
  for (const auto& d : run["deliveries"]) {
    EXPECT_TRUE(d["time_ms"].is_number()) << d;
    EXPECT_TRUE(d["position"].is_number_integer()) << d;
    EXPECT_TRUE(d["speed"].is_number()) << d;
  }
  EXPECT_TRUE(run["summary"][0]["last_output_ms"].is_number());
}

TEST_F(Program, PhysicsSetsAreRefusedWithWhatIsWrong) {
  const struct {
    const char* set;
    const char* message;
  } cases[] = {
      {"1 2 3", "expects four numbers"},
      {"1 2 x 4", "has 'x' where the acceleration value"},
      {"speed=3",
       "has 'speed=3', which is not NAME=VALUE with a NAME of distance_scale, distance, DS, "
       "distanceScale; smoothing_ms, smoothing, SM, smoothingMs; acceleration_gain, acceleration, "
       "AG, accelerationGain; momentum_gain, momentum, MG, momentumGain (short forms in any "
       "case)"},
      {"Smoothing=150", "has 'Smoothing=150', which is not NAME=VALUE"},
      {"sm=150 SM=70", "gives the smoothing value twice"},
      {"SM=150 smoothing=1", "gives the smoothing value twice"},
      {"smoothing=fast", "whose value is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    const Outcome o = RunProgram(Example("one-notch.qvs") + " --compare '" + c.set + "'");
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.out.empty()) << o.out;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

TEST_F(Program, EverySpellingOfANameSetsItsValue) {
  const std::string expected =
      RunProgram(Example("one-notch.qvs") +
                 " --compare 'distance_scale=3 smoothing_ms=150 acceleration_gain=0 "
                 "momentum_gain=2'")
          .out;
  ASSERT_NE(expected.find(",3,150,0,2\n"), std::string::npos) << expected;
  for (const char* set : {"distance=3 smoothing=150 acceleration=0 momentum=2",
                          "DS=3 SM=150 AG=0 MG=2", "ds=3 sm=150 ag=0 mg=2", "Ds=3 sM=150 aG=0 Mg=2",
                          "distanceScale=3 smoothingMs=150 accelerationGain=0 momentumGain=2"}) {
    SCOPED_TRACE(set);
    const Outcome o = RunProgram(Example("one-notch.qvs") + " --compare '" + set + "'");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, expected);
  }
}

TEST_F(Program, VersionGoesToStandardOutput) {
  const Outcome o = RunProgram("--version");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string("quorvel-sim ") + QUORVEL_VERSION + "\n");
}

// --- Nothing accepted silently -------------------------------------------------------------------

TEST_F(Program, ADisplayTheEngineCannotReadIsNamedWithItsFallback) {
  for (const char* hz : {"500", "0", "23"}) {
    const Outcome o = RunProgram("-", std::string("display ") + hz + "\nwindow 1\n");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("<stdin>:1: warning: the engine reads no rate from a " + std::string(hz) +
                         " Hz display"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("every 8.333 ms"), std::string::npos) << o.err;
  }
  for (const char* hz : {"24", "360", "480"}) {
    const Outcome o = RunProgram("-", std::string("display ") + hz + "\nwindow 1\n");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("warning"), std::string::npos) << o.err;
  }
}

TEST_F(Program, APlotNeedsAnSvgOrPngNameAndNothingRunsWithout) {
  for (const std::string name : {"x.gif", "", "plot", "-", "x.svg.txt"}) {
    SCOPED_TRACE(name);
    const std::string path = dir_ + "/" + name;
    const Outcome o =
        RunProgram(Example("one-notch.qvs") + " --plot '" + (name.empty() ? "" : path) + "'");
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.out.empty()) << o.out;
    EXPECT_NE(o.err.find("--plot needs a file name ending in .svg or .png"), std::string::npos)
        << o.err;
    if (!name.empty()) {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
  EXPECT_EQ(RunProgram(Example("one-notch.qvs") + " --plot '" + dir_ + "/UPPER.SVG'").status, 0);
}

TEST_F(Program, AWriteThatFailsIsReportedWithStatusOne) {
  // A plot onto a full disk: /dev/full takes the file and fails every write.
  const std::string full = dir_ + "/full.svg";
  std::filesystem::create_symlink("/dev/full", full);
  const Outcome plot = RunProgram(Example("one-notch.qvs") + " --summary --plot '" + full + "'");
  EXPECT_EQ(plot.status, 1);
  EXPECT_NE(plot.err.find("could not be written whole to \"" + full + "\""), std::string::npos)
      << plot.err;
  // Standard output onto a full disk.
  const std::string command = std::string("'") + QUORVEL_SIM_PROGRAM + "' " +
                              Example("fast-spin.qvs") + " >/dev/full 2>'" + dir_ + "/err'";
  const int raw = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
  EXPECT_NE(Slurp(dir_ + "/err").find("cannot write standard output"), std::string::npos);
}

TEST_F(Program, HelpVersionAndTheSummaryThatCannotBeWrittenExitWithOne) {
  const std::string program = std::string("'") + QUORVEL_SIM_PROGRAM + "' ";
  const struct {
    std::string command;
    int status;
  } cases[] = {
      {program + "--help >/dev/full", 1},
      {program + "--version >/dev/full", 1},
      {program + "--help >/dev/null", 0},
      // The summary goes to standard error, which takes nothing.
      {program + Example("one-notch.qvs") + " >/dev/null 2>/dev/full", 1},
      // With --summary it goes to standard output, and standard error has nothing to take.
      {program + Example("one-notch.qvs") + " --summary >/dev/null 2>/dev/full", 0},
  };
  for (const auto& c : cases) {
    const int raw = std::system(c.command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << c.command;
  }
}

TEST_F(Program, AScriptLargerThanTheLimitIsRefusedEvenFromAnEndlessStream) {
  // An endless stream is read no further than a byte past the limit.
  const std::string command = std::string("'") + QUORVEL_SIM_PROGRAM + "' - </dev/zero >'" + dir_ +
                              "/out' 2>'" + dir_ + "/err'";
  const int raw = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
  EXPECT_EQ(Slurp(dir_ + "/err"), "<stdin>: is larger than 16 MiB, the most a script may hold\n");
  EXPECT_EQ(Slurp(dir_ + "/out"), "");
  // A file at the limit is read; one byte more is refused.
  const std::string notch = "window 1\nat 0 wheel 120 1 5 5\n";
  const std::string atLimit = dir_ + "/limit.qvs", above = dir_ + "/above.qvs";
  std::ofstream(atLimit, std::ios::binary)
      << notch << std::string(kMaxScriptBytes - notch.size(), '\n');
  std::ofstream(above, std::ios::binary)
      << notch << std::string(kMaxScriptBytes + 1 - notch.size(), '\n');
  const Outcome read = RunProgram("'" + atLimit + "' --summary");
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_NE(read.out.find("total 780"), std::string::npos) << read.out;
  const Outcome refused = RunProgram("'" + above + "'");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, above + ": is larger than 16 MiB, the most a script may hold\n");
}

TEST_F(Program, APngTallerThanCairoAllowsIsRefusedBeforeTheRun) {
  std::string script;
  for (int w = 1; w <= 200; ++w) script += "window " + std::to_string(w) + "\n";
  for (int w = 1; w <= 200; ++w)
    script += "at " + std::to_string(w) + " wheel 120 " + std::to_string(w) + " 5 5\n";
  const std::string png = dir_ + "/tall.png";
  const Outcome o = RunProgram("- --plot '" + png + "'", script);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("quorvel-sim: a PNG plot is at most 32767 pixels tall, and the 200 windows "
                       "and axes of this one need "),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("write it as SVG"), std::string::npos) << o.err;
  EXPECT_FALSE(std::filesystem::exists(png));
  EXPECT_EQ(RunProgram("- --summary --plot '" + dir_ + "/tall.svg'", script).status, 0);
}

// Runs quorvel-sim with standard output on a terminal (a pseudo-terminal of the test's own) and
// returns what the terminal showed.
std::string RunOnATerminal(const std::string& args, int& status) {
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    const std::string command =
        std::string("exec '") + QUORVEL_SIM_PROGRAM + "' " + args + " 2>/dev/null </dev/null";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  int raw = 0;
  waitpid(child, &raw, 0);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return shown;
}

TEST_F(Program, APlotOnATerminalLeavesTheCsvOutUnlessAskedFor) {
  const std::string plot = " --plot '" + dir_ + "/p.svg'";
  int status = -1;
  const std::string quiet = RunOnATerminal(Example("fast-spin.qvs") + plot, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(quiet.find("time_ms"), std::string::npos) << quiet;
  const std::string asked = RunOnATerminal(Example("fast-spin.qvs") + plot + " --csv", status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(asked.find("time_ms,window"), std::string::npos) << asked;
  // Without a plot the terminal gets the CSV.
  EXPECT_NE(RunOnATerminal(Example("one-notch.qvs"), status).find("time_ms"), std::string::npos);
}

// --- Memory
// ---------------------------------------------------------------------------------------

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The sanitizers reserve far more address space than a limit on it leaves, and keep freed
// memory a while.
TEST_F(Program, RunningOutOfMemoryEndsWithAMessageAndStatusOne) {
  // 1.4 million commands (15.4 MB, within the size limit) take some 230 MB once read; the
  // limit leaves 160 MB.
  const std::string path = dir_ + "/big.qvs";
  {
    std::ofstream script(path, std::ios::binary);
    for (int i = 0; i < 1'400'000; ++i) script << "at 1 clear\n";
  }
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{160u << 20, 160u << 20};
    setrlimit(RLIMIT_AS, &limit);
    const int err = open((dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = open("/dev/null", O_WRONLY);
    dup2(err, 2);
    dup2(out, 1);
    execl(QUORVEL_SIM_PROGRAM, QUORVEL_SIM_PROGRAM, path.c_str(), "--summary",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int raw = 0;
  waitpid(child, &raw, 0);
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(Slurp(dir_ + "/err"),
            "quorvel-sim: out of memory; the output written so far is incomplete.\n");
}

// The worst case for memory: six slots moving in every 2 ms frame, for `seconds`.
std::string EverySlotEveryFrame(int seconds) {
  std::string script = "display 480\nwindow 1\nwindow 2\nwindow 3\n";
  for (int ms = 0; ms < seconds * 1000; ms += 50) {
    for (const char* window : {"1", "2", "3"}) {
      const std::string at = "at " + std::to_string(ms) + " wheel 120 " + window + " 500 400";
      script += at + "\n" + at + " horizontal\n";
    }
  }
  return script + "until " + std::to_string(seconds * 1000) + "\n";
}

// The peak resident memory of one run of quorvel-sim, in KiB, with its output discarded.
long PeakKib(const std::string& script, const std::vector<std::string>& args) {
  const pid_t child = fork();
  if (child == 0) {
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv{const_cast<char*>(QUORVEL_SIM_PROGRAM),
                            const_cast<char*>(script.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUORVEL_SIM_PROGRAM, argv.data());
    _exit(127);
  }
  int raw = 0;
  rusage usage{};
  wait4(child, &raw, 0, &usage);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << script;
  return usage.ru_maxrss;
}

TEST_F(Program, MemoryDoesNotGrowWithTheNumberOfDeliveries) {
  // 30,000 deliveries against 300,000: at the 150 bytes a delivery that keeping them cost, the
  // longer run would need 40 MB more (250 MB more for JSON). Only its script is larger: 54,000
  // more commands, about 10 MB as they are read.
  const std::string short10 = dir_ + "/short.qvs", long100 = dir_ + "/long.qvs";
  std::ofstream(short10, std::ios::binary) << EverySlotEveryFrame(10);
  std::ofstream(long100, std::ios::binary) << EverySlotEveryFrame(100);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--summary"},
                                               {"--json"},
                                               {},
                                               {"--csv", "--plot", dir_ + "/p.svg"}}) {
    const long shorter = PeakKib(short10, args);
    const long longer = PeakKib(long100, args);
    SCOPED_TRACE(args.empty() ? "CSV" : args[0]);
    EXPECT_LT(longer - shorter, 16 * 1024) << shorter << " KiB, then " << longer << " KiB";
  }
}
#endif

}  // namespace
}  // namespace quorvel::sim
