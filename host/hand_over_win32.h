// A second start's side of the commands it hands to the running instance (host_protocol.h): it
// finds the running instance's hidden window and sends it the command, and for --status
// receives the answer in a message-only window of its own.
#pragma once

#include "host/host_protocol.h"
#include "host/options.h"
#include "host/report_win32.h"

#include <windows.h>

namespace quorvel::host {

// How long a second start waits for the running instance to act on its command.
inline constexpr UINT kCommandPatienceMs = 10000;
// How long --status waits for the running instance's window and for its answer.
inline constexpr UINT kStatusPatienceMs = 2000;

// Sends `command` to the running instance's `window` and waits at most `patienceMs` for it to
// be acted on (a hung window is given up at once). False when it was not taken.
bool SendHostCommand(HWND window, HostCommand command, WPARAM wParam, UINT patienceMs);

// Hands the command line's command to the running instance and reports the outcome; the exit
// status of host_protocol.h.
int HandOver(Reporter& reporter, Command command);

}  // namespace quorvel::host
