#!/usr/bin/env bash
# What Open MPI's yield-when-idle does for the Open MPI program, oversubscribed and not.
#
#   BEFORE=<dir> bench/openmpi_yield.sh
#
# (1) The bundled example at K = 2 as 3 processes on 2 cores of a CPU set, the way a user runs a
#     job inside one: taskset -c $CORES2 mpiexec.openmpi --oversubscribe --bind-to none -n 3.
#     Open MPI counts the machine's cores, not the set's, so it does not see that the job is
#     oversubscribed. Runs: this build with nothing set, with the user's
#     OMPI_MCA_mpi_yield_when_idle=1 and with =0; the BEFORE build with nothing set and with =1.
# (2) 1000 x 20000 simulated SNPs, K = 3, one run, as -n 4 on 4 cores ($CORES4, --bind-to none):
#     this build and the BEFORE build, in alternating order.
# (3) The example at K = 2 as 2 processes on the 2 cores $CORES2 while 1 and then 2 busy loops
#     share those cores: this build with nothing set, with the user's =0 and =1, the BEFORE
#     build. A run that times out does not end the case here: all REPEATS runs are made.
# (4) The example at K = 2 as plain mpiexec.openmpi -n 2 (Open MPI's default binding puts the two
#     processes on the machine's first two cores, $BOUND_CORES), with one busy loop on each of
#     those cores: this build with nothing set, with the user's =1 and =0, the BEFORE build.
# (5) With strace on the PATH: the sched_yield calls of the example at K = 2 under the default
#     binding and as 2 unbound processes on $CORES2 (no busy loops), this build with nothing set
#     and with the user's =0, and as 3 unbound processes on $CORES2 with nothing set.
# (6) Threads: 1000 x 20000 SNPs, K = 3, as 2 unbound processes with OMP:2 on $CORES2 and with
#     OMP:4 on $CORES2 and on $CORES4, this build with the user's =1 (what a rule that counted
#     threads would choose there) and =0 (what the program chooses: its processes do not
#     outnumber the CPUs), in alternating order.
# (7) Processes that mpiexec binds, the example at K = 2: 3 processes bound together to the 2 CPUs
#     $CORES2 (--cpu-list $CORES2 --bind-to cpu-list, and --cpu-set $CORES2 --bind-to core, both
#     with --oversubscribe), this build with nothing set, with the user's =1 and =0, the BEFORE
#     build with nothing set; then processes bound to CPUs of their own: 2 under the default
#     binding (on $BOUND_CORES), 2 bound one each to $CORES2 (--bind-to cpu-list:ordered) and 3
#     bound to the socket, this build with nothing set and with the user's =1 (what a rule that
#     yielded wherever the job's processes outnumber the CPUs of one process would choose); and
#     2 bound together to $CORES2, which do not outnumber them. With strace on the PATH, the
#     sched_yield calls of each case of this build follow.
# Each run is repeated REPEATS times (a run that times out is not repeated) and the script prints
# the median wall seconds, the range, the LogL of the result file and whether the .Q files are
# byte for byte those of the first run of its part. A run longer than TIMEOUT seconds is ended
# and reported as a timeout. Counts of sched_yield calls are repeated REPEATS times as well and
# printed as median and range.
#
# Environment: BIN=<dir> the programs measured (default: the Release build in build/); BEFORE=<dir>
# the programs of the build to compare with (its rows are left out without it); CORES2 (default
# 6,7) and CORES4 (default 4-7) the cores of each part, BOUND_CORES (default 0,1) the cores Open
# MPI's default binding gives 2 processes: pick cores no other work uses, the script prints their
# idle share before each part and /proc/loadavg before and after; PARTS (default "1 2 3 4 5 6 7")
# the parts to run; REPEATS (default 3); TIMEOUT (default 60); KEEP=1 keeps the work directory.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
BIN=${BIN:-$root/build}
MAKE_SAMPLE=${MAKE_SAMPLE:-$BIN/tests/make_sample}
source bench/scaling_setup.sh

cores2=${CORES2:-6,7}
cores4=${CORES4:-4-7}
bound_cores=${BOUND_CORES:-0,1}
parts=" ${PARTS:-1 2 3 4 5 6 7} "
want() { [[ $parts == *" $1 "* ]]; }
repeats=${REPEATS:-3}
limit=${TIMEOUT:-60}

