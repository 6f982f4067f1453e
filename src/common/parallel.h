// The parallel layer: the one place that knows about MPI and OpenMP.
//
// The same subsystem sources build three programs. This header is all they see: the layer is
// compiled once without MPI or OpenMP (the serial program), once against MPICH and once against
// Open MPI. Every collective here is a no-op when the job has one process (or MPI was never
// started), so callers never test the process count before calling.
//
// Vocabulary: "rank" is this process's number in the world communicator, "size" the number of
// processes; "thread" is an OpenMP thread of this process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace grelvantor {

// --- What this build offers -------------------------------------------------------------------
bool par_built_with_mpi();     // false in the serial program
bool par_built_with_openmp();  // false in the serial program

// --- Process layout -----------------------------------------------------------------------------
// Starts MPI (funnelled threading: only the main thread calls MPI while OpenMP threads exist).
// Every process of the job calls it once (MPI_Init_thread is collective over the job). Unless the
// user set it, the Open MPI program first turns on Open MPI's mpi_yield_when_idle where more of
// the job's processes share one set of CPUs than it holds (unbound processes kept to a CPU set,
// or processes all bound to one CPU list or set), which Open MPI does not see by itself;
// elsewhere it leaves the choice to Open MPI. Returns false when the MPI start failed; in the
// serial build it does nothing and returns true.
bool par_start_mpi();
bool par_mpi_started();  // MPI_Init has been called and MPI_Finalize has not
int par_rank();          // 0 until MPI is started
int par_size();          // 1 until MPI is started
void par_finalize();     // shuts MPI down when it was started
// The value the MPI library took for one of its integer or true/false settings (an MPI_T control
// variable, e.g. Open MPI's "mpi_yield_when_idle": 1 on, 0 off); none when MPI is not started or
// the library has no such setting. Local to the calling process, no collective; the end-to-end
// tests' probe calls it to see what the library runs with.
std::optional<int> par_mpi_setting(const char* name);
[[noreturn]] void par_abort(int status);  // ends every process of the job (or just this one)

// --- Collectives on the world communicator ----------------------------------------------------
void par_barrier();
// In place: every process ends with the element-wise reduction over all processes.
void par_allreduce_sum(std::span<int32_t> values);
void par_allreduce_sum(std::span<int64_t> values);
void par_allreduce_sum(std::span<float> values);
void par_allreduce_sum(std::span<double> values);
void par_allreduce_max(std::span<int32_t> values);
void par_allreduce_max(std::span<int64_t> values);
void par_allreduce_max(std::span<double> values);
void par_allreduce_min(std::span<int32_t> values);
void par_allreduce_min(std::span<int64_t> values);
void par_allreduce_min(std::span<double> values);
// Out of place: result receives the reduction of input (same length).
void par_allreduce_sum(std::span<const int32_t> input, std::span<int32_t> result);
void par_allreduce_sum(std::span<const double> input, std::span<double> result);
// Scalar conveniences.
int32_t par_sum(int32_t value);
int64_t par_sum(int64_t value);
double par_sum(double value);
int32_t par_max(int32_t value);
int32_t par_min(int32_t value);
double par_max(double value);
// Rank 0's bytes are copied to every process.
void par_broadcast(std::span<char> bytes);
void par_broadcast(std::span<int32_t> values);

// --- OpenMP threads -----------------------------------------------------------------------------
// Sets the number of threads that parallel regions request; in the serial build it is always 1.
// Also switches every pooled worker thread to the floating-point mode of the program.
void par_set_threads(int count);
int par_threads();        // the count set above (1 in the serial build)
int par_thread_id();      // inside a parallel region: this thread's number, else 0
int par_team_size();      // inside a parallel region: the team's actual size, else 1
double par_cpu_seconds(); // process CPU time (all threads), for timing layout choices

// --- The search team ------------------------------------------------------------------------------
// Short parallel sections that run thousands of times a second (the moves of the clustering
// search) run on a team of threads kept for the whole program rather than in OpenMP regions: a
// section costs one wake-up and one join, and between sections the team's threads wait under the
// program's wait policy (par_wait_policy). par_team_run(threads, body) calls body(t, threads) for
// t = 0 .. threads - 1, t = 0 on the calling thread and the others on team threads, and returns
// when all have returned. In the serial program, and always for threads <= 1, the calls run one
// after the other on the calling thread, so work split by t gives the same result everywhere. A
// body must not call par_team_run, nor start OpenMP regions, nor stop the program.
using TeamBody = void (*)(void* context, int t, int team);
void par_team_dispatch(int threads, TeamBody body, void* context);
template <typename Body>
void par_team_run(int threads, const Body& body) {
  if (threads <= 1) {
    body(0, 1);
    return;
  }
  par_team_dispatch(
      threads, [](void* context, int t, int team) { (*static_cast<const Body*>(context))(t, team); },
      const_cast<void*>(static_cast<const void*>(&body)));
}

// How waiting threads wait: OMP_WAIT_POLICY when the user set it (active: keep spinning;
// passive: sleep at once), otherwise passive after a short spin that yields the core at every
// turn (par_default_spin_us), so that a thread wakes at once for the next section of a busy
// search but never holds a core that another thread waits for. The OpenMP runtime gets the
// user's policy or passive (par_prepare_process).
enum class WaitPolicy { Default, Active, Passive };
WaitPolicy par_wait_policy();
inline constexpr int par_default_spin_us = 50;

// Called first thing in main with argv: in the MPI programs, when the user set no
// OMP_WAIT_POLICY, restarts the program with OMP_WAIT_POLICY=passive (the OpenMP runtime reads it
// only when it starts), so that its idle threads sleep instead of spinning, and the restarted
// process keeps the name it had (as ps, top and pgrep show it); otherwise, and in the serial
// program, does nothing.
void par_prepare_process(char** argv);

// A contiguous block of an index range lo..hi (inclusive, n = hi - lo + 1 entries) for thread t of
// a team of size T: t gets lo + t*chunk .. lo + (t+1)*chunk - 1 with chunk = n / T, and the last
// thread everything from lo + (T-1)*chunk up to hi. Every entry belongs to exactly one thread,
// whatever team size the runtime grants.
struct IndexBlock {
  int64_t first;
  int64_t last;  // first > last: empty
};
constexpr IndexBlock thread_block(int64_t lo, int64_t hi, int t, int team) {
  const int64_t n = hi - lo + 1;
  if (n <= 0) return {lo, lo - 1};
  const int64_t chunk = n / team;
  const int64_t first = lo + t * chunk;
  const int64_t last = (t == team - 1) ? hi : first + chunk - 1;
  return {first, last};
}

// Adds per-thread partial sums in thread order, so a threaded floating-point reduction gives the
// same total for the same team size on every run.
template <typename T>
T ordered_sum(std::span<const T> partials) {
  T total{};
  for (const T& p : partials) total += p;
  return total;
}

}  // namespace grelvantor
