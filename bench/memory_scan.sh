#!/usr/bin/env bash
# Runs one job of the program under a range of limits on its address space (the shell's
# ulimit -v, in KiB) on one thread and on other numbers of threads, and counts the limits at
# which a run on several threads ends otherwise than the run on one thread at the same limit:
# another exit status, another report or another console (the report's clock is the fixed one
# of kelm_fixedclock, so the bytes compare). An abort (status 128 or more) is counted apart.
#
#   bench/memory_scan.sh PROGRAM JOB LOW HIGH STEP THREADS...
#
# The environment may set KELM_SCAN_LIMIT=-d to limit the data segment (ulimit -d) in place of
# the address space, and KELM_SCAN_STACK to the stack size of every thread in KiB (ulimit -s).
#
# PROGRAM: kelm_fixedclock of a Release build; JOB: one of the jobs below, written with its data
# into a scratch folder; LOW, HIGH, STEP: the limits in KiB; THREADS: the numbers of threads
# (OMP_NUM_THREADS) besides one. Prints a line per thread count: the limits tried, how many of
# them the run on one thread passed (exit status 0), and the limits where the run on that
# number of threads differs from it (and how many of those aborted, failed where one thread
# passed, or passed where one thread failed).
#
# Jobs (the data are generated, the same on every run):
#   harman-starts    Harman's 24 tests, 4 factors, oblique GEOMIN from 1024 random starts with
#                    the iteration table (examples/harman24.dat)
#   harman-delta     the shipped example with the delta theorem's standard errors (SERMETH 2)
#   starts-P         P variables, 8 factors (4 for P below 60), oblique GEOMIN from 256 random
#                    starts of a loading matrix
#   held-100         the 100 variables of the whole-run case threads_memory_held_beside_others
#   delta-P          P variables, 4 factors: a correlation matrix fitted by maximum likelihood,
#                    oblique GEOMIN, the delta theorem's standard errors (SERMETH 2)
set -euo pipefail

if [ $# -lt 6 ]; then
  sed -n '2,15p' "$0" >&2
  exit 2
fi
program=$(realpath "$1")
job=$2
low=$3
high=$4
step=$5
shift 5
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A loading matrix of p variables and m factors in simple structure, from a fixed linear
# congruential generator (the same numbers with every awk): variable i loads 0.45 to 0.85 on
# factor i mod m and -0.15 to 0.15 on the others.
loadings() {
  awk -v p="$1" -v m="$2" 'BEGIN {
    s = 12345
    for (i = 1; i <= p; ++i) {
      line = ""
      for (j = 1; j <= m; ++j) {
        s = (s * 1103515245 + 12345) % 2147483648
        u = s / 2147483648
        v = (j == (i % m) + 1) ? 0.45 + 0.4 * u : 0.3 * u - 0.15
        line = line sprintf("%s%.3f", j > 1 ? " " : "", v)
      }
      print line
    }
  }'
}

# The correlation matrix L L' + diag(1 - h) of such loadings, its lower triangle by rows.
correlations() {
  loadings "$1" "$2" | awk -v p="$1" -v m="$2" '
    { for (j = 1; j <= m; ++j) L[NR, j] = $j }
    END {
      for (i = 1; i <= p; ++i) {
        line = ""
        for (k = 1; k <= i; ++k) {
          r = 0
          for (j = 1; j <= m; ++j) r += L[i, j] * L[k, j]
          if (k == i) r = 1
          line = line sprintf("%s%.6f", k > 1 ? " " : "", r)
        }
        print line
      }
    }'
}

