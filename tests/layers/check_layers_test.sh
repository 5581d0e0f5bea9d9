#!/usr/bin/env bash
# check_layers_test.sh CHECK SCRATCH: runs scripts/check-layers.sh (CHECK) over small trees made
# in SCRATCH (emptied first, removed at the end), one per case, and checks its verdict and the
# file, line and include it names.
set -euo pipefail
check=${1:?usage: check_layers_test.sh CHECK SCRATCH}
scratch=${2:?usage: check_layers_test.sh CHECK SCRATCH}
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

# The headers the cases include, one per folder that matters.
headers=(platform/desktop.h intake/wheel_event.h motion/ticks.h output/deliver.h
  engine/engine_state.h include/quorvel/quorvel.h settings/settings.h session/session.h
  tools/sim/plot.h host/hook_win32.h lab/settings_text.h tests/engine_fixture.h
  bench/bench_support.h)

# Each case: the file, the line of text under test, and "ok" or the report line the check must
# print for it. The line under test is the file's second, after an include that is always allowed.
cases=(
  engine/frame_loop.cpp '#include "platform/desktop.h"' ok
  output/deliver.cpp '#include "motion/ticks.h"' ok
  motion/step.cpp '#include "ticks.h"' ok
  platform/desktop_sim.cpp '#include "quorvel/quorvel.h"' ok
  intake/event_ring.cpp '#include <quorvel/quorvel.h>' ok
  engine/exports.cpp '#include <vector>' ok
  engine/exports.cpp '#include "generated/version.h"' ok
  motion/ingest.cpp '// #include "engine/engine_state.h"' ok
  tools/sim/main.cpp '#include "engine/engine_state.h"' ok
  host/app.cpp '#include "output/deliver.h"' ok
  tests/step_test.cpp '#include "engine/engine_state.h"' ok
  settings/settings.cpp '#include "motion/ticks.h"' ok
  session/report.cpp '#include "settings/settings.h"' ok
  session/driver.cpp '#include "engine/engine_state.h"' ok
  host/preview.cpp '#include "session/session.h"' ok
  lab/lab_api.cpp '#include "settings/settings.h"' ok
  lab/lab_api.cpp '#include "session/session.h"' ok
  tools/sim/main.cpp '#include "tools/sim/plot.h"' ok
  lab/settings_text.cpp '#include "settings_text.h"' ok
  tests/host/settings_test.cpp '#include "host/hook_win32.h"' ok
  tests/lab_test.cpp '#include "lab/settings_text.h"' ok
  bench/host_hook/bench.cpp '#include "host/hook_win32.h"' ok

  motion/ingest.cpp '#include "engine/engine_state.h"'
  'motion/ingest.cpp:2: "engine/engine_state.h" (engine is above motion)'
  motion/step.cpp '#include "output/deliver.h"'
  'motion/step.cpp:2: "output/deliver.h" (output is above motion)'
  platform/desktop_sim.cpp '#include "intake/wheel_event.h"'
  'platform/desktop_sim.cpp:2: "intake/wheel_event.h" (intake is above platform)'
  motion/slots.h '#include "../engine/engine_state.h"'
  'motion/slots.h:2: "../engine/engine_state.h" (engine is above motion)'
  engine/win32/detail.cpp '#include "../../tests/engine_fixture.h"'
  'engine/win32/detail.cpp:2: "../../tests/engine_fixture.h" (tests/ stands above every layer)'
  intake/event_ring.h '  #  include <engine/engine_state.h>'
  'intake/event_ring.h:2: "engine/engine_state.h" (engine is above intake)'
  engine/exports.cpp '#include "tools/sim/plot.h"'
  'engine/exports.cpp:2: "tools/sim/plot.h" (tools/ stands above every layer)'
  output/deliver.cpp '#include "host/hook_win32.h"'
  'output/deliver.cpp:2: "host/hook_win32.h" (host/ stands above every layer)'
  motion/step.cpp '#include "lab/settings_text.h"'
  'motion/step.cpp:2: "lab/settings_text.h" (lab/ stands above every layer)'
  engine/frame_loop.cpp '#include "settings/settings.h"'
  'engine/frame_loop.cpp:2: "settings/settings.h" (settings is above engine)'
  settings/settings.cpp '#include "session/session.h"'
  'settings/settings.cpp:2: "session/session.h" (session is above settings)'
  settings/physics_names.h '#include "host/hook_win32.h"'
  'settings/physics_names.h:2: "host/hook_win32.h" (host/ stands above every layer)'
  session/session.cpp '#include "tools/sim/plot.h"'
  'session/session.cpp:2: "tools/sim/plot.h" (tools/ stands above every layer)'
  session/report.h '#include "../lab/settings_text.h"'
  'session/report.h:2: "../lab/settings_text.h" (lab/ stands above every layer)'
  tools/sim/main.cpp '#include "host/hook_win32.h"'
  'tools/sim/main.cpp:2: "host/hook_win32.h" (host/ is a program beside tools/)'
  host/preview.cpp '#include "lab/settings_text.h"'
  'host/preview.cpp:2: "lab/settings_text.h" (lab/ is a program beside host/)'
  lab/lab_api.cpp '#include "tools/sim/plot.h"'
  'lab/lab_api.cpp:2: "tools/sim/plot.h" (tools/ is a program beside lab/)'
  lab/lab_api.cpp '#include "../host/hook_win32.h"'
  'lab/lab_api.cpp:2: "../host/hook_win32.h" (host/ is a program beside lab/)'
  host/app_win32.cpp '#include "tests/engine_fixture.h"'
  'host/app_win32.cpp:2: "tests/engine_fixture.h" (tests/ stands above the programs)'
  tools/sim/main.cpp '#include "bench/bench_support.h"'
  'tools/sim/main.cpp:2: "bench/bench_support.h" (bench/ stands above the programs)'
  engine/frame_loop.h '#include "tests/engine_fixture.h"'
  'engine/frame_loop.h:2: "tests/engine_fixture.h" (tests/ stands above every layer)'
  platform/desktop.h '#include "bench/bench_support.h"'
  'platform/desktop.h:2: "bench/bench_support.h" (bench/ stands above every layer)'
)

