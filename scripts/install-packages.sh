# Sourced by the other scripts: install_packages PACKAGE... installs those of the Debian
# packages that are missing (as root, or through sudo), quietly.
install_packages() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} == 0)) && return 0
  echo "== installing ${missing[*]}" >&2
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >&2
}

# What quorvel-sim needs to build (toml++ reads quorvel-host's settings for --settings; fast_float
# the script's decimal numbers).
QUORVEL_SIM_PACKAGES=(cmake make g++ pkg-config libcli11-dev nlohmann-json3-dev libplplot-dev
  plplot-driver-cairo libtomlplusplus-dev libfast-float-dev)
