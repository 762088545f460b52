#!/usr/bin/env bash
# Builds the libFuzzer targets (clang with AddressSanitizer and UndefinedBehaviorSanitizer, in
# build/libfuzzer) and fuzzes one target, or every target in turn, for SECONDS seconds each.
#
#   fuzz/run.sh TARGET SECONDS      TARGET: listio, command_file, data_file, whole_run or all
#
# The seeds (fuzz/corpus/TARGET), the coverage corpus (fuzz/coverage/TARGET, see fuzz/merge.sh)
# and the regression inputs (fuzz/regression/TARGET) are read; new inputs go to
# build/libfuzzer/work/TARGET (not kept). A crash, a hang (an input running
# longer than KELM_FUZZ_TIMEOUT seconds, 10 by default), a sanitizer report or a broken
# property is written to build/libfuzzer/findings/TARGET/ and ends the script with a non-zero
# status; fix it in the program and keep the input in fuzz/regression/TARGET/ (the tests
# replay that folder).
#
# Environment: KELM_JOBS (build jobs, default 2), KELM_FUZZ_LANES (targets fuzzed at a time,
# default 1), KELM_FUZZ_BUILD (build folder), KELM_FUZZ_NO_BUILD=1 (use the targets as built),
# KELM_FUZZ_ARGS (more libFuzzer options).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ]; then
  echo "usage: fuzz/run.sh TARGET SECONDS   (TARGET: listio command_file data_file whole_run all)" >&2
  exit 2
fi
target=$1
seconds=$2
all_targets=(listio command_file data_file whole_run)
if [ "$target" = all ]; then
  targets=("${all_targets[@]}")
else
  case " ${all_targets[*]} " in
    *" $target "*) targets=("$target") ;;
    *) echo "fuzz/run.sh: no target $target" >&2; exit 2 ;;
  esac
fi

build=${KELM_FUZZ_BUILD:-build/libfuzzer}
jobs=${KELM_JOBS:-2}
if [ "${KELM_FUZZ_NO_BUILD:-0}" != 1 ]; then
  if ! command -v clang++ > /dev/null; then
    echo "fuzz/run.sh: clang++ is needed (with its libFuzzer runtime)" >&2
    exit 2
  fi
  mkdir -p "$(dirname "$build")"
  # -O1 with line tables: quick to build, fast enough to fuzz, and reports name source lines.
  CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DKELM_FUZZ=ON \
    -DKELM_BUILD_TESTS=OFF > "$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; exit 2; }
  names=()
  for t in "${targets[@]}"; do names+=("kelm_fuzz_$t"); done
  cmake --build "$build" -j "$jobs" --target "${names[@]}"
fi

# Absolute paths: a run changes the working directory while an input runs. The entries' work
# folders go below the build folder too.
build=$(cd "$build" && pwd)
export TMPDIR=$build/tmp
mkdir -p "$TMPDIR"
# Fuzzes one target; its libFuzzer output goes to build/libfuzzer/TARGET.log.
fuzz_one() {
  local t=$1 work=$build/work/$1 findings=$build/findings/$1
  mkdir -p "$work" "$findings"
  local corpora=("$work") dir
  for dir in fuzz/corpus/$t fuzz/coverage/$t fuzz/regression/$t; do
    [ -d "$dir" ] && corpora+=("$PWD/$dir")
  done
  local dict=()
  [ "$t" != listio ] && dict=(-dict="$PWD/fuzz/kelm.dict")
  # -rss_limit_mb: the sizes are capped, so a run needing more is a finding.
  # shellcheck disable=SC2086
  "$build/fuzz/kelm_fuzz_$t" -max_total_time="$seconds" -timeout="${KELM_FUZZ_TIMEOUT:-10}" \
    -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -artifact_prefix="$findings/" \
    "${dict[@]}" ${KELM_FUZZ_ARGS:-} "${corpora[@]}" > "$build/$t.log" 2>&1
}

# Targets run KELM_FUZZ_LANES at a time (1 by default; one core each).
lanes=${KELM_FUZZ_LANES:-1}
declare -A pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$lanes" ]; do wait -n || true; done
  echo "== fuzzing $t for $seconds s"
  fuzz_one "$t" &
  pids[$t]=$!
done
status=0
for t in "${targets[@]}"; do
  if ! wait "${pids[$t]}"; then
    status=1
    echo "fuzz/run.sh: $t found a fault; input in $build/findings/$t/, log in $build/$t.log" >&2
    grep -E "ERROR|SUMMARY|property does not hold|broken invariant|Test unit written" \
      "$build/$t.log" | head -n 20 >&2 || true
  fi
  echo "$t: $(grep -E "^#[0-9]+" "$build/$t.log" | tail -n 1 || true)"
done
exit $status