# The idle share of each of the given cores over one second (from /proc/stat).
idle_of() {
  local before after
  before=$(grep '^cpu[0-9]' /proc/stat)
  sleep 1
  after=$(grep '^cpu[0-9]' /proc/stat)
  paste <(echo "$before") <(echo "$after") | awk -v list="$(taskset -c "$1" grep Cpus_allowed_list \
      /proc/self/status | cut -f2)" '
    BEGIN { n = split(list, parts, ","); for (i = 1; i <= n; i++) {
              m = split(parts[i], r, "-"); for (c = r[1]; c <= r[m]; c++) want["cpu" c] = 1 } }
    $1 in want { half = NF / 2; total = 0
                 for (i = 2; i <= half; i++) total += $(half + i) - $i
                 printf "%s %.0f%% ", $1, 100 * ($(half + 5) - $5 + $(half + 6) - $6) / total }
    END { print "idle" }'
}

# The words that start a job on the cores of a case, into the array `launch`: "bound" Open MPI's
# default binding, which picks the cores itself; "socket" each process bound to the socket;
# "list:<cpus>" every process bound to the whole CPU list, "set:<cpus>" the same through a CPU
# set and --bind-to core, "ordered:<cpus>" one CPU of the list each; otherwise the job is kept to
# the cores given (taskset) and bound to none of them.
launcher() {
  local mpiexec=(mpiexec.openmpi --allow-run-as-root)
  case $1 in
    bound) launch=("${mpiexec[@]}") ;;
    socket) launch=("${mpiexec[@]}" --bind-to socket) ;;
    list:*) launch=("${mpiexec[@]}" --cpu-list "${1#*:}" --bind-to cpu-list --oversubscribe) ;;
    set:*) launch=("${mpiexec[@]}" --cpu-set "${1#*:}" --bind-to core --oversubscribe) ;;
    ordered:*) launch=("${mpiexec[@]}" --cpu-list "${1#*:}" --bind-to cpu-list:ordered) ;;
    *) launch=(taskset -c "$1" "${mpiexec[@]}" --oversubscribe --bind-to none) ;;
  esac
}

# One run in a fresh directory: run <dir> <cores> <processes> <seconds file> <env words...> --
# <program and arguments...>; <cores> as launcher() takes it. Returns 124 when it timed out.
run() {
  local dir=$1 cores=$2 np=$3 out=$4; shift 4
  local settings=()
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  local status=0 launch
  launcher "$cores"
  (cd "$dir" && env -u OMPI_MCA_mpi_yield_when_idle "${settings[@]}" /usr/bin/time -f %e -o time.txt \
    timeout -k 10 "$limit" ${TRACE:+strace -f -c -e trace=sched_yield -o trace.txt} "${launch[@]}" \
    -n "$np" "$@" > screen.txt 2>&1) || status=$?
  if [ "$status" = 0 ]; then tail -1 "$dir/time.txt" >> "$out"; fi
  if [ "$status" = 124 ]; then echo timeout >> "$out"; fi
  return "$status"
}

# Median and range of the seconds in a file, a timed-out run counted as the longest (shown as
# "> limit"), with the number of timeouts; or "timeout" when no run finished.
summary() {
  if ! grep -q '^[0-9]' "$1" 2> /dev/null; then printf '%-25s' "timeout (> $limit s)"; return; fi
  sed 's/^timeout$/1e9/' "$1" | sort -g | awk -v limit="$limit" '
    function show(x) { return x >= 1e9 ? sprintf("> %d", limit) : sprintf("%.2f", x) }
    { v[NR] = $1; if ($1 >= 1e9) late++ }
    END { printf "%8s  %6s-%-8s", show(v[int((NR + 1) / 2)]), show(v[1]), show(v[NR])
          if (late) printf " (%d of %d timed out)", late, NR }'
}

