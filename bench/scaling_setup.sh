# Shared by search_scaling.sh and phase_scaling.sh (sourced from the source folder): the programs
# and the sample writer, the work directory, and the parameter file of one run.

if [ -z "${BIN:-}" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DGRELVANTOR_BENCH=ON > /dev/null
  cmake --build build-bench -j2 --target grelvantor-serial grelvantor-mpi grelvantor-openmpi \
    make_sample > /dev/null
  BIN=$root/build-bench
fi
make_sample=${MAKE_SAMPLE:-$root/build-bench/tests/make_sample}
if [ ! -x "$make_sample" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DGRELVANTOR_BENCH=ON > /dev/null
  cmake --build build-bench -j2 --target make_sample > /dev/null
fi

work=$(mktemp -d)
if [ "${KEEP:-0}" = 1 ]; then echo "work directory: $work"; else trap 'rm -rf "$work"' EXIT; fi

# The parameter file of one run: N individuals, L loci, K = 3, one run, .bed layout.
parameters() {
  printf '%s\n' "$1" "$2" 1 -9 1234 sample.bed run 0 3 3 1 0 0 0 0 2 0 0 0 5 0 0 0 1
}
