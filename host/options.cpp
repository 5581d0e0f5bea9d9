/*
 * Turns the command line into an OptionsResult and holds the help and version texts. ParseOptions
 * registers the options with CLI11, lets the parser fill local flags, then folds those into the
 * single command of Options. CLI11's errors and an empty file name end in Refused, which supplies
 * the error text and exit status. The help text is written by hand, not generated, so an option
 * added to ParseOptions has to be added to HelpText too.
 */
#include "host/options.h"

#include "host/host_protocol.h"

#include <CLI/CLI.hpp>

#include <exception>

#ifndef QUORVEL_HOST_VERSION
// Used when the build defines no version. A definition from the build must be a string literal,
// quotes included, because VersionText joins it to its neighbours by literal concatenation.
#define QUORVEL_HOST_VERSION "0.0.0"
#endif

namespace quorvel::host {

namespace {

// Wraps a bare message so that it reads on its own: "--config: the file name is empty" becomes
// "quorvel-host: --config: the file name is empty (see quorvel-host --help)". The result's options
// stay at their defaults.
OptionsResult Refused(std::string message) {
  OptionsResult result;
  result.error = "quorvel-host: " + std::move(message) + " (see quorvel-host --help)";
  result.status = kExitInvalidSettings;
  return result;
}

}  // namespace

OptionsResult ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  // One flag per command, because CLI11 writes each option to its own variable while Options holds
  // a single command. They are declared outside the try block since they are read after the parser
  // is gone.
  bool quit = false, pause = false, resume = false, reload = false, status = false,
       dropHook = false, configure = false, stopForUpgrade = false, startAfterUpgrade = false;
  std::string startWithWindows;
  try {
    CLI::App app("quorvel-host", "quorvel-host");
    // --help and --version are ordinary flags here: the program shows their texts its own way
    // (console or message box).
    app.set_help_flag();
    // CLI11's built-in help flag has to be gone by now: it uses the same names, and registering
    // them twice throws.
    app.add_flag("-h,--help", options.help);
    app.add_flag("--version", options.version);
    CLI::Option* const config = app.add_option("--config", options.configPath)->type_name("FILE");
    app.add_flag("--quiet", options.quiet);
    app.add_flag("--silent", options.silent);
    CLI::Option* const uninstall = app.add_flag("--uninstall", options.uninstall);
    app.add_flag("--purge", options.purge)->needs(uninstall);
    // The check lets through exactly "on" or "off", which the conversion at the end relies on;
    // "ON" or "yes" fails in parse.
    CLI::Option* const startup = app.add_option("--start-with-windows", startWithWindows)
                                     ->type_name("on|off")
                                     ->check(CLI::IsMember({"on", "off"}));
    CLI::Option* const commands[] = {app.add_flag("--quit", quit),
                                     app.add_flag("--pause", pause),
                                     app.add_flag("--resume", resume),
                                     app.add_flag("--reload", reload),
                                     app.add_flag("--status", status),
                                     app.add_flag("--drop-hook", dropHook),
                                     app.add_flag("--configure", configure),
                                     app.add_flag("--stop-for-upgrade", stopForUpgrade),
                                     app.add_flag("--start-after-upgrade", startAfterUpgrade)};
    // Makes the commands mutually exclusive, so "--quit --pause" fails in parse. The identity test
    // is needed because CLI11 throws when an option is told to exclude itself. --uninstall and
    // --start-with-windows are not in the array, yet each rules out every command too.
    for (CLI::Option* one : commands) {
      for (CLI::Option* other : commands) {
        if (one != other) one->excludes(other);
      }
      uninstall->excludes(one);
      startup->excludes(one);
    }
    startup->excludes(uninstall);
    // CLI11 takes the arguments last first. "/?" is how Windows programs are asked for help.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    // Has to happen before parse, since no option is registered under the name "/?".
    for (std::string& argument : reversed) {
      if (argument == "/?") argument = "--help";
    }
    app.parse(reversed);
    // The count tells a --config given with an empty name from no --config at all; the path is
    // empty in both cases.
    if (config->count() > 0 && options.configPath.empty()) {
      return Refused("--config: the file name is empty");
    }
  } catch (const CLI::ParseError& error) {
    return Refused(error.what());
  } catch (const std::exception& error) {
    // Reached for failures other than parse errors, such as a name clash while the options are
    // registered; these also return exit status 2.
    return Refused(error.what());
  }
  // The exclusions above let at most one of these be true, so their order does not matter. With
  // none set, the command keeps its default.
  if (quit) options.command = Command::kQuit;
  if (pause) options.command = Command::kPause;
  if (resume) options.command = Command::kResume;
  if (reload) options.command = Command::kReload;
  if (status) options.command = Command::kStatus;
  if (dropHook) options.command = Command::kDropHook;
  if (configure) options.command = Command::kConfigure;
  if (stopForUpgrade) options.command = Command::kStopForUpgrade;
  if (startAfterUpgrade) options.command = Command::kStartAfterUpgrade;
  // Without the option the string is empty and the field keeps its default; "on" stores true and
  // "off" stores false.
  if (!startWithWindows.empty()) options.startWithWindows = startWithWindows == "on";
  OptionsResult result;
  result.options = options;
  return result;
}

