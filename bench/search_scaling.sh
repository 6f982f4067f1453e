#!/usr/bin/env bash
# Speed of the clustering search in every process and thread layout, on simulated SNP data in the
# PLINK .bed layout (three populations, one run at K = 3, FrePrior 1, Scaling 0).
#
#   bench/search_scaling.sh [NxL ...]        default: 1000x20000 2000x100000
#
# For each data size it runs the serial program, then for each MPI program (MPICH and Open MPI)
# one process with OMP:1, 2, 4 and 8 threads, mpiexec -n 2 and -n 4 with OMP:1, and -n 2 with
# OMP:4, and prints for each run:
#   cpu_s     CPU seconds of the whole run, all processes and threads (user + system; on a
#             shared machine steadier than the clock);
#   search    seconds of the clustering search (from the line that starts it to the line that
#             follows it on the screen), and the whole run's seconds;
#   speed-up  serial search seconds / this layout's search seconds;
#   ns/SNP/mv search nanoseconds per SNP per move (moves from the final checkpoint);
#   peak MB   largest resident set of one process (sum over processes in brackets);
#   agreement of the best log likelihood (as the search log prints it) and of the partition with
#             the serial run ("same", or the share of individuals whose cluster differs after the
#             best matching of labels).
# A run repeats bit for bit only with the same numbers of processes and threads, so other layouts
# may take another search path from K = 3 on; their final partitions usually agree.
#
# Environment: BIN=<dir> takes grelvantor-serial, grelvantor-mpi and grelvantor-openmpi from
# <dir> instead of building them in build-bench/; LAYOUTS="serial mpich:1x1 openmpi:2x4 ..." runs
# a subset (program:processes x threads); TIMEOUT=<seconds> ends a run that takes longer; KEEP=1
# keeps the work directory; SEARCH_ONLY=1 ends each run once its search is over (its screen is
# closed after the line that follows the search, so the admixture estimate and the reports are not
# waited for; total_s, cpu_s and peak MB then cover the run up to that point, and for the MPI
# programs, whose processes are ended by their launcher, cpu_s and peak MB are not known: nan, -). The machine should be
# otherwise idle: the script prints /proc/loadavg before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1000x20000 2000x100000)
default_layouts="serial"
for flavour in mpich openmpi; do
  default_layouts+=" $flavour:1x1 $flavour:1x2 $flavour:1x4 $flavour:1x8"
  default_layouts+=" $flavour:2x1 $flavour:4x1 $flavour:2x4"
done
layouts=${LAYOUTS:-$default_layouts}

. bench/scaling_setup.sh

# Each process's peak resident set, in mem.<rank>.
cat > "$work/rank_time.sh" <<'EOF'
#!/bin/sh
rank=${PMI_RANK:-${OMPI_COMM_WORLD_RANK:-0}}
exec /usr/bin/time -f %M -o "mem.$rank" "$@"
EOF
chmod +x "$work/rank_time.sh"

# Prefixes every screen line with the wall clock, so the search can be timed from its own lines.
# With SEARCH_ONLY=1 it stops reading after the line that follows the search: the program's next
# write to its screen then ends it.
stamp() {
  while IFS= read -r line; do
    printf '%s %s\n' "$EPOCHREALTIME" "$line"
    if [ "${SEARCH_ONLY:-0}" = 1 ] && [[ $line == *"Re-computing allele frequencies"* ]]; then
      return 0
    fi
  done
}

# Cluster numbers of the partition in the final checkpoint, one per line.
partition_of() { od -An -v -t d4 -w4 "$1/run_K_3_R_1.MidResult1" | tr -d ' '; }

# Share of individuals in another cluster than in the reference after the best label matching
# (greedy on the contingency table; 0 = the same partition up to labels).
differing_share() {
  paste "$1" "$2" | awk '
    { n++; t[$1 " " $2]++ }
    END {
      matched = 0
      while (1) {
        best = 0; key = ""
        for (k in t) if (t[k] > best) { split(k, p, " "); if (!(p[1] in ur) && !(p[2] in uo)) { best = t[k]; key = k } }
        if (best == 0) break
        split(key, p, " "); ur[p[1]] = 1; uo[p[2]] = 1; matched += best
      }
      printf "%.4f", (n - matched) / n
    }'
}

run_layout() {  # directory, then the command
  local dir=$1; shift
  local start end
  local limit=()
  [ -n "${TIMEOUT:-}" ] && limit=(timeout "$TIMEOUT")
  local status=0
  (cd "$dir" && /usr/bin/time -f '%e %M %U %S' -o time.txt "${limit[@]}" "$@" INP:run.par 2> err.txt |
    stamp > out.txt) || status=$?
  start=$(grep -m1 'Randomizing start cluster membership' "$dir/out.txt" | cut -d' ' -f1)
  end=$(grep -m1 'Re-computing allele frequencies' "$dir/out.txt" | cut -d' ' -f1)
  # A run ended on purpose after its search is not a failure.
  if [ "$status" != 0 ] && { [ "${SEARCH_ONLY:-0}" != 1 ] || [ -z "$end" ]; }; then
    printf '%-22s failed or timed out: %s\n' "$layout" "$(tail -1 "$dir/err.txt")"; return 1
  fi
  echo "$start $end" > "$dir/search.txt"
}

