#!/usr/bin/env bash
# Refreshes the coverage corpora (fuzz/coverage/TARGET/): the smallest set of inputs, from the
# kept corpora and the inputs that fuzz/run.sh found (build/libfuzzer/work/TARGET), that reaches
# every feature any of them reaches. The tests replay these folders and the fuzz targets start
# from them, so a short run begins where the long ones ended.
#
#   fuzz/merge.sh [TARGET...]      (every target when none is named; the targets must be built,
#                                   e.g. by fuzz/run.sh TARGET 1)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${KELM_FUZZ_BUILD:-build/libfuzzer}
build=$(cd "$build" && pwd)
export TMPDIR=$build/tmp
mkdir -p "$TMPDIR"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(listio command_file data_file whole_run)
for t in "${targets[@]}"; do
  out=fuzz/coverage/$t
  fresh=$(mktemp -d)
  inputs=()
  for dir in "$out" fuzz/corpus/$t fuzz/regression/$t; do
    [ -d "$dir" ] && inputs+=("$PWD/$dir")
  done
  # The build folder's path is absolute already.
  [ -d "$build/work/$t" ] && inputs+=("$build/work/$t")
  "$build/fuzz/kelm_fuzz_$t" -merge=1 -timeout=10 -rss_limit_mb=2048 "$fresh" "${inputs[@]}" \
    > "$build/$t.merge.log" 2>&1
  # libFuzzer names each input by the SHA-1 of its bytes: an input that is already a seed or a
  # regression input is not kept twice.
  for dir in fuzz/corpus/$t fuzz/regression/$t; do
    [ -d "$dir" ] || continue
    find "$dir" -type f -exec sha1sum {} + | cut -c1-40 | while read -r sum; do
      rm -f "$fresh/$sum"
    done
  done
  rm -rf "$out"
  mkdir -p "$out"
  mv "$fresh"/* "$out"/ 2>/dev/null || true
  rmdir "$fresh"
  echo "$t: $(ls "$out" | wc -l) inputs, $(du -sk "$out" | cut -f1) KiB"
done
