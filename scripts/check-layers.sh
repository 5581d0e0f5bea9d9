#!/usr/bin/env bash
# check-layers.sh [ROOT]: checks that every include of the tree runs downwards or sideways within
# its own folder, never up. From lowest to highest:
#   the engine's layers    platform, intake, motion, output, engine
#   the shared rooms       settings, session
#   the programs           host, tools, lab: side by side, none includes another
#   on top                 tests, bench
# A source file of a layer or a room may include its own folder and those below it; a program's
# may include any layer or room, never another program. The public header (include/quorvel/,
# below everything) is open to all; tests/ and bench/ may include anything and nothing includes
# them. Each offending include is printed as FILE:LINE: "INCLUDE" (why) ...; the exit status is 1
# when there is one, 0 otherwise. ROOT is the source tree (default: this script's).
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)

layers=(platform intake motion output engine settings session)
programs=(host tools lab)
tops=(tests bench)
declare -A rank=()
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
for program in "${programs[@]}"; do rank[$program]=${#layers[@]}; done
for top in "${tops[@]}"; do rank[$top]=$((${#layers[@]} + 1)); done

# The folder that an include names, as a path from the root, or nothing when it names no file
# of the tree (a system or generated header). A quoted include is looked up beside the including
# file first; both forms then from the root and from include/.
resolve() {
  local file=$1 form=$2 name=$3 candidate
  local -a bases=("$root" "$root/include")
  if [[ $form == '"' ]]; then bases=("$(dirname "$root/$file")" "${bases[@]}"); fi
  for base in "${bases[@]}"; do
    candidate=$(realpath -m "$base/$name")
    if [[ -f $candidate && $candidate == "$root"/* ]]; then
      echo "${candidate#"$root"/}"
      return
    fi
  done
}

include_line='^[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]+)[">]'
failures=0
for layer in "${layers[@]}" "${programs[@]}"; do
  [[ -d $root/$layer ]] || continue
  while IFS= read -r -d '' path; do
    file=${path#"$root"/}
    line=0
    while IFS= read -r text || [[ -n $text ]]; do
      line=$((line + 1))
      [[ $text =~ $include_line ]] || continue
      form=${BASH_REMATCH[1]}
      name=${BASH_REMATCH[2]}
      target=$(resolve "$file" "$form" "$name")
      [[ -n $target ]] || continue
      folder=${target%%/*}
      [[ -n ${rank[$folder]+set} ]] || continue  # include/: the public header
      if ((rank[$folder] > rank[$layer])) ||
        { ((rank[$folder] == ${#layers[@]})) && [[ $folder != "$layer" ]]; }; then
        if ((rank[$layer] == ${#layers[@]})); then
          if ((rank[$folder] == rank[$layer])); then
            what="$folder/ is a program beside $layer/"
          else
            what="$folder/ stands above the programs"
          fi
        elif ((rank[$folder] >= ${#layers[@]})); then
          what="$folder/ stands above every layer"
        else
          what="$folder is above $layer"
        fi
        echo "$file:$line: \"$name\" ($what)"
        failures=$((failures + 1))
      fi
    done <"$path"
  done < <(find "$root/$layer" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \
    -o -name '*.hpp' -o -name '*.inl' \) -print0 | sort -z)
done

if ((failures > 0)); then
  echo "check-layers: $failures include(s) against the layer order" \
    "platform < intake < motion < output < engine < settings < session" \
    "< the programs host, tools, lab (side by side) < tests, bench (docs/design.md, Layers)" >&2
  exit 1
fi
echo "check-layers: every include of ${layers[*]} ${programs[*]} goes downwards"