// Builds the text in three fixed pieces around the two settings paths, which the caller passes in.
// They land right after "2. " and "3. ", so their order here has to match the order in which the
// host looks for the files.
std::string HelpText(const HelpFolders& folders) {
  std::string text =
      "Usage: quorvel-host [--config FILE] [--quiet | --silent]\n"
      "       quorvel-host --quit | --pause | --resume | --reload | --status\n"
      "       quorvel-host --configure [--config FILE]\n"
      "       quorvel-host --start-with-windows on|off [--config FILE]\n"
      "       quorvel-host --uninstall [--purge]\n"
      "\n"
      "Smooth scrolling for every window on the desktop: captures the mouse wheel and hands\n"
      "it to Quorvel.dll, which must sit beside the program. One instance runs per user\n"
      "session; it lives in the notification area (Pause / Resume, Open settings, Exit).\n"
      "\n"
      "Options:\n"
      "  --config FILE  read the settings from FILE (it must exist)\n"
      "  --quiet        never show a message box (reports still go to a console or to a\n"
      "                 redirected standard error)\n"
      "  --silent       never show a message box, and write nothing to a console or to\n"
      "                 standard output or error either: the exit status tells\n"
      "  --quit         end the running instance\n"
      "  --pause        let the running instance pass every wheel event through\n"
      "  --resume       let the running instance smooth again\n"
      "  --reload       make the running instance read its settings file again\n"
      "  --status       show the running instance's state: running or paused, the settings\n"
      "                 file in force (a refused one, where and why, and the values in\n"
      "                 force instead), hook installs, another program's hook that takes\n"
      "                 the wheel first, wheel events smoothed and passed through (by\n"
      "                 reason), and a rule that passes every window through\n"
      "  --configure    open the settings window (of the running instance; with none\n"
      "                 running, on the settings file it would use: Apply only writes it);\n"
      "                 a settings file with a mistake: says where, exit status 2\n"
      "  --start-with-windows on|off\n"
      "                 set start_with_windows in the settings file (creating it when\n"
      "                 there is none) and the entry that starts the host at sign-in\n"
      "  --uninstall    stop the running instance and remove the entry that starts it with\n"
      "                 Windows; says what it removed\n"
      "  --purge        with --uninstall: also remove the settings folder in %APPDATA%\n"
      "                 (never a file named with --config)\n"
      "  -h, --help, /? show this text\n"
      "  --version      show the version\n"
      "\n"
      "For the installer:\n"
      "  --stop-for-upgrade   stop the running instance, noting how it was started (exit\n"
      "                 status 1: none runs; 3: it did not stop)\n"
      "  --start-after-upgrade  start the instance that --stop-for-upgrade stopped, as it\n"
      "                 was started (exit status 1: none was stopped)\n"
      "\n"
      "Diagnostics:\n"
      "  --drop-hook    remove the running instance's wheel hook without telling the rest\n"
      "                 of it, as Windows does to a hook that answered too slowly; the host\n"
      "                 notices at the next wheel use and installs the hook again\n"
      "\n"
      "Settings file (TOML; the first that exists is read, and watched while the host runs):\n"
      "  1. the FILE of --config\n"
      "  2. ";
  text += folders.appDataFile;
  text +=
      "\n"
      "  3. ";
  text += folders.programFile;
  text +=
      "\n"
      "  None: the defaults, and the host watches for the first of these to appear.\n"
      "  quorvel-host.example.toml beside the program lists every key with its default.\n"
      "\n"
      "Exit status:\n"
      "  0  ended cleanly, or the command was handed to the running instance\n"
      "  1  could not run: Quorvel.dll or the wheel hook missing, or no instance to command\n"
      "     (--status: none runs)\n"
      "  2  invalid command line or settings file\n"
      "  3  another instance already runs (--status: it runs but did not answer within\n"
      "     2 seconds)\n";
  return text;
}

std::string VersionText() {
  return "quorvel-host " QUORVEL_HOST_VERSION "\n";
}

}  // namespace quorvel::host