# "same" when every .Q file of the two directories is equal byte for byte.
same_q() {
  local name
  for q in "$1"/*.Q; do
    name=$(basename "$q")
    cmp -s "$q" "$2/$name" || { echo "differs"; return; }
  done
  echo same
}

# Repeats one case and prints its row: label, program, processes, cores, data dir, argument
# words, then the environment words after --. After a run that times out the case is not
# repeated, unless every_run=1 (where a case sometimes finishes and sometimes not).
measure() {
  local label=$1 program=$2 np=$3 cores=$4 data=$5 args=$6; shift 6
  local seconds=$work/$label.seconds dir logl q finished= i
  : > "$seconds"
  for ((i = 1; i <= repeats; i++)); do
    dir=$work/$label.$i
    mkdir -p "$dir"
    for f in "$data"/*; do ln -s "$f" "$dir/"; done
    rm "$dir"/*.par && cp "$data"/*.par "$dir/"
    # shellcheck disable=SC2086
    if run "$dir" "$cores" "$np" "$seconds" "$@" -- "$program" MPI:1 INP:"$(basename "$data"/*.par)" \
        $args; then
      finished=${finished:-$dir}
    elif [ "${every_run:-0}" != 1 ]; then
      break
    fi
  done
  logl=-
  q=-
  if [ -n "$finished" ]; then
    logl=$(grep -h 'LogL, NumIter' "$finished"/*_R_1 | head -1 | awk '{ print $4 }' | tr -d ,)
    if [ -z "$reference" ]; then q=reference; reference=$finished
    else q=$(same_q "$reference" "$finished"); fi
  fi
  printf '%-34s %s %18s  %s\n' "$label" "$(summary "$seconds")" "$logl" "$q"
}

header() { printf '%-34s %8s  %-15s %18s  %s\n' run median range LogL ".Q files"; }

echo "load before: $(cat /proc/loadavg)   cores: $(nproc)"

example=$work/example
mkdir -p "$example"
cp examples/example.par examples/example.bed examples/example.bim examples/example.fam "$example/"
if want 1; then
  echo
  echo "== (1) example, K = 2, 3 processes on cores $cores2 ($(idle_of "$cores2"))"
  header
  reference=
  measure after,nothing-set "$BIN/grelvantor-openmpi" 3 "$cores2" "$example" "K_1:2 K_2:2"
  measure after,user-1 "$BIN/grelvantor-openmpi" 3 "$cores2" "$example" "K_1:2 K_2:2" \
    OMPI_MCA_mpi_yield_when_idle=1
  measure after,user-0 "$BIN/grelvantor-openmpi" 3 "$cores2" "$example" "K_1:2 K_2:2" \
    OMPI_MCA_mpi_yield_when_idle=0
  if [ -n "${BEFORE:-}" ]; then
    measure before,nothing-set "$BEFORE/grelvantor-openmpi" 3 "$cores2" "$example" "K_1:2 K_2:2"
    measure before,user-1 "$BEFORE/grelvantor-openmpi" 3 "$cores2" "$example" "K_1:2 K_2:2" \
      OMPI_MCA_mpi_yield_when_idle=1
  fi
fi

if want 2 || want 6; then
  sample=$work/sample
  mkdir -p "$sample"
  "$make_sample" 1000 20000 3 1 "$sample" 5 > /dev/null
  parameters 1000 20000 > "$sample/run.par"
fi
if want 2; then
  echo
  echo "== (2) 1000 x 20000 SNPs, K = 3, 4 processes on cores $cores4 ($(idle_of "$cores4"))"
  header
  reference=
  builds=(after)
  [ -n "${BEFORE:-}" ] && builds=(after before)
  # Alternating order, one run each per round, so slow drift of the machine's load falls on both.
  for ((round = 1; round <= repeats; round++)); do
    for build in "${builds[@]}"; do
      program=$BIN/grelvantor-openmpi
      [ "$build" = before ] && program=$BEFORE/grelvantor-openmpi
      dir=$work/$build.4.$round
      mkdir -p "$dir"
      ln -s "$sample"/sample.* "$dir/"
      cp "$sample/run.par" "$dir/"
      run "$dir" "$cores4" 4 "$work/$build.4.seconds" -- "$program" MPI:1 INP:run.par || true
    done
  done
  for build in "${builds[@]}"; do
    logl=$(grep -h 'LogL, NumIter' "$work/$build.4.1"/run_K_3_R_1 | awk '{ print $4 }' | tr -d ,)
    if [ -z "$reference" ]; then q=reference; reference=$work/$build.4.1
    else q=$(same_q "$reference" "$work/$build.4.1"); fi
    printf '%-34s %s %18s  %s\n' "$build,nothing-set" "$(summary "$work/$build.4.seconds")" "$logl" "$q"
  done
fi
if want 3; then
  echo
  echo "== (3) example, K = 2, 2 processes on cores $cores2 shared with busy loops"
  header
  reference=
  # Other work on the job's cores: loops that never sleep, kept to the same cores. A waiting process
  # that yields hands its core to a loop for a whole time slice; one that polls keeps its share.
  # Here the same case finishes in seconds in one run and not in a minute in the next: every run
  # is made.
  every_run=1
  for loops in 1 2; do
    busy=()
    for ((l = 1; l <= loops; l++)); do
      taskset -c "$cores2" sh -c 'while :; do :; done' &
      busy+=($!)
    done
    measure "after,$loops-loops" "$BIN/grelvantor-openmpi" 2 "$cores2" "$example" "K_1:2 K_2:2"
    if [ -n "${BEFORE:-}" ]; then
      measure "before,$loops-loops" "$BEFORE/grelvantor-openmpi" 2 "$cores2" "$example" "K_1:2 K_2:2"
    fi
    measure "after,$loops-loops,user-0" "$BIN/grelvantor-openmpi" 2 "$cores2" "$example" \
      "K_1:2 K_2:2" OMPI_MCA_mpi_yield_when_idle=0
    measure "after,$loops-loops,user-1" "$BIN/grelvantor-openmpi" 2 "$cores2" "$example" \
      "K_1:2 K_2:2" OMPI_MCA_mpi_yield_when_idle=1
    kill "${busy[@]}"
    wait "${busy[@]}" 2> /dev/null || true
  done
  every_run=0
fi
if want 4; then
  echo
  echo "== (4) example, K = 2, 2 processes under Open MPI's default binding, a busy loop on each of"
  echo "   cores $bound_cores ($(idle_of "$bound_cores"))"
  header
  reference=
  busy=()
  for core in ${bound_cores//,/ }; do
    taskset -c "$core" sh -c 'while :; do :; done' &
    busy+=($!)
  done
  measure after,bound,nothing-set "$BIN/grelvantor-openmpi" 2 bound "$example" "K_1:2 K_2:2"
  measure after,bound,user-1 "$BIN/grelvantor-openmpi" 2 bound "$example" "K_1:2 K_2:2" \
    OMPI_MCA_mpi_yield_when_idle=1
  measure after,bound,user-0 "$BIN/grelvantor-openmpi" 2 bound "$example" "K_1:2 K_2:2" \
    OMPI_MCA_mpi_yield_when_idle=0
  if [ -n "${BEFORE:-}" ]; then
    measure before,bound,nothing-set "$BEFORE/grelvantor-openmpi" 2 bound "$example" "K_1:2 K_2:2"
  fi
  kill "${busy[@]}"
  wait "${busy[@]}" 2> /dev/null || true
fi

# The sched_yield calls of all processes of a case, REPEATS traced runs of the example at K = 2:
# its label, program directory, processes, cores (as launcher() takes them), environment words.
# Prints the median and range of the calls, or the timeout.
count_yields() {
  local label=$1 programs=$2 np=$3 cores=$4 dir i; shift 4
  local calls=$work/$label.calls
  : > "$calls"
  for ((i = 1; i <= repeats; i++)); do
    dir=$work/$label.trace.$i
    mkdir -p "$dir"
    cp "$example"/* "$dir/"
    TRACE=1 run "$dir" "$cores" "$np" "$work/$label.trace.seconds" "$@" -- \
      "$programs/grelvantor-openmpi" MPI:1 INP:example.par K_1:2 K_2:2 || break
    awk '$NF == "sched_yield" { calls = $4 } END { print calls + 0 }' "$dir/trace.txt" >> "$calls"
  done
  if [ "$(wc -l < "$calls")" -lt "$repeats" ]; then
    printf '%-34s %s\n' "$label" "timeout (> $limit s)"
  else
    sort -n "$calls" | awk -v label="$label" '{ v[NR] = $1 }
      END { printf "%-34s %8d  %d-%d\n", label, v[int((NR + 1) / 2)], v[1], v[NR] }'
  fi
}

if want 5 && command -v strace > /dev/null; then
  echo
  echo "== (5) sched_yield calls of all processes, example, K = 2, no busy loops"
  printf '%-34s %8s  %s\n' run calls range
  count_yields after,bound,nothing-set "$BIN" 2 bound
  count_yields after,bound,user-0 "$BIN" 2 bound OMPI_MCA_mpi_yield_when_idle=0
  count_yields after,2-on-2,nothing-set "$BIN" 2 "$cores2"
  count_yields after,2-on-2,user-0 "$BIN" 2 "$cores2" OMPI_MCA_mpi_yield_when_idle=0
  count_yields after,3-on-2,nothing-set "$BIN" 3 "$cores2"
  if [ -n "${BEFORE:-}" ]; then
    count_yields before,bound,nothing-set "$BEFORE" 2 bound
    count_yields before,2-on-2,nothing-set "$BEFORE" 2 "$cores2"
  fi
fi

if want 6; then
  echo
  echo "== (6) 1000 x 20000 SNPs, K = 3, 2 processes with OpenMP threads"
  header
  for layout in "2 $cores2" "4 $cores2" "4 $cores4"; do
    read -r threads cores <<< "$layout"
    for ((round = 1; round <= repeats; round++)); do
      for yield in 1 0; do
        dir=$work/threads.$threads.$cores.$yield.$round
        mkdir -p "$dir"
        ln -s "$sample"/sample.* "$dir/"
        cp "$sample/run.par" "$dir/"
        run "$dir" "$cores" 2 "$work/threads.$threads.$cores.$yield.seconds" \
          OMPI_MCA_mpi_yield_when_idle=$yield -- "$BIN/grelvantor-openmpi" MPI:1 OMP:"$threads" \
          INP:run.par || true
      done
    done
    for yield in 1 0; do
      printf '%-34s %s\n' "OMP:$threads on $cores, user-$yield" \
        "$(summary "$work/threads.$threads.$cores.$yield.seconds")"
    done
  done
fi
if want 7; then
  echo
  echo "== (7) example, K = 2, processes that mpiexec binds ($(idle_of "$cores2"); $bound_cores:"
  echo "   $(idle_of "$bound_cores"))"
  header
  reference=
  for cores in "list:$cores2" "set:$cores2"; do
    measure "after,3-${cores%%:*},nothing-set" "$BIN/grelvantor-openmpi" 3 "$cores" "$example" \
      "K_1:2 K_2:2"
    measure "after,3-${cores%%:*},user-1" "$BIN/grelvantor-openmpi" 3 "$cores" "$example" \
      "K_1:2 K_2:2" OMPI_MCA_mpi_yield_when_idle=1
    measure "after,3-${cores%%:*},user-0" "$BIN/grelvantor-openmpi" 3 "$cores" "$example" \
      "K_1:2 K_2:2" OMPI_MCA_mpi_yield_when_idle=0
    if [ -n "${BEFORE:-}" ]; then
      measure "before,3-${cores%%:*},nothing-set" "$BEFORE/grelvantor-openmpi" 3 "$cores" \
        "$example" "K_1:2 K_2:2"
    fi
  done
  # Processes with CPUs of their own: the program leaves the choice to Open MPI. Each layout is
  # its own reference: another number of processes may take another search path.
  for layout in "2 bound" "2 ordered:$cores2" "3 socket" "2 list:$cores2"; do
    read -r np cores <<< "$layout"
    reference=
    measure "after,$np-${cores%%:*},nothing-set" "$BIN/grelvantor-openmpi" "$np" "$cores" \
      "$example" "K_1:2 K_2:2"
    measure "after,$np-${cores%%:*},user-1" "$BIN/grelvantor-openmpi" "$np" "$cores" "$example" \
      "K_1:2 K_2:2" OMPI_MCA_mpi_yield_when_idle=1
  done
  if command -v strace > /dev/null; then
    echo
    echo "   sched_yield calls of all processes"
    printf '%-34s %8s  %s\n' run calls range
    for layout in "3 list:$cores2" "3 set:$cores2" "2 bound" "2 ordered:$cores2" "3 socket" \
        "2 list:$cores2"; do
      read -r np cores <<< "$layout"
      count_yields "after,$np-${cores%%:*},nothing-set" "$BIN" "$np" "$cores"
    done
    for layout in "2 bound" "2 ordered:$cores2" "3 socket"; do
      read -r np cores <<< "$layout"
      count_yields "after,$np-${cores%%:*},user-1" "$BIN" "$np" "$cores" \
        OMPI_MCA_mpi_yield_when_idle=1
    done
  fi
fi
echo
echo "load after: $(cat /proc/loadavg)"
