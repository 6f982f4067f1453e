#!/usr/bin/env bash
# The K-means reference partition beside R's kmeans on the same relatedness matrix: K = 3..10 at
# N = 1000 (genomic relatedness of a simulated sample of 6 populations x 2000 SNPs).
#   bench/kmeans_vs_r.sh [N] [repeats]     (defaults 1000 and 5)
# Prints the best of `repeats` wall-clock times of each: the program's KMeanMethod (reads the
# matrix file, up to 10 restarts with the early stop, writes .KMeans), 10 kmns runs per K from
# random starting centres, and R's kmeans(x, K, nstart = 10, algorithm = "Hartigan-Wong",
# iter.max = 1000) per K. One process, one thread each. Builds in build-bench/; R (Debian package
# r-base-core) is needed for the R line only. The machine is shared: take the best of several runs.
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-1000}
REPEATS=${2:-5}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DGRELVANTOR_BENCH=ON > /dev/null
cmake --build build-bench -j4 --target bench_kmeans_timing > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build-bench/bench/bench_kmeans_timing make "$work" "$N" 2000 6
echo "N = $N, K = 3..10, one process, one thread"
OMP_NUM_THREADS=1 build-bench/bench/bench_kmeans_timing time "$work" "$N" 3 10 "$REPEATS" > /dev/null
if command -v Rscript > /dev/null; then
  cat > "$work/kmeans.R" <<'EOF'
args <- commandArgs(trailingOnly = TRUE)
x <- as.matrix(read.table(args[1]))
storage.mode(x) <- "double"
repeats <- as.integer(args[2])
set.seed(1)
best <- Inf
for (rep in seq_len(repeats)) {
  t <- system.time(for (k in 3:10) kmeans(x, centers = k, nstart = 10,
                                          algorithm = "Hartigan-Wong", iter.max = 1000))
  best <- min(best, t[["elapsed"]])
}
cat(sprintf("R kmeans nstart = 10 per K=3..10: best of %d: %.3f s (%s)\n", repeats, best,
            R.version.string))
EOF
  OMP_NUM_THREADS=1 Rscript --vanilla "$work/kmeans.R" "$work/features.txt" "$REPEATS"
else
  echo "Rscript not found: R's time not measured (apt-get install r-base-core)"
fi
