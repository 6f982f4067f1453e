#!/usr/bin/env bash
# The cost of the genotypes' check value against a whole run of the serial program, on simulated
# SNP data in the PLINK .bed layout (three populations, one run at K = 3).
#
#   bench/check_value_cost.sh [N L]          default: 2000 100000
#
# Times the whole start (reading, set-up, the check value, the clustering search, the admixture
# estimate and the reports) under /usr/bin/time, and the check value alone on one thread
# (check_value_bench, which holds the same number of genotypes at 2000 x 100000), and prints the
# check value's share of the run. Environment as in search_scaling.sh (BIN, KEEP).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
N=${1:-2000}
L=${2:-100000}
source bench/scaling_setup.sh
cmake --build build-bench -j2 --target check_value_bench > /dev/null

echo "load before: $(cat /proc/loadavg)   cores: $(nproc)"
"$make_sample" "$N" "$L" 3 1 "$work" 5
parameters "$N" "$L" > "$work/run.par"
(cd "$work" && GRELVANTOR_SKIP_PAUSES=1 /usr/bin/time -f '%e %M' -o time.txt \
  "$BIN/grelvantor-serial" INP:run.par > screen.txt)
read -r run_s run_mb < "$work/time.txt"
check_ms=$(build-bench/bench/check_value_bench --benchmark_filter='/1/' --benchmark_format=csv \
  2> /dev/null | awk -F, '/BM_GenotypeCheckValue/ { print $3 }')
printf 'whole run (%s x %s, K = 3, serial): %s s, peak %s MB\n' "$N" "$L" "$run_s" "$((run_mb / 1024))"
printf 'check value (2000 x 100000, one thread): %.0f ms = %.3f %% of the run\n' "$check_ms" \
  "$(echo "$check_ms / 10 / $run_s" | bc -l)"
echo "load after: $(cat /proc/loadavg)"
