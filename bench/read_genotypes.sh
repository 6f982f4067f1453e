#!/usr/bin/env bash
# Seconds and peak memory of reading genotype files: the HapMap .bed (120 x 9305) and simulated
# samples in the SNP layouts, and plink2 --freq on the same simulated .bed (a peer that reads
# the whole file once). Usage: bench/read_genotypes.sh [individuals loci [repeats [threads]]]
# (default 5000 individuals x 200000 SNPs, a 250 MB .bed; 3 repeats, best wall time kept; 4
# threads). ReadData's seconds include writing the SNP stream file (as large as the packed
# genotypes) beside the data file. Builds in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-5000}
L=${2:-200000}
R=${3:-3}
T=${4:-4}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DGRELVANTOR_BENCH=ON > /dev/null
cmake --build build-bench -j2 --target bench_read_genotypes bench_read_genotypes_omp make_sample > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program sleeps its waiting OpenMP threads unless told otherwise; so does the benchmark.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
best=  # best wall seconds of the last measure
measure() {  # label, then the command; best of R runs
  local label=$1; shift
  local wall mem secs
  best=; secs=-; mem=0
  for _ in $(seq "$R"); do
    /usr/bin/time -v "$@" > "$work/out.txt" 2> "$work/time.txt"
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0;
                        for (k = 1; k <= n; ++k) s = 60 * s + p[k]; print s}' "$work/time.txt")
    if [ -z "$best" ] || [ "$(echo "$wall < $best" | bc -l)" = 1 ]; then
      best=$wall
      secs=$(grep -o 'ReadData: [0-9.]* s' "$work/out.txt" || echo "-")
    fi
    mem=$(awk -F': ' -v m="$mem" '/Maximum resident set size/ {print ($2 > m ? $2 : m)}' "$work/time.txt")
  done
  printf '%-42s wall %6.2f s  %-20s peak RSS %7.1f MB\n' "$label" "$best" "$secs" \
    "$(echo "$mem / 1024" | bc -l)"
}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
hapmap=/work/shared/data/hapmap-ceu-yri/snpassoc_hapmap_ceu_yri.bed
if [ -f "$hapmap" ]; then
  measure "HapMap .bed 120 x 9305" build-bench/bench/bench_read_genotypes 5 120 9305 "$hapmap"
fi
build-bench/tests/make_sample "$N" "$L" 3 1 "$work" 345
size=$(du -h "$work/sample.bed" | cut -f1)
measure ".bed $N x $L ($size)" build-bench/bench/bench_read_genotypes 5 "$N" "$L" "$work/sample.bed"
ours1=$best
measure ".bed $N x $L, $T threads" build-bench/bench/bench_read_genotypes_omp 5 "$N" "$L" "$work/sample.bed" "$T"
oursT=$best
if command -v plink2 > /dev/null; then
  measure "plink2 --freq, 1 thread" plink2 --bfile "$work/sample" --freq --threads 1 --out "$work/p"
  peer1=$best
  measure "plink2 --freq, $T threads" plink2 --bfile "$work/sample" --freq --threads "$T" --out "$work/p"
  peerT=$best
  printf 'wall time over plink2 --freq: %.2f x (1 thread), %.2f x (%s threads)\n' \
    "$(echo "$ours1 / $peer1" | bc -l)" "$(echo "$oursT / $peerT" | bc -l)" "$T"
fi
rm -f "$work"/sample.bed "$work"/p.*
measure "layout 3 $N x $L" build-bench/bench/bench_read_genotypes 3 "$N" "$L" "$work/sample.3.bin"
R=1 measure ".ped $N x $L" build-bench/bench/bench_read_genotypes 4 "$N" "$L" "$work/sample.ped"
