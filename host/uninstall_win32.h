// --uninstall [--purge]: what quorvel-host leaves on a machine, removed; the installer's
// uninstaller runs it before it deletes the files.
#pragma once

#include "host/options.h"
#include "host/report_win32.h"

namespace quorvel::host {

// A running host stopped, the startup entry removed, and with `options.purge` the settings
// folder in the application-data folder (all but a --config file in it); each said. Nothing left
// to remove is no failure. The exit status of host_protocol.h.
int RunUninstall(Reporter& reporter, const Options& options);

}  // namespace quorvel::host
