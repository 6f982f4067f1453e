// Compiled three times: plain (serial program), and with GRELVANTOR_WITH_MPI and
// GRELVANTOR_WITH_OPENMP against MPICH or Open MPI. No other file includes mpi.h or omp.h.
#include "common/parallel.h"
#include "common/parallel_internal.h"

#include <sched.h>
#include <strings.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

#include "common/fpmode.h"

#ifdef GRELVANTOR_WITH_MPI
#include <mpi.h>
#endif
#ifdef GRELVANTOR_WITH_OPENMP
#include <omp.h>
#endif

namespace grelvantor {

namespace {
int g_rank = 0;
int g_size = 1;
[[maybe_unused]] bool g_started = false;
int g_threads = 1;

#ifdef GRELVANTOR_WITH_MPI
bool collective() { return g_started && g_size > 1; }

template <typename T>
MPI_Datatype mpi_type();
template <> MPI_Datatype mpi_type<int32_t>() { return MPI_INT32_T; }
template <> MPI_Datatype mpi_type<int64_t>() { return MPI_INT64_T; }
template <> MPI_Datatype mpi_type<float>() { return MPI_FLOAT; }
template <> MPI_Datatype mpi_type<double>() { return MPI_DOUBLE; }

// MPI counts are int: large arrays go in pieces.
constexpr int64_t kMaxPiece = 1 << 30;

template <typename T>
void reduce_in_place(std::span<T> values, MPI_Op op) {
  if (!collective()) return;
  for (int64_t at = 0; at < static_cast<int64_t>(values.size()); at += kMaxPiece) {
    const int64_t n = std::min<int64_t>(kMaxPiece, static_cast<int64_t>(values.size()) - at);
    MPI_Allreduce(MPI_IN_PLACE, values.data() + at, static_cast<int>(n), mpi_type<T>(), op,
                  MPI_COMM_WORLD);
  }
}
template <typename T>
void reduce_out_of_place(std::span<const T> input, std::span<T> result, MPI_Op op) {
  if (!collective()) {
    std::copy(input.begin(), input.end(), result.begin());
    return;
  }
  for (int64_t at = 0; at < static_cast<int64_t>(input.size()); at += kMaxPiece) {
    const int64_t n = std::min<int64_t>(kMaxPiece, static_cast<int64_t>(input.size()) - at);
    MPI_Allreduce(input.data() + at, result.data() + at, static_cast<int>(n), mpi_type<T>(), op,
                  MPI_COMM_WORLD);
  }
}
#define GRELVANTOR_REDUCE(values, op) reduce_in_place(values, op)
#define GRELVANTOR_REDUCE2(in, out, op) reduce_out_of_place(in, out, op)
#else
#define GRELVANTOR_REDUCE(values, op) (void)(values)
#define GRELVANTOR_REDUCE2(in, out, op) std::copy((in).begin(), (in).end(), (out).begin())
#endif

#if defined(GRELVANTOR_WITH_MPI) && defined(OPEN_MPI)
// The CPUs this process may run on (its affinity set), or none when the system does not say.
std::optional<int> cpus_of_this_process() {
  // The set's size in the kernel grows with the machine; a mask too small for it is refused.
  for (std::size_t words = 16; words <= (std::size_t{1} << 16); words *= 2) {
    std::vector<unsigned long> mask(words, 0);
    if (sched_getaffinity(0, words * sizeof(unsigned long),
                          reinterpret_cast<cpu_set_t*>(mask.data())) == 0) {
      int count = 0;
      for (const unsigned long word : mask) count += std::popcount(word);
      return count;
    }
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

// Whether every process of the job on this node runs on the same CPUs as this one. Reads the
// variables Open MPI gives each process it starts. Open MPI says it bound a process through
// OMPI_MCA_orte_bound_at_launch (under its default binding and any --bind-to but none); an
// unbound process inherits the set of mpiexec, as all the others do. Given a CPU list or set
// (--cpu-list, --cpu-set: OMPI_MCA_hwloc_base_cpu_list or _cpu_set), Open MPI binds every process
// to the whole of it, unless asked for one CPU each (--bind-to cpu-list:ordered); this process
// holding as many CPUs as the list tells the two apart (or more: the list names cores unless
// mpiexec is told to count hardware threads, and the system counts each thread of a core). Without
// a list, Open MPI placed the bound processes on CPUs it counts itself, which it compares with the
// processes on its own.
bool job_processes_share_these_cpus(int cpus) {
  const char* bound = std::getenv("OMPI_MCA_orte_bound_at_launch");
  if (bound == nullptr || std::strcmp(bound, "1") != 0) return true;
  const char* list = std::getenv("OMPI_MCA_hwloc_base_cpu_list");
  if (list == nullptr || list[0] == '\0') list = std::getenv("OMPI_MCA_hwloc_base_cpu_set");
  if (list == nullptr) return false;
  const std::optional<int> listed = cpus_in_list(list);
  return listed.has_value() && cpus >= *listed;
}

// Whether more of the job's processes on this node (OMPI_COMM_WORLD_LOCAL_SIZE) share this
// process's CPUs than there are of them: there they take each other's CPUs while they wait.
bool job_processes_outnumber_their_cpus() {
  const char* local_size = std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE");
  if (local_size == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  const long processes = std::strtol(local_size, &end, 10);
  if (errno != 0 || end == local_size || *end != '\0') return false;
  const std::optional<int> cpus = cpus_of_this_process();
  return cpus.has_value() && processes > *cpus && job_processes_share_these_cpus(*cpus);
}

// Whether a value holds nothing but blanks (spaces and tabs), or nothing at all.
bool blank(const char* text) { return text[std::strspn(text, " \t")] == '\0'; }

// A waiting Open MPI process polls without giving its CPU away unless mpi_yield_when_idle is on,
// and Open MPI turns it on by itself only when it counts more processes than the machine's
// slots, not the CPUs the processes were kept to (taskset, a batch system's set, a CPU list
// given to mpiexec). Processes that share fewer CPUs than they are then poll on the CPUs the
// others need, and each collective waits for the scheduler. Yielding mends that, but everywhere
// else it costs: each wait becomes a system call (a fifth of a search on CPUs of the job's own),
// and beside other busy work it hands the CPU to that work at every wait. So it is turned on only
// where the job's own processes that share a set of CPUs outnumber them; elsewhere (bound
// processes with CPUs of their own, or no more processes than CPUs) Open MPI chooses as it does
// alone: 3 processes bound together to 2 CPUs polled for more than a minute over the example at
// K = 2 and yielding took 2 s, while 2 bound a CPU each gained nothing by yielding. OpenMP threads
// are not counted: a process's threads sleep while it waits in MPI, and 2 processes of 2 or 4
// threads on 2 or 4 CPUs ran faster polling than yielding. A value the user gave in the
// environment or through mpiexec --mca (the same variable) is kept; an empty one, or one of
// blanks only, counts as none (Open MPI takes it for no value and leaves yielding off). Open MPI
// reads the variable inside MPI_Init.
void settle_open_mpi_yield() {
  constexpr const char* kYield = "OMPI_MCA_mpi_yield_when_idle";
  const char* users = std::getenv(kYield);
  if (users != nullptr && !blank(users)) return;
  if (job_processes_outnumber_their_cpus()) {
    setenv(kYield, "1", 1);
  } else {
    unsetenv(kYield);
  }
}
#endif
}  // namespace

std::optional<int> cpus_in_list(const char* text) {
  constexpr long kHighest = 1 << 16;  // above the CPUs of any machine; bounds a range's work
  std::set<long> cpus;
  const char* at = text;
  while (true) {
    char* end = nullptr;
    if (!std::isdigit(static_cast<unsigned char>(*at))) return std::nullopt;
    const long first = std::strtol(at, &end, 10);
    long last = first;
    if (*end == '-') {
      at = end + 1;
      if (!std::isdigit(static_cast<unsigned char>(*at))) return std::nullopt;
      last = std::strtol(at, &end, 10);
    }
    if (last < first || last > kHighest) return std::nullopt;
    for (long cpu = first; cpu <= last; ++cpu) cpus.insert(cpu);
    if (*end == '\0') return static_cast<int>(cpus.size());
    if (*end != ',') return std::nullopt;
    at = end + 1;
  }
}

bool par_built_with_mpi() {
#ifdef GRELVANTOR_WITH_MPI
  return true;
#else
  return false;
#endif
}

bool par_built_with_openmp() {
#ifdef GRELVANTOR_WITH_OPENMP
  return true;
#else
  return false;
#endif
}

bool par_start_mpi() {
#ifdef GRELVANTOR_WITH_MPI
#ifdef OPEN_MPI
  settle_open_mpi_yield();
#endif
  int provided = 0;
  if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) return false;
  g_started = true;
  MPI_Comm_rank(MPI_COMM_WORLD, &g_rank);
  MPI_Comm_size(MPI_COMM_WORLD, &g_size);
#endif
  return true;
}

bool par_mpi_started() {
#ifdef GRELVANTOR_WITH_MPI
  int initialized = 0, finalized = 0;
  MPI_Initialized(&initialized);
  MPI_Finalized(&finalized);
  return initialized && !finalized;
#else
  return false;
#endif
}

int par_rank() { return g_rank; }
int par_size() { return g_size; }

void par_finalize() {
#ifdef GRELVANTOR_WITH_MPI
  if (par_mpi_started()) MPI_Finalize();
  g_started = false;
#endif
}

std::optional<int> par_mpi_setting(const char* name) {
#ifdef GRELVANTOR_WITH_MPI
  if (!par_mpi_started()) return std::nullopt;
  int provided = 0;
  if (MPI_T_init_thread(MPI_THREAD_SINGLE, &provided) != MPI_SUCCESS) return std::nullopt;
  std::optional<int> value;
  int index = 0;
  int name_length = 0, description_length = 0, verbosity = 0, binding = 0, scope = 0;
  MPI_Datatype type = MPI_DATATYPE_NULL;
  MPI_T_enum enumeration = MPI_T_ENUM_NULL;
  MPI_T_cvar_handle handle = MPI_T_CVAR_HANDLE_NULL;
  int count = 0;
  if (MPI_T_cvar_get_index(name, &index) == MPI_SUCCESS &&
      MPI_T_cvar_get_info(index, nullptr, &name_length, &verbosity, &type, &enumeration, nullptr,
                          &description_length, &binding, &scope) == MPI_SUCCESS &&
      binding == MPI_T_BIND_NO_OBJECT && (type == MPI_INT || type == MPI_C_BOOL) &&
      MPI_T_cvar_handle_alloc(index, nullptr, &handle, &count) == MPI_SUCCESS) {
    if (count == 1) {
      int number = 0;
      bool flag = false;
      const int status = type == MPI_INT ? MPI_T_cvar_read(handle, &number)
                                         : MPI_T_cvar_read(handle, &flag);
      if (status == MPI_SUCCESS) value = type == MPI_INT ? number : static_cast<int>(flag);
    }
    MPI_T_cvar_handle_free(&handle);
  }
  MPI_T_finalize();
  return value;
#else
  (void)name;
  return std::nullopt;
#endif
}

void par_abort(int status) {
#ifdef GRELVANTOR_WITH_MPI
  if (par_mpi_started() && g_size > 1) MPI_Abort(MPI_COMM_WORLD, status);
  if (par_mpi_started()) MPI_Finalize();
#endif
  std::exit(status);
}

void par_barrier() {
#ifdef GRELVANTOR_WITH_MPI
  if (collective()) MPI_Barrier(MPI_COMM_WORLD);
#endif
}

void par_allreduce_sum(std::span<int32_t> v) { GRELVANTOR_REDUCE(v, MPI_SUM); }
void par_allreduce_sum(std::span<int64_t> v) { GRELVANTOR_REDUCE(v, MPI_SUM); }
void par_allreduce_sum(std::span<float> v) { GRELVANTOR_REDUCE(v, MPI_SUM); }
void par_allreduce_sum(std::span<double> v) { GRELVANTOR_REDUCE(v, MPI_SUM); }
void par_allreduce_max(std::span<int32_t> v) { GRELVANTOR_REDUCE(v, MPI_MAX); }
void par_allreduce_max(std::span<int64_t> v) { GRELVANTOR_REDUCE(v, MPI_MAX); }
void par_allreduce_max(std::span<double> v) { GRELVANTOR_REDUCE(v, MPI_MAX); }
void par_allreduce_min(std::span<int32_t> v) { GRELVANTOR_REDUCE(v, MPI_MIN); }
void par_allreduce_min(std::span<int64_t> v) { GRELVANTOR_REDUCE(v, MPI_MIN); }
void par_allreduce_min(std::span<double> v) { GRELVANTOR_REDUCE(v, MPI_MIN); }
void par_allreduce_sum(std::span<const int32_t> in, std::span<int32_t> out) {
  GRELVANTOR_REDUCE2(in, out, MPI_SUM);
}
void par_allreduce_sum(std::span<const double> in, std::span<double> out) {
  GRELVANTOR_REDUCE2(in, out, MPI_SUM);
}

int32_t par_sum(int32_t value) { par_allreduce_sum(std::span<int32_t>(&value, 1)); return value; }
int64_t par_sum(int64_t value) { par_allreduce_sum(std::span<int64_t>(&value, 1)); return value; }
double par_sum(double value) { par_allreduce_sum(std::span<double>(&value, 1)); return value; }
int32_t par_max(int32_t value) { par_allreduce_max(std::span<int32_t>(&value, 1)); return value; }
int32_t par_min(int32_t value) { par_allreduce_min(std::span<int32_t>(&value, 1)); return value; }
double par_max(double value) { par_allreduce_max(std::span<double>(&value, 1)); return value; }

void par_broadcast(std::span<char> bytes) {
#ifdef GRELVANTOR_WITH_MPI
  if (!collective()) return;
  for (int64_t at = 0; at < static_cast<int64_t>(bytes.size()); at += kMaxPiece) {
    const int64_t n = std::min<int64_t>(kMaxPiece, static_cast<int64_t>(bytes.size()) - at);
    MPI_Bcast(bytes.data() + at, static_cast<int>(n), MPI_CHAR, 0, MPI_COMM_WORLD);
  }
#else
  (void)bytes;
#endif
}

void par_broadcast(std::span<int32_t> values) {
#ifdef GRELVANTOR_WITH_MPI
  if (!collective()) return;
  MPI_Bcast(values.data(), static_cast<int>(values.size()), MPI_INT32_T, 0, MPI_COMM_WORLD);
#else
  (void)values;
#endif
}

void par_set_threads(int count) {
#ifdef GRELVANTOR_WITH_OPENMP
  g_threads = count < 1 ? 1 : count;
  omp_set_dynamic(0);
  omp_set_num_threads(g_threads);
  // Pooled workers keep their own floating-point control word: set the mode in each of them.
#pragma omp parallel num_threads(g_threads)
  set_flush_to_zero();
#else
  (void)count;
  g_threads = 1;
#endif
}

int par_threads() { return g_threads; }

int par_thread_id() {
#ifdef GRELVANTOR_WITH_OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

int par_team_size() {
#ifdef GRELVANTOR_WITH_OPENMP
  return omp_get_num_threads();
#else
  return 1;
#endif
}

WaitPolicy par_wait_policy() {
  static const WaitPolicy policy = [] {
    if (std::getenv("GRELVANTOR_DEFAULT_WAIT_POLICY") != nullptr) return WaitPolicy::Default;
    const char* v = std::getenv("OMP_WAIT_POLICY");
    if (v == nullptr) return WaitPolicy::Default;
    if (strcasecmp(v, "active") == 0) return WaitPolicy::Active;
    if (strcasecmp(v, "passive") == 0) return WaitPolicy::Passive;
    return WaitPolicy::Default;
  }();
  return policy;
}

void par_prepare_process(char** argv) {
#ifdef GRELVANTOR_WITH_OPENMP
  // The restart runs /proc/self/exe, which finds the program wherever it lies and whatever the
  // PATH; but the kernel names a process after the file it executes, so every rank would show as
  // "exe" in ps, top and pgrep. The name from before the restart comes along in the environment
  // and is set back first thing, before any thread starts (threads take the process's name).
  constexpr const char* kNameVariable = "GRELVANTOR_PROCESS_NAME";
  if (const char* name = std::getenv(kNameVariable)) {
    prctl(PR_SET_NAME, name, 0, 0, 0);
    unsetenv(kNameVariable);
  }
  if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
  std::array<char, 16> name{};  // the kernel's name field: up to 15 characters and a zero
  if (prctl(PR_GET_NAME, name.data(), 0, 0, 0) == 0) setenv(kNameVariable, name.data(), 1);
  setenv("OMP_WAIT_POLICY", "passive", 1);
  setenv("GRELVANTOR_DEFAULT_WAIT_POLICY", "1", 1);
  execv("/proc/self/exe", argv);
  // Not restarted: the program goes on with the runtime's own policy and its own name.
  unsetenv(kNameVariable);
#else
  (void)argv;
#endif
}

#ifdef GRELVANTOR_WITH_OPENMP
namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Longest spin before a waiting thread sleeps, by policy.
std::chrono::nanoseconds spin_limit() {
  switch (par_wait_policy()) {
    case WaitPolicy::Active: return std::chrono::seconds(1);
    case WaitPolicy::Passive: return std::chrono::nanoseconds(0);
    default: return std::chrono::microseconds(par_default_spin_us);
  }
}

// Waits until `a` no longer holds `old`: spins up to the policy's limit, then sleeps in the
// kernel until a notify.
void wait_for_change(const std::atomic<uint32_t>& a, uint32_t old) {
  if (a.load(std::memory_order_acquire) != old) return;
  const std::chrono::nanoseconds limit = spin_limit();
  if (limit.count() > 0) {
    const auto start = std::chrono::steady_clock::now();
    // Under the default policy the spin yields the core at every turn: on a core of its own the
    // thread comes straight back, on a shared one whoever waits for the core runs first. Busy
    // spinning there took cores from the team's own working threads on a loaded machine (an
    // OMP:4 search ran 2.5 times as long as with passive waiting).
    const bool polite = par_wait_policy() == WaitPolicy::Default;
    for (uint32_t i = 1;; ++i) {
      if (polite) {
        sched_yield();
      } else {
        cpu_relax();
      }
      if (a.load(std::memory_order_acquire) != old) return;
      if ((polite || (i & 127u) == 0) && std::chrono::steady_clock::now() - start > limit) break;
    }
  }
  while (a.load(std::memory_order_acquire) == old) a.wait(old, std::memory_order_acquire);
}

// The team: workers 1..n-1 wait for a new generation, run their share, and count down `pending`;
// the caller is member 0. Every worker of the pool takes part in every generation (a share may be
// empty when the section asks for fewer threads), so a generation ends only when all have seen it.
class SearchTeam {
 public:
  ~SearchTeam() {
    if (workers_.empty()) return;
    stopping_ = true;
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& w : workers_) w.join();
  }

  void run(int threads, TeamBody body, void* context) {
    while (static_cast<int>(workers_.size()) < threads - 1) {
      const int t = static_cast<int>(workers_.size()) + 1;
      const uint32_t now = generation_.load(std::memory_order_relaxed);
      workers_.emplace_back([this, t, now] { work(t, now); });
    }
    body_ = body;
    context_ = context;
    team_ = threads;
    pending_.store(static_cast<uint32_t>(workers_.size()), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    body(context, 0, threads);
    for (uint32_t left; (left = pending_.load(std::memory_order_acquire)) != 0;) {
      wait_for_change(pending_, left);
    }
  }

 private:
  void work(int t, uint32_t seen) {
    set_flush_to_zero();
    for (;;) {
      wait_for_change(generation_, seen);
      seen = generation_.load(std::memory_order_acquire);
      if (stopping_) return;
      if (t < team_) body_(context_, t, team_);
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
    }
  }

  std::vector<std::thread> workers_;
  std::atomic<uint32_t> generation_{0};
  std::atomic<uint32_t> pending_{0};
  TeamBody body_ = nullptr;
  void* context_ = nullptr;
  int team_ = 1;
  bool stopping_ = false;
};

SearchTeam& search_team() {
  static SearchTeam team;
  return team;
}

}  // namespace
#endif

void par_team_dispatch(int threads, TeamBody body, void* context) {
#ifdef GRELVANTOR_WITH_OPENMP
  if (threads > 1) {
    search_team().run(threads, body, context);
    return;
  }
#endif
  for (int t = 0; t < std::max(threads, 1); ++t) body(context, t, std::max(threads, 1));
}

double par_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

}  // namespace grelvantor