echo "load before: $(cat /proc/loadavg)   cores: $(nproc)"
for size in "${sizes[@]}"; do
  N=${size%x*}
  L=${size#*x}
  data=$work/data_$size
  mkdir -p "$data"
  "$make_sample" "$N" "$L" 3 1 "$data" 5
  echo
  echo "== $N individuals x $L SNPs, K = 3 ($(du -h "$data/sample.bed" | cut -f1) .bed)"
  printf '%-22s %9s %9s %9s %9s %10s %9s %11s %12s\n' layout search_s total_s cpu_s speed-up ns/SNP/mv \
    "peak MB" "best logL" partition
  serial_search=""
  for layout in $layouts; do
    dir=$work/$size/${layout/:/_}
    mkdir -p "$dir"
    for ext in bed bim fam; do ln -s "$data/sample.$ext" "$dir/sample.$ext"; done
    parameters "$N" "$L" > "$dir/run.par"
    if [ "$layout" = serial ]; then
      run_layout "$dir" "$work/rank_time.sh" "$BIN/grelvantor-serial" || continue
    else
      flavour=${layout%%:*}
      shape=${layout#*:}
      np=${shape%x*}
      threads=${shape#*x}
      if [ "$flavour" = mpich ]; then
        program=$BIN/grelvantor-mpi
        launch=(mpiexec.mpich -n "$np")
      else
        program=$BIN/grelvantor-openmpi
        # Open MPI binds each process to one core by default: its threads would share that core.
        launch=(mpiexec.openmpi --allow-run-as-root --oversubscribe --bind-to none -n "$np")
      fi
      run_layout "$dir" "${launch[@]}" "$work/rank_time.sh" "$program" MPI:1 "OMP:$threads" || continue
    fi
    read -r start end < "$dir/search.txt"
    read -r total _ user sys < <(tail -1 "$dir/time.txt")
    cpu=$(echo "$user + $sys" | bc -l)
    # The launcher of a run ended after its search does not collect its processes' CPU time.
    [ "${SEARCH_ONLY:-0}" = 1 ] && [ "$layout" != serial ] && cpu=nan
    search=$(echo "$end - $start" | bc -l)
    moves=$(sed -n 9p "$dir/run_K_3_R_1.MidResult")
    ns=$(echo "$search * 1000000000 / ($moves * $L)" | bc -l)
    peak=0
    sum=0
    for m in "$dir"/mem.*; do
      # A process ended by its launcher may leave no figure (or only the signal line).
      kb=$(tail -1 "$m" | grep -E '^[0-9]+$' || echo 0)
      sum=$((sum + kb))
      [ "$kb" -gt "$peak" ] && peak=$kb
    done
    # The best log likelihood of the search's last log row on the screen (after the time stamp).
    best=$(awk 'NF >= 9 && $8 ~ /E[+-]/ && $9 ~ /E[+-]/ { b = $9 } END { print b }' "$dir/out.txt")
    partition_of "$dir" > "$dir/partition.txt"
    if [ "$layout" = serial ]; then
      serial_search=$search
      serial_best=$best
      serial_dir=$dir
      speedup=1
      agree_best=reference
      agree_part=reference
    else
      speedup=$( [ -n "$serial_search" ] && echo "$serial_search / $search" | bc -l || echo 0)
      agree_best=$( [ "$best" = "${serial_best:-}" ] && echo same || echo "$best")
      if [ -n "${serial_dir:-}" ]; then
        share=$(differing_share "$serial_dir/partition.txt" "$dir/partition.txt")
        agree_part=$( [ "$share" = 0.0000 ] && echo same || echo "$share differ")
      else
        agree_part="-"
      fi
    fi
    if [ "$sum" = 0 ]; then mem="-"
    elif [ "$peak" = "$sum" ]; then mem=$(printf '%.1f' "$(echo "$peak / 1024" | bc -l)")
    else mem=$(printf '%.1f(%.0f)' "$(echo "$peak / 1024" | bc -l)" "$(echo "$sum / 1024" | bc -l)"); fi
    printf '%-22s %9.2f %9.2f %9.2f %9.2f %10.2f %9s %11s %12s   (%s moves)\n' "$layout" "$search" "$total" "$cpu" \
      "$speedup" "$ns" "$mem" "$agree_best" "$agree_part" "$moves"
  done
done
echo
echo "load after: $(cat /proc/loadavg)"
