// quorvel-host's program: the command line, the single instance, the settings and their watch,
// the engine, the hook thread, the hidden window, the notification-area icon and the clean end.
// The thread that calls RunHost is the one controlling thread: every start, stop and release of
// the engine happens on it.
#pragma once

#include <string>
#include <vector>

namespace quorvel::host {

// The arguments after the program name, as Windows splits the command line.
std::vector<std::wstring> CommandLineArguments();

// Runs the host (or hands a command to the running one); the exit status of host_protocol.h.
int RunHost(const std::vector<std::wstring>& arguments);

}  // namespace quorvel::host
