# Sourced by the benchmark scripts: timed COMMAND... runs the command and,
# where /usr/bin/time exists, prints its wall-clock time and peak resident
# memory after the command's own output; a failing command's report goes to
# standard error and ends the script.
timed() {
  if [ -x /usr/bin/time ]; then
    local log
    log=$(mktemp)
    /usr/bin/time -v "$@" 2>"$log" || { cat "$log" >&2; rm -f "$log"; exit 1; }
    grep -E "Elapsed \(wall clock\)|Maximum resident set size" "$log" | sed 's/^\t*/  /'
    rm -f "$log"
  else
    "$@"
  fi
}

# require_time: ends the script when /usr/bin/time, which measure needs for
# the peak memory, is missing.
require_time() {
  if [ ! -x /usr/bin/time ]; then
    echo "/usr/bin/time is missing: install the time package to measure peak memory" >&2
    exit 1
  fi
}

# build_release TARGET...: builds the targets in build/release and leaves
# the folder of the programs in $bin.
build_release() {
  local targets=()
  local target
  for target in "$@"; do targets+=(--target "$target"); done
  bash scripts/build.sh Release "${targets[@]}" >/dev/null
  bin=$PWD/build/release/bin
}

# work_folder NAME [FOLDER]: leaves the folder for the data in $work: the
# given one (made when missing), or else a new temporary folder, named
# after NAME, that is removed when the script ends.
work_folder() {
  if [ -n "${2:-}" ]; then
    mkdir -p "$2"
    work=$(cd "$2" && pwd)
  else
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
  fi
}

# measure LABEL COMMAND... runs the command with its output in $work/out.txt
# (shown, with the label, if it fails, which ends the script) and prints its
# wall, user and system time and peak memory; leaves the wall, user and
# system seconds in $wall, $user and $sys and the peak memory (KiB) in
# $peak. Needs /usr/bin/time and $work.
measure() {
  local label=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>&1 || {
    cat "$work/out.txt" >&2
    echo "$label failed" >&2
    exit 1
  }
  read -r wall user sys peak <"$work/time.txt"
  awk -v l="$label" -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" \
    'BEGIN { printf "%-26s %8.2f s wall %8.2f s user %6.2f s sys  peak memory %7.1f MiB\n", l, w, u, s, p / 1024 }'
}

# The median of its arguments.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# compared_builds PREFIX: reads the older build to compare with from
# ${PREFIX}_BEFORE (none when unset) into $before and the number of runs of
# every row from ${PREFIX}_RUNS (1 when unset) into $runs; ends the script
# when either is not usable.
compared_builds() {
  local before_name=${1}_BEFORE runs_name=${1}_RUNS
  before=${!before_name:-}
  runs=${!runs_name:-1}
  if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
    echo "$runs_name=$runs is not a positive whole number" >&2
    exit 1
  fi
  if [ -n "$before" ] && [ ! -x "$before" ]; then
    echo "$before_name=$before is not an executable" >&2
    exit 1
  fi
}

# alternate LABEL PROGRAM ARGS...: measures PROGRAM ARGS $runs times, each
# time after the same command with the older build $before in PROGRAM's
# place when $before is set, so that both builds meet the same load. In
# ARGS the text @build@ becomes ".before" for the older build and nothing
# for PROGRAM, so that each build writes its own files. Prints the figures
# of every run, their medians when there are several runs, and, with an
# older build, this build's median wall time against the older one's.
# Leaves this build's medians in $wall, $user, $sys and $peak and the older
# build's median wall time and peak memory in $before_wall and $before_peak.
alternate() {
  local label=$1 program=$2
  shift 2
  local run new_walls=() new_users=() new_syss=() new_peaks=() old_walls=() old_peaks=()
  for ((run = 0; run < runs; run++)); do
    if [ -n "$before" ]; then
      measure "  before" "$before" "${@//@build@/.before}"
      old_walls+=("$wall")
      old_peaks+=("$peak")
    fi
    measure "$label" "$program" "${@//@build@/}"
    new_walls+=("$wall")
    new_users+=("$user")
    new_syss+=("$sys")
    new_peaks+=("$peak")
  done
  wall=$(median "${new_walls[@]}")
  user=$(median "${new_users[@]}")
  sys=$(median "${new_syss[@]}")
  peak=$(median "${new_peaks[@]}")
  if ((runs > 1)); then
    awk -v n="$runs" -v w="$wall" -v u="$user" -v s="$sys" -v p="$peak" \
      'BEGIN { printf "%26s median of %d runs: %.2f s wall %.2f s user %.2f s sys  peak memory %.1f MiB\n", "", n, w, u, s, p / 1024 }'
  fi
  if [ -n "$before" ]; then
    before_wall=$(median "${old_walls[@]}")
    before_peak=$(median "${old_peaks[@]}")
    awk -v a="$before_wall" -v b="$wall" \
      'BEGIN { printf "%26s wall %.2f x of before (speed-up %.2f)\n", "", b / a, a / b }'
  fi
}

# same_records A B: succeeds when two nyr files hold the same records. The
# records end where the fields block starts (the offset at byte 8); the
# fields block differs by the command line.
same_records() {
  local end_a end_b
  end_a=$(od -An -t u8 -j 8 -N 8 "$1" | tr -d ' ')
  end_b=$(od -An -t u8 -j 8 -N 8 "$2" | tr -d ' ')
  [ "$end_a" = "$end_b" ] && cmp -s -n "$end_a" "$1" "$2"
}
