#!/usr/bin/env bash
# build.sh <build type> [targets...]: configures and builds build/<type>.
# Build types: Release, Sanitize (address and undefined-behaviour checks),
# Tsan (data-race checks). Without targets everything is built. Targets are
# given by name (build.sh Release ryx_pick ryx_tally); "--target" before
# them is taken too, once before several (--target a b c) or before each
# (--target a --target b). Other words beginning with "-" go to
# "cmake --build" as they are (e.g. --verbose).
set -euo pipefail
cd "$(dirname "$0")/.."
type=${1:-Release}
shift || true
targets=()
options=()
for word in "$@"; do
  case $word in
    --target | -t) ;;
    -*) options+=("$word") ;;
    *) targets+=("$word") ;;
  esac
done
if ((${#targets[@]} > 0)); then options+=(--target "${targets[@]}"); fi
dir=build/$(echo "$type" | tr '[:upper:]' '[:lower:]')
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
cmake --build "$dir" ${options[@]+"${options[@]}"} -- -j"$(nproc)"
