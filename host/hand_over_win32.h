// A second start's side of the commands it hands to the running instance (host_protocol.h): it
// finds the running instance's hidden window and sends it the command, and for --status (and
// the installer's --stop-for-upgrade) receives the answer in a message-only window of its own.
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
// status of host_protocol.h. --stop-for-upgrade (for the installer) notes how the running
// instance was started (the registry value kRestartAfterUpgradeValue), then stops it: 1 when none
// runs, 3 when it did not end.
int HandOver(Reporter& reporter, Command command);

// --start-after-upgrade (for the installer): starts the command line --stop-for-upgrade noted,
// detached from this process's console and standard handles, and removes the note. 1 when there
// is none, or when it cannot be started (the note then stays for the next try).
int StartAfterUpgrade(Reporter& reporter);

}  // namespace quorvel::host
