#!/usr/bin/env bash
# Installs the Debian packages that building and running (and, with --test,
# testing; with --demo, the demo) need, when they are missing. Runs apt-get as
# root; does nothing when all are present.
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libcurl4-openssl-dev libssl-dev libicu-dev
  nlohmann-json3-dev libhowardhinnant-date-dev libspdlog-dev
)
run_packages=(
  fonts-noto-color-emoji   # the emoji of the top bar and the theme button
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 openssl
  libx11-dev   # the start-up test finds the program's window on the X server
  nodejs npm
  clang-16 libclang-rt-16-dev   # fuzz targets (fuzz/build.sh); clang 14 cannot compile std::expected
  zsh
)
demo_packages=(
  nodejs npm   # the local Cosmos DB test server and the sample data
)

wanted=("${build_packages[@]}" "${run_packages[@]}")
case "${1:-}" in
  --test) wanted+=("${test_packages[@]}") ;;
  --demo) wanted+=("${demo_packages[@]}") ;;
esac

missing=()
for p in "${wanted[@]}"; do
  # npm may come with the machine's own Node.js rather than as a Debian package.
  if [[ "$p" == npm ]] && command -v npm >/dev/null; then continue; fi
  if [[ "$p" == nodejs ]] && command -v node >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if (( ${#missing[@]} )); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