case "$job" in
  harman-starts)
    cp "$root/examples/harman24.dat" .
    printf '%s\n' 'TITLE random starts' 'DATAFILE harman24.dat' 'DISCFUN 2' 'NUMFACT 4' \
      'TYPROT 2' 'FNAME GEOMIN' 'FPAR1 0.05' 'RNDSTARTS 1024' 'ITERINFO 1' 'STOP' > job.cmd
    ;;
  harman-delta)
    cp "$root/examples/harman24.dat" .
    sed -e 's/^SERMETH 1/SERMETH 2/' -e 's#examples/##' "$root/examples/harman24.cmd" > job.cmd
    ;;
  starts-*)
    p=${job#starts-}
    m=8
    if [ "$p" -lt 60 ]; then m=4; fi
    { printf '1000 %s\n3\n12345\n0\n0\n0\n' "$p"; loadings "$p" "$m"; } > data.dat
    printf '%s\n' 'TITLE random starts' 'DATAFILE data.dat' "NUMFACT $m" 'TYPROT 2' \
      'FNAME GEOMIN' 'FPAR1 0.05' 'RNDSTARTS 256' 'STOP' > job.cmd
    ;;
  held-100)
    cp "$root/tests/runs/threads_memory_held_beside_others/job.cmd" \
      "$root/tests/runs/threads_memory_held_beside_others/loadings.dat" .
    ;;
  delta-*)
    p=${job#delta-}
    { printf '500 %s\n1\n12345\n0\n0\n0\n' "$p"; correlations "$p" 4; } > data.dat
    printf '%s\n' 'TITLE delta theorem' 'DATAFILE data.dat' 'DISCFUN 2' 'NUMFACT 4' 'TYPROT 2' \
      'FNAME GEOMIN' 'FPAR1 0.01' 'SERMETH 2' 'TYPDER 1' 'STOP' > job.cmd
    ;;
  *)
    echo "memory_scan.sh: unknown job $job" >&2
    exit 2
    ;;
esac

# Runs the job on $1 threads at the limit $2 into run.out / run.console; prints the status.
kind=${KELM_SCAN_LIMIT:--v}
stack=""
if [ -n "${KELM_SCAN_STACK:-}" ]; then stack="ulimit -s $KELM_SCAN_STACK && "; fi
run() {
  local status=0
  sh -c "${stack}ulimit $kind $2 && OMP_NUM_THREADS=$1 exec \"$program\" -n job.cmd run.out" \
    > run.console 2> /dev/null < /dev/null || status=$?
  echo "$status"
}

declare -A differ aborted list broken gained
tried=0
passed=0
for ((limit = low; limit <= high; limit += step)); do
  rm -f run.out
  one=$(run 1 "$limit")
  mv run.console one.console
  if [ -e run.out ]; then mv run.out one.out; else rm -f one.out; fi
  tried=$((tried + 1))
  if [ "$one" -eq 0 ]; then passed=$((passed + 1)); fi
  for threads in "$@"; do
    rm -f run.out
    status=$(run "$threads" "$limit")
    same=1
    if [ "$status" -ne "$one" ] || ! cmp -s run.console one.console; then same=0; fi
    if [ -e one.out ] && ! cmp -s run.out one.out; then same=0; fi
    if [ ! -e one.out ] && [ -e run.out ]; then same=0; fi
    if [ "$same" -eq 0 ]; then
      differ[$threads]=$((${differ[$threads]:-0} + 1))
      list[$threads]="${list[$threads]:-} $limit"
      if [ "$status" -ge 128 ]; then aborted[$threads]=$((${aborted[$threads]:-0} + 1)); fi
      if [ "$one" -eq 0 ]; then broken[$threads]=$((${broken[$threads]:-0} + 1)); fi
      if [ "$one" -ne 0 ] && [ "$status" -eq 0 ]; then gained[$threads]=$((${gained[$threads]:-0} + 1)); fi
    fi
  done
done
echo "$job: $tried limits (ulimit $kind${KELM_SCAN_STACK:+, stacks of $KELM_SCAN_STACK KiB}) from $low to $high KiB by $step; one thread passed $passed"
for threads in "$@"; do
  echo "  $threads threads: ${differ[$threads]:-0} differ (${aborted[$threads]:-0} aborted, ${broken[$threads]:-0} failed where one thread passed, ${gained[$threads]:-0} passed where one thread failed)${list[$threads]:+ at${list[$threads]}}"
done
