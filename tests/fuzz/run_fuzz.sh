#!/usr/bin/env bash
# One fuzz target for $QV_FUZZ_SECONDS (60) on a temp copy of its corpus, with its dictionary
# and regressions. A finding fails the test and prints the input as a file name and as base64.
# usage: run_fuzz.sh <program> <name> <max_len> <tests/fuzz folder>
set -euo pipefail
prog=$1 name=$2 max_len=$3 src=$4
seconds=${QV_FUZZ_SECONDS:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/qv_fuzz_${name}_XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
cp -r "$src/corpus/$name/." "$work/corpus/"
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len"
      -artifact_prefix="$work/artifacts/" -print_final_stats=1)
[[ -f "$src/dict/$name.dict" ]] && args+=(-dict="$src/dict/$name.dict")
dirs=("$work/corpus")
[[ -d "$src/regressions/$name" ]] && dirs+=("$src/regressions/$name")
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1 abort_on_error=0 detect_odr_violation=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1 halt_on_error=1}"
set +e
"$prog" "${args[@]}" "${dirs[@]}"
rc=$?
set -e
found=0
for f in "$work"/artifacts/*; do
  [[ -f "$f" ]] || continue
  found=1
  echo "fuzz finding in $name: $(basename "$f") ($(stat -c %s "$f") bytes)"
  echo "base64: $(base64 -w0 "$f")"
done
if [[ $rc -ne 0 || $found -ne 0 ]]; then
  echo "fuzz target $name failed (exit $rc); keep the input under tests/fuzz/regressions/$name/ once mended"
  exit 1
fi