failed=0
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  file=${cases[i]}
  text=${cases[i + 1]}
  expected=${cases[i + 2]}
  tree=$scratch/$((i / 3))
  for header in "${headers[@]}"; do
    mkdir -p "$(dirname "$tree/$header")"
    : >"$tree/$header"
  done
  mkdir -p "$(dirname "$tree/$file")"
  printf '#include <cstdint>\n%s\n' "$text" >"$tree/$file"

  status=0
  output=$(bash "$check" "$tree" 2>&1) || status=$?
  if [[ $expected == ok ]]; then
    if ((status != 0)); then
      echo "FAIL: $file with '$text' is allowed, but the check refused it (status $status):"
      echo "$output"
      failed=$((failed + 1))
    fi
  elif ((status != 1)) || ! grep -qxF -- "$expected" <<<"$output"; then
    echo "FAIL: $file with '$text' must be refused with"
    echo "  $expected"
    echo "but the check gave status $status and printed:"
    echo "$output"
    failed=$((failed + 1))
  fi
done

# Several offences in one tree are all named, each with its own line.
tree=$scratch/all
for header in "${headers[@]}"; do
  mkdir -p "$(dirname "$tree/$header")"
  : >"$tree/$header"
done
printf '#include "engine/engine_state.h"\n\n#include "output/deliver.h"\n' >"$tree/motion/step.cpp"
status=0
output=$(bash "$check" "$tree" 2>&1) || status=$?
for expected in 'motion/step.cpp:1: "engine/engine_state.h" (engine is above motion)' \
  'motion/step.cpp:3: "output/deliver.h" (output is above motion)'; do
  if ((status != 1)) || ! grep -qxF -- "$expected" <<<"$output"; then
    echo "FAIL: two offences in motion/step.cpp: missing '$expected' (status $status):"
    echo "$output"
    failed=$((failed + 1))
  fi
done

if ((failed > 0)); then
  echo "$failed case(s) of the layer check failed"
  exit 1
fi
echo "the layer check decided every case as expected"
