// Compiled three times: plain (serial program), and with GRELVANTOR_WITH_MPI and
// GRELVANTOR_WITH_OPENMP against MPICH or Open MPI. No other file includes mpi.h or omp.h.
#include "common/parallel.h"

#include <cstdlib>
#include <ctime>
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
}  // namespace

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

double par_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

}  // namespace grelvantor
