#!/usr/bin/env bash
# check-layers.sh [ROOT]: checks that the engine's layers include downwards only. From lowest to
# highest: platform, intake, motion, output, engine. A source file of one of these folders may
# include its own layer and the layers below it, and the public header (include/quorvel/quorvel.h,
# below every layer); never a higher layer, nor tools/, host/, tests/ or bench/, which sit on
# top. Each offending include is printed as FILE:LINE: "INCLUDE" (its layer) ...; the exit status
# is 1 when there is one, 0 otherwise. ROOT is the source tree (default: this script's).
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)

layers=(platform intake motion output engine)
declare -A rank=()
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
# Folders above every layer.
for top in tools host tests bench; do rank[$top]=${#layers[@]}; done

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
for layer in "${layers[@]}"; do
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
      if ((rank[$folder] > rank[$layer])); then
        if ((rank[$folder] >= ${#layers[@]})); then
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
    "platform < intake < motion < output < engine (docs/design.md, Layers)" >&2
  exit 1
fi
echo "check-layers: every include of ${layers[*]} goes downwards"
