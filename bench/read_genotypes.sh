#!/usr/bin/env bash
# Seconds and peak memory of reading genotype files: the HapMap .bed (120 x 9305) and simulated
# samples in the SNP layouts. Usage: bench/read_genotypes.sh [individuals loci]  (default 5000
# individuals x 200000 SNPs, a 250 MB .bed). Builds in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-5000}
L=${2:-200000}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DGRELVANTOR_BENCH=ON > /dev/null
cmake --build build-bench -j4 --target bench_read_genotypes bench_read_genotypes_omp make_sample > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
measure() {  # label, then the command
  local label=$1; shift
  /usr/bin/time -v "$@" > "$work/out.txt" 2> "$work/time.txt"
  local secs mem
  secs=$(grep -o 'ReadData: [0-9.]* s' "$work/out.txt")
  mem=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  printf '%-40s %-22s peak RSS %8.1f MB\n' "$label" "$secs" "$(echo "$mem / 1024" | bc -l)"
}
hapmap=/work/shared/data/hapmap-ceu-yri/snpassoc_hapmap_ceu_yri.bed
if [ -f "$hapmap" ]; then
  measure "HapMap .bed 120 x 9305" build-bench/bench/bench_read_genotypes 5 120 9305 "$hapmap"
fi
build-bench/tests/make_sample "$N" "$L" 3 1 "$work" 345
size=$(du -h "$work/sample.bed" | cut -f1)
measure ".bed $N x $L ($size)" build-bench/bench/bench_read_genotypes 5 "$N" "$L" "$work/sample.bed"
measure ".bed $N x $L, 4 threads" build-bench/bench/bench_read_genotypes_omp 5 "$N" "$L" "$work/sample.bed" 4
measure "layout 3 $N x $L" build-bench/bench/bench_read_genotypes 3 "$N" "$L" "$work/sample.3.bin"
measure ".ped $N x $L" build-bench/bench/bench_read_genotypes 4 "$N" "$L" "$work/sample.ped"
