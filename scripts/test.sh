#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the release
# build, the address/undefined-behaviour sanitizer build and the thread
# sanitizer build of the threaded code.
#
# Each variant's tests run with TMPDIR set to a fresh folder of their own,
# made in the caller's TMPDIR (or /tmp), so that they never depend on what
# the caller's TMPDIR holds or on whether it is set. The folder must be
# empty once the tests are done: whatever a test or a program it started
# left there is listed, and the run fails. The folder is removed either way.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

base=${TMPDIR:-/tmp}
run_dir=

remove_run_dir() {
  if [[ -n $run_dir && -d $run_dir ]]; then
    # A test may leave a folder without rights on it; the owner takes them
    # back first.
    chmod -R u+rwx "$run_dir" 2>/dev/null || true
    rm -rf "$run_dir"
  fi
  run_dir=
}
trap remove_run_dir EXIT

# run_tests <variant> <ctest arguments...>: runs ctest in a fresh TMPDIR and
# fails if the tests failed or left anything in it.
run_tests() {
  local variant=$1 status=0
  shift
  if ! run_dir=$(mktemp -d "$base/ryx_tests_$variant.XXXXXX"); then
    echo "Cannot make a temporary folder for the $variant tests in $base" >&2
    exit 1
  fi
  TMPDIR=$run_dir ctest "$@" || status=$?
  local left=()
  mapfile -t left < <(find "$run_dir" -mindepth 1 2>/dev/null | sort)
  if ((${#left[@]} > 0)); then
    echo "The $variant tests left ${#left[@]} files and folders in their temporary folder $run_dir:" >&2
    printf '  %s\n' "${left[@]:0:50}" >&2
    if ((${#left[@]} > 50)); then echo "  ... and $((${#left[@]} - 50)) more" >&2; fi
    status=1
  fi
  remove_run_dir
  if ((status != 0)); then exit "$status"; fi
}

for type in Release Sanitize; do
  echo "== $type build"
  bash scripts/build.sh "$type"
  dir=build/$(echo "$type" | tr '[:upper:]' '[:lower:]')
  echo "== $type tests"
  run_tests "${type,,}" --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600
done

# Data-race checks: only the test programs that hold threaded code are built,
# and only their threaded cases run (selected by name).
tsan_targets=(common_tests seqio_tests fm_runtime_tests fm_index_tests fm_mapper_tests denovo_reads_tests denovo_app_tests tools_tests refmap_tests refmap_align_tests)
tsan_tests='Thread|^Progress\.|^Activity\.|^SeedSource'
echo "== Tsan build"
bash scripts/build.sh Tsan --target "${tsan_targets[@]}"
echo "== Tsan tests"
run_tests tsan --test-dir build/tsan --output-on-failure -j"$jobs" --timeout 600 -R "$tsan_tests"
