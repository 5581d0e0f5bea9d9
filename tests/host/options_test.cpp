// quorvel-host's command line: every accepted form, and the refusals with their status.
#include "host/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::host {
namespace {

// Starts from a default Options and lets the case set its own fields, so each field a case does
// not name is expected to keep its default. The parameter is a plain function pointer, which means
// the lambdas in the table cannot capture anything.
Options With(void (*change)(Options&)) {
  Options options;
  change(options);
  return options;
}

// One command line and the complete Options it must parse to. The arguments are already split, so
// a path with a space is a single element.
struct Accepted {
  const char* name;
  std::vector<std::string> arguments;
  Options expected;
};

TEST(Options, AcceptedCommandLines) {
  const Accepted cases[] = {
      {"nothing", {}, Options{}},
      {"config", {"--config", "C:\\t\\a b.toml"}, With([](Options& o) {
         o.configPath = "C:\\t\\a b.toml";
       })},
      {"config with equals", {"--config=x.toml"}, With([](Options& o) {
         o.configPath = "x.toml";
       })},
      {"utf-8 config", {"--config", "\xc3\xa9t\xc3\xa9.toml"}, With([](Options& o) {
         // The expected path holds the same UTF-8 bytes as the argument, so parsing must hand them
         // on without converting them.
         o.configPath = "\xc3\xa9t\xc3\xa9.toml";
       })},
      {"quiet and config", {"--quiet", "--config", "x.toml"}, With([](Options& o) {
         o.quiet = true;
         o.configPath = "x.toml";
       })},
      {"quit", {"--quit"}, With([](Options& o) { o.command = Command::kQuit; })},
      {"pause", {"--pause"}, With([](Options& o) { o.command = Command::kPause; })},
      {"resume", {"--resume"}, With([](Options& o) { o.command = Command::kResume; })},
      {"reload", {"--reload"}, With([](Options& o) { o.command = Command::kReload; })},
      {"status", {"--status"}, With([](Options& o) { o.command = Command::kStatus; })},
      {"drop the hook", {"--drop-hook"}, With([](Options& o) { o.command = Command::kDropHook; })},
      {"quiet quit", {"--quit", "--quiet"}, With([](Options& o) {
         // Here the command comes before --quiet, so a switch may also follow the command it goes
         // with.
         o.command = Command::kQuit;
         o.quiet = true;
       })},
      {"help", {"--help"}, With([](Options& o) { o.help = true; })},
      {"short help", {"-h"}, With([](Options& o) { o.help = true; })},
      {"Windows help", {"/?"}, With([](Options& o) { o.help = true; })},
      {"uninstall", {"--uninstall"}, With([](Options& o) { o.uninstall = true; })},
      {"uninstall and purge", {"--purge", "--uninstall"}, With([](Options& o) {
         // With --purge first, the parser cannot refuse it on sight for lacking --uninstall; the
         // pair can only be judged once the later arguments are read.
         o.uninstall = o.purge = true;
       })},
      {"configure", {"--configure"}, With([](Options& o) { o.command = Command::kConfigure; })},
      {"configure a file", {"--configure", "--config", "a.toml"}, With([](Options& o) {
         // --config combines with a command, so the path and the command must both survive in the
         // result.
         o.command = Command::kConfigure;
         o.configPath = "a.toml";
       })},
      {"version", {"--version"}, With([](Options& o) { o.version = true; })},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    const OptionsResult result = ParseOptions(c.arguments);
    // The next check dereferences the optional, so a missing value has to end the test here. The
    // remaining rows are then not run.
    ASSERT_TRUE(result.options.has_value()) << result.error;
    // Compares the whole structure, which also catches an option that changes a field it should
    // leave alone.
    EXPECT_EQ(*result.options, c.expected);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.error.empty());
  }
}

// One command line that must be refused, with the pieces of text its message has to contain.
struct Refused {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> mentions;  // what the message must name
};

TEST(Options, RefusedCommandLinesExitWithStatus2) {
  // For conflicting options the message must name both of them. For --purge alone it must name the
  // missing --uninstall as well.
  const Refused cases[] = {
      {"unknown option", {"--bogus"}, {"--bogus"}},
      {"unknown among known", {"--quiet", "--smooth-harder"}, {"--smooth-harder"}},
      {"stray argument", {"settings.toml"}, {"settings.toml"}},
      {"config without its file", {"--config"}, {"--config"}},
      {"config with an empty name", {"--config", ""}, {"--config", "empty"}},
      {"quit and pause", {"--quit", "--pause"}, {"--quit", "--pause"}},
      {"pause and resume", {"--pause", "--resume"}, {"--pause", "--resume"}},
      {"reload and quit", {"--reload", "--quiet", "--quit"}, {"--reload", "--quit"}},
      {"status and pause", {"--status", "--pause"}, {"--status", "--pause"}},
      {"a slash option that is not help", {"/x"}, {"/x"}},
      {"purge alone", {"--purge"}, {"--purge", "--uninstall"}},
      {"uninstall and quit", {"--uninstall", "--quit"}, {"--uninstall", "--quit"}},
      {"configure and uninstall", {"--configure", "--uninstall"}, {"--configure", "--uninstall"}},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    const OptionsResult result = ParseOptions(c.arguments);
    // Nothing below reads the options, so a failure here need not stop the test and the remaining
    // rows still run.
    EXPECT_FALSE(result.options.has_value());
    EXPECT_EQ(result.status, 2);
    for (const std::string& word : c.mentions) {
      EXPECT_NE(result.error.find(word), std::string::npos) << result.error;
    }
    // Whatever the reason for the refusal, the message must also point the user to --help.
    EXPECT_NE(result.error.find("--help"), std::string::npos) << result.error;
  }
}

TEST(Options, HelpNamesEveryOptionTheFoldersAndTheStatuses) {
  // The folders are passed in as made-up paths, so the test does not depend on where the machine
  // keeps its real ones.
  const HelpFolders folders{"C:\\Users\\ann\\AppData\\Roaming\\Quorvel\\quorvel-host.toml",
                            "D:\\Tools\\Quorvel\\quorvel-host.toml"};
  const std::string text = HelpText(folders);
  // The statuses are searched for with two spaces on each side, so a digit elsewhere in the text,
  // in a path for example, does not count as a match.
  for (const char* word :
       {"--config FILE", "--quiet", "--quit", "--pause", "--resume", "--reload", "--status",
        "--drop-hook", "--configure", "--uninstall", "--purge", "--help", "/?", "--version",
        folders.appDataFile.c_str(), folders.programFile.c_str(), "  2  ", "  3  "}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
  // The lookup order: the command line, then the application-data folder, then the program's.
  EXPECT_LT(text.find("FILE of --config"), text.find(folders.appDataFile));
  // find returns npos, the largest value, for missing text, which would let a missing right-hand
  // path pass this comparison. The loop above has already checked that both paths are present.
  EXPECT_LT(text.find(folders.appDataFile), text.find(folders.programFile));
}

}  // namespace
}  // namespace quorvel::host
