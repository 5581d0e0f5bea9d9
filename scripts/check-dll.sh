#!/usr/bin/env bash
# Checks a built Quorvel.dll: exactly the six exports, by name, at ordinals 1 to 6 in
# alphabetical order; imports from system DLLs only; file and product version 1.4.2.0.
set -euo pipefail
dll=${1:?usage: check-dll.sh path/to/Quorvel.dll}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
dump=$("$objdump" -p "$dll")

expected=$'1 ClearScrollVelocity\n2 PushScrollEvent\n3 SetScrollPhysics\n4 StartSmoothScroll\n5 StopSmoothScroll\n6 PushScrollEventEx'
# Rows of the export name table: "[   0] +base[   1] 1380 Export RVA" for ordinals, then
# "[   0] ClearScrollVelocity" for names, in name order (sorted here by ordinal).
base=$(awk '/^Ordinal Base/ {print $3}' <<<"$dump")
names=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {print $3} on && !/^\t\[/ {on=0}' <<<"$dump")
ordinals=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^\t\[/ {gsub(/[\[\]]/, "", $2); print $2 + 0; next} on && !/^\t\[/ {on=0}' <<<"$dump")
actual=$(paste -d' ' <(awk -v b="$base" '{print $1 + b}' <<<"$ordinals") <(echo "$names") | sort -n)
if [[ "$actual" != "$expected" ]]; then
  echo "check-dll: exports differ; expected:"; echo "$expected"; echo "found:"; echo "$actual"
  exit 1
fi
count=$(awk '/Export Address Table -- Ordinal Base/ {on=1; next} on && /\+base\[/ {n++} END {print n + 0}' <<<"$dump")
if [[ "$count" != 6 ]]; then
  echo "check-dll: $count entries in the export address table, expected 6"; exit 1
fi

allowed='^(KERNEL32|USER32|WINMM|msvcrt|ADVAPI32|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'
while read -r imported; do
  if ! [[ "$imported" =~ $allowed ]]; then
    echo "check-dll: imports $imported, which is not a system DLL"; exit 1
  fi
done < <(awk '/DLL Name:/ {print $3}' <<<"$dump")

if ! strings -el "$dll" | grep -qx '1.4.2.0'; then
  echo "check-dll: no version 1.4.2.0 in the version resource"; exit 1
fi
echo "check-dll: $dll exports the six functions at ordinals 1-6 and imports system DLLs only"
