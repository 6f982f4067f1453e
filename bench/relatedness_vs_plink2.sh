#!/usr/bin/env bash
# Pairwise relatedness of this program (both estimators) against plink2 --make-king-table on the
# same simulated PLINK .bed, at 1 and 8 threads, each run under /usr/bin/time -v.
# Usage: bench/relatedness_vs_plink2.sh [individuals loci [repeats [threads...]]]
#   default: 1000 individuals x 100000 SNPs, 5 repeats, 1 and 8 threads.
# Prints per program and thread count the best wall time, the spread (slowest - best) over the
# repeats, the CPU seconds of the best run and the peak memory; and the ratio of the best wall
# times to plink2's. Our runs read the .bed, set up, and write both relatedness files
# (bench_relatedness, see bench/README.md); plink2 reads the same .bed and writes its .kin0 table.
# Needs plink2 on the PATH (Debian package plink2). Builds in build-bench/, or in the Release
# build directory that BUILD names (BUILD=build reuses the tests' build), with two jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-1000}
L=${2:-100000}
REPEATS=${3:-5}
shift $(( $# < 3 ? $# : 3 ))
THREADS=("$@")
[ ${#THREADS[@]} -gt 0 ] || THREADS=(1 8)
command -v plink2 > /dev/null || { echo "plink2 not found (Debian package plink2)" >&2; exit 1; }

BUILD=${BUILD:-build-bench}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DGRELVANTOR_BENCH=ON -DGRELVANTOR_TESTS=ON > /dev/null
cmake --build "$BUILD" -j2 --target bench_relatedness bench_relatedness_omp make_sample > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$BUILD"/tests/make_sample "$N" "$L" 3 7 "$work" 5
echo "Sample: $N individuals x $L SNPs ($(du -h "$work/sample.bed" | cut -f1) .bed), $REPEATS repeats"
echo "Load average at start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"

# Seconds of an /usr/bin/time -v "Elapsed" value ([h:]m:ss.ss).
seconds() { awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }' <<< "$1"; }

declare -A best_wall
# measure <label> <command...>: runs the command REPEATS times.
measure() {
  local label=$1; shift
  local best=999999 worst=0 best_cpu=0 best_rss=0
  for _ in $(seq "$REPEATS"); do
    /usr/bin/time -v "$@" > "$work/out.txt" 2> "$work/time.txt"
    local wall user sys rss
    wall=$(seconds "$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")")
    user=$(awk -F': ' '/User time/ {print $2}' "$work/time.txt")
    sys=$(awk -F': ' '/System time/ {print $2}' "$work/time.txt")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    if (( $(echo "$wall < $best" | bc -l) )); then
      best=$wall; best_cpu=$(echo "$user + $sys" | bc -l); best_rss=$rss
    fi
    if (( $(echo "$wall > $worst" | bc -l) )); then worst=$wall; fi
  done
  best_wall[$label]=$best
  printf '%-34s best %7.2f s  spread %6.2f s  cpu %7.2f s  peak RSS %7.1f MB\n' "$label" "$best" \
    "$(echo "$worst - $best" | bc -l)" "$best_cpu" "$(echo "$best_rss / 1024" | bc -l)"
}

for t in "${THREADS[@]}"; do
  measure "plink2 --make-king-table, $t thr" \
    plink2 --bfile "$work/sample" --make-king-table --threads "$t" --out "$work/king"
  ours=$BUILD/bench/bench_relatedness_omp
  [ "$t" = 1 ] && ours=$BUILD/bench/bench_relatedness
  measure "grelvantor Dolv, $t thr" "$ours" 5 "$N" "$L" "$work/sample.bed" 1 "$t"
  measure "grelvantor LynchRitland, $t thr" "$ours" 5 "$N" "$L" "$work/sample.bed" 2 "$t"
  for e in Dolv LynchRitland; do
    printf '  %s / plink2 at %s thread(s): %.2f\n' "$e" "$t" \
      "$(echo "${best_wall["grelvantor $e, $t thr"]} / ${best_wall["plink2 --make-king-table, $t thr"]}" | bc -l)"
  done
done
echo "Load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
