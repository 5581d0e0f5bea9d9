// The two versions of the settings that the killed writer (settings_writer_child.cpp) saves in
// turn, and that the test killing it tells apart: long enough that a kill often lands inside a
// save.
#pragma once

#include "settings/settings.h"

#include <string>

namespace quorvel::host {

inline Settings WriterVersion(int version) {
  Settings settings;
  settings.smoothingMs = 100 + version;
  for (int i = 0; i < 1500; ++i) {
    settings.excludedPrograms.push_back("program-" + std::to_string(version) + "-" +
                                        std::to_string(i) + ".exe");
  }
  return settings;
}

}  // namespace quorvel::host
