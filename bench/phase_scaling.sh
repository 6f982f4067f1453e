#!/usr/bin/env bash
# Seconds of each phase of a whole run in every process and thread layout, on simulated SNP data
# in the PLINK .bed layout (three populations, one run at K = 3, FrePrior 1, Scaling 0): the same
# runs as search_scaling.sh, timed from start to end, so the admixture estimate and the reports
# count as well as the search.
#
#   bench/phase_scaling.sh [NxL ...]        default: 1000x20000 2000x100000
#
# For each data size and round it runs every layout (the serial program, and program:PxT for P
# processes of T threads of the MPICH or Open MPI program) and prints, per run:
#   search    seconds from the line that starts the clustering search to the line that follows it;
#   admix     seconds from there to the line that starts the reports: the frequencies of the
#             partition, the admixture estimate and its finishing steps (labels, pairwise Fst);
#   reports   seconds from there to the last line of the screen;
#   total     the whole run's seconds (wall clock), and cpu_s, CPU seconds of all processes;
#   x admix, x total   serial seconds / this layout's seconds, against the serial run of the same
#             round.
# At the end, per layout, the range over the rounds of each figure. Each round runs the layouts in
# the opposite order of the round before, so slow drift of the machine's load falls on both ends.
#
# Environment: BIN=<dir> takes grelvantor-serial, grelvantor-mpi and grelvantor-openmpi from <dir>
# instead of building them in build-bench/; LAYOUTS="serial mpich:1x4 openmpi:2x2 ..." runs these
# layouts (default: serial and, for both MPI programs, 1x4, 4x1 and 2x2); ROUNDS=<n> (default 2);
# CORES=<list> pins every run to these cores with taskset (e.g. CORES=2-5, four cores of its own
# per layout; unset: not pinned); TIMEOUT=<seconds> ends a run that takes longer; KEEP=1 keeps the
# work directory. The script prints /proc/loadavg before and after each size: the machine should be
# otherwise idle.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1000x20000 2000x100000)
default_layouts="serial"
for flavour in mpich openmpi; do default_layouts+=" $flavour:1x4 $flavour:4x1 $flavour:2x2"; done
read -r -a layouts <<< "${LAYOUTS:-$default_layouts}"
rounds=${ROUNDS:-2}

. bench/scaling_setup.sh

# Prefixes every screen line with the wall clock, so the phases can be timed from their lines.
stamp() {
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}

# The command of a layout, with the program directory.
command_of() {
  local layout=$1
  if [ "$layout" = serial ]; then
    echo "$BIN/grelvantor-serial"
    return
  fi
  local flavour=${layout%%:*} shape=${layout#*:}
  local np=${shape%x*} threads=${shape#*x}
  if [ "$flavour" = mpich ]; then
    echo "mpiexec.mpich -n $np $BIN/grelvantor-mpi MPI:1 OMP:$threads"
  else
    # Open MPI binds each process to one core by default: its threads would share that core.
    echo "mpiexec.openmpi --allow-run-as-root --oversubscribe --bind-to none -n $np $BIN/grelvantor-openmpi MPI:1 OMP:$threads"
  fi
}

# Runs one layout in its directory; writes phases.txt: search admix reports total cpu.
run_layout() {
  local dir=$1 layout=$2
  local prefix=()
  [ -n "${CORES:-}" ] && prefix+=(taskset -c "$CORES")
  [ -n "${TIMEOUT:-}" ] && prefix+=(timeout "$TIMEOUT")
  local status=0
  # shellcheck disable=SC2046
  (cd "$dir" && /usr/bin/time -f '%e %U %S' -o time.txt "${prefix[@]}" $(command_of "$layout") \
     INP:run.par 2> err.txt | stamp > out.txt) || status=$?
  if [ "$status" != 0 ]; then
    printf '%-16s failed or timed out: %s\n' "$layout" "$(tail -1 "$dir/err.txt")"
    return 1
  fi
  local first last s0 s1 r0
  first=$(head -1 "$dir/out.txt" | cut -d' ' -f1)
  last=$(tail -1 "$dir/out.txt" | cut -d' ' -f1)
  s0=$(grep -m1 'Randomizing start cluster membership' "$dir/out.txt" | cut -d' ' -f1)
  s1=$(grep -m1 'Re-computing allele frequencies' "$dir/out.txt" | cut -d' ' -f1)
  r0=$(grep -m1 'Saving analysis results' "$dir/out.txt" | cut -d' ' -f1)
  read -r total user sys < <(tail -1 "$dir/time.txt")
  : "$first"
  echo "$(echo "$s1 - $s0" | bc -l) $(echo "$r0 - $s1" | bc -l) $(echo "$last - $r0" | bc -l)" \
    "$total $(echo "$user + $sys" | bc -l)" > "$dir/phases.txt"
}

ratio() { [ -n "$1" ] && echo "$1 / $2" | bc -l || echo 0; }

for size in "${sizes[@]}"; do
  N=${size%x*}
  L=${size#*x}
  data=$work/data_$size
  mkdir -p "$data"
  "$make_sample" "$N" "$L" 3 1 "$data" 5
  echo
  echo "== $N individuals x $L SNPs, K = 3; load before: $(cat /proc/loadavg)"
  printf '%-5s %-16s %9s %9s %9s %9s %9s %8s %8s\n' round layout search_s admix_s reports_s \
    total_s cpu_s "x admix" "x total"
  for round in $(seq 1 "$rounds"); do
    order=("${layouts[@]}")
    if [ $((round % 2)) = 0 ]; then
      order=()
      for ((e = ${#layouts[@]} - 1; e >= 0; e--)); do order+=("${layouts[$e]}"); done
    fi
    declare -A figures=()
    for layout in "${order[@]}"; do
      dir=$work/$size/$round/${layout/:/_}
      mkdir -p "$dir"
      for ext in bed bim fam; do ln -s "$data/sample.$ext" "$dir/sample.$ext"; done
      parameters "$N" "$L" > "$dir/run.par"
      run_layout "$dir" "$layout" || continue
      figures[$layout]=$(cat "$dir/phases.txt")
    done
    read -r _ serial_admix _ serial_total _ <<< "${figures[serial]:-}"
    for layout in "${layouts[@]}"; do
      [ -n "${figures[$layout]:-}" ] || continue
      read -r search admix reports total cpu <<< "${figures[$layout]}"
      line=$(printf '%-5s %-16s %9.2f %9.2f %9.2f %9.2f %9.2f %8.2f %8.2f' "$round" "$layout" "$search" \
        "$admix" "$reports" "$total" "$cpu" "$(ratio "${serial_admix:-}" "$admix")" \
        "$(ratio "${serial_total:-}" "$total")")
      echo "$line"
      echo "$line" >> "$work/$size/rows.txt"
    done
  done
  echo "-- ranges over the rounds (min-max)"
  for layout in "${layouts[@]}"; do
    awk -v l="$layout" '$2 == l {
        for (c = 3; c <= 9; c++) { if (!(c in lo) || $c < lo[c]) lo[c] = $c; if (!(c in hi) || $c > hi[c]) hi[c] = $c }
        n++
      }
      END {
        if (n == 0) exit
        printf "      %-16s", l
        for (c = 3; c <= 9; c++) printf " %s", (lo[c] == hi[c] ? lo[c] : lo[c] "-" hi[c])
        printf "\n"
      }' "$work/$size/rows.txt"
  done
  echo "   (search admix reports total cpu x-admix x-total)"
  echo "load after: $(cat /proc/loadavg)"
done
