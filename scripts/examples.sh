#!/usr/bin/env bash
# examples.sh [FOLDER]: installs what is missing, builds the programs
# (release build, in build/release/bin) and writes into FOLDER (default
# examples/, in the project folder) every input file that the README's
# examples read (scripts/example_files.sh), so that they run as written
# there once build/release/bin is on PATH.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
programs=(ryx_readalign ryx_refmap ryx_merge ryx_pick ryx_tally ryx_runstat ryx_denovo read_simulator)
echo "== building ${programs[*]}"
bash scripts/build.sh Release --target "${programs[@]}" >/dev/null
folder=${1:-examples}
echo "== writing the examples' input files into $folder"
bash scripts/example_files.sh "$PWD/build/release/bin" "$folder"
echo "== done; to run the examples:"
echo "export PATH=\"$PWD/build/release/bin:\$PATH\""
echo "cd $folder"
