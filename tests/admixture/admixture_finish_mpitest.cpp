// The steps after the estimate's loop on 1, 2 and 3 processes, each holding a slice of the loci:
// the finished proportions, labels, frequencies and part files agree with one process holding
// every locus (pairwise Fst and the all-loci F-statistics up to the order of the sums over the
// processes), the individual-by-locus file is the same file, the label standardisation gives
// the same labels, and a process that cannot read the reference leaves no other waiting. Three
// replicate estimates at K = 3 that start from differently numbered partitions end with the
// same labels once the later runs are matched against the first run's admixture table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "admixture/admixture.h"
#include "admixture/admixture_finish_internal.h"
#include "admixture/estimate_setup.h"
#include "admixture/finish_fixture.h"
#include "admixture/reference_report.h"
#include "common/admixture_result.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "freqmodel/fixture.h"
#include "run/random.h"
#include "support/process.h"

namespace grelvantor {
namespace {

// A directory shared by all processes (rank 0 names it, everyone uses it), removed at the end.
struct SharedDir {
  std::filesystem::path path;
  SharedDir() {
    std::vector<int32_t> id = {static_cast<int32_t>(::getpid())};
    par_broadcast(std::span<int32_t>(id));
    path = std::filesystem::temp_directory_path() / ("grelvantor_admix_mpi_" + std::to_string(id[0]));
    if (par_rank() == 0) std::filesystem::create_directories(path);
    par_barrier();
  }
  ~SharedDir() {
    par_barrier();
    if (par_rank() == 0) std::filesystem::remove_all(path);
  }
};

struct Slice {
  int32_t mkl1, mkl2;
};
Slice my_slice(int32_t loci) {
  const int32_t rank = par_rank(), size = par_size();
  const int32_t share = loci / size;
  const int32_t mkl1 = 1 + rank * share;
  return {mkl1, rank == size - 1 ? loci : mkl1 + share - 1};
}

// Collectives on (the real process count) or off (this process alone holds every locus).
void as_processes(int32_t count, int32_t rank) {
  layout.numthreads = count;
  layout.threadid = rank;
}

// The state the estimate leaves, for the data d at the slice mkl1..mkl2: proportions and the
// partition from fixed seeds, cluster counts that depend only on the data locus and allele.
EstimateOutcome estimate_state(const freqtest::Dataset& d, int32_t mkl1, int32_t mkl2, int32_t K) {
  freqtest::install(d, mkl1, mkl2);
  freqtest::setup_run(K, 0);
  genotypes.numallele2.resize(mkl1, mkl2);
  for (int32_t l = mkl1; l <= mkl2; ++l) genotypes.numallele2(l) = genotypes.numallele(l);
  genotypes.nallallelet = 0;
  for (int32_t m : d.numallele) genotypes.nallallelet += m;
  testing::set_random_result(K, d.n, 77);
  // Some individuals start flat, so the sharpening and agreement steps have work.
  for (int32_t i = 1; i <= d.n; i += 4)
    for (int32_t k = 1; k <= K; ++k) admixture.indivq(k, i) = 1.0f / static_cast<float>(K);
  admixture.allelefre.resize(1, K, 1, genotypes.nallallele);
  if (genotypes.numloci3 > 0) admixture.numgene.resize(1, genotypes.numloci3, 1, K, 0.0);
  for (int32_t l = mkl1; l <= mkl2; ++l)
    for (int32_t j = 1; j <= genotypes.numallele(l); ++j)
      for (int32_t k = 1; k <= K; ++k) {
        const double count = 0.5 + ((l * 7 + j * 3 + k * 5) % 13);
        admixture.allelefre(k, genotypes.alleleloc(l - 1) + j) = count;
        if (genotypes.numallele(l) >= 3) admixture.numgene(genotypes.locus3(l), k) += count;
      }
  admixture.popq.resize(1, K, 1, 199, 0.5f);
  admixture.popfst.resize(1, K, 1, 199, 0.1f);
  admixture.admixn = 3;
  EstimateOutcome o;
  o.NADMIX = {12, 0};
  o.inbflag = true;
  o.Fbar = 0.08f;
  o.nlow = 1;
  o.FSTMAXMIN = {0.3f, 0.01f};
  o.fstceiling = 0.001;
  o.R.resize(1, d.n, 1.0);
  for (int32_t i = 1; i <= d.n; i += 3) o.R(i) = 1.0 + 0.1 * (i % 7);
  return o;
}

struct Finished {
  std::vector<float> indivq, fstpop, Fis, Fst;
  std::vector<int32_t> cluster, order;
  std::vector<double> allelefre;  // [(k-1)*nA + a-1] over this process's alleles
};

Finished finish(const freqtest::Dataset& d, Slice s, int32_t K, const std::string& run) {
  EstimateOutcome o = estimate_state(d, s.mkl1, s.mkl2, K);
  options.LocusAdmixQ = true;
  options.LocusFst = 1;
  options.K_LOW = K;
  context.croutfile = run;
  ::testing::internal::CaptureStdout();
  finish_admixture(1, o);
  ::testing::internal::GetCapturedStdout();
  Finished f;
  f.indivq = admixture.indivq.vec();
  f.fstpop = admixture.fstpop.vec();
  f.Fis = partition.Fis.vec();
  f.Fst = partition.Fst.vec();
  f.cluster = partition.ClusterID.vec();
  f.order = admixture.clusterorder.vec();
  for (int32_t k = 1; k <= K; ++k)
    for (int64_t a = 1; a <= genotypes.nallallele; ++a) f.allelefre.push_back(admixture.allelefre(a, k));
  return f;
}

TEST(AdmixtureFinishSlices, EachSliceFinishesAsTheWholeData) {
  SharedDir dir;
  const int rank = par_rank(), size = par_size();
  const int32_t loci = 230, K = 3;
  layout.ompthd = 2;  // the threaded locus loops, where the build has threads
  const freqtest::Dataset d = freqtest::random_general(31, loci, 5, 19, 2);

  as_processes(1, 0);
  const Finished whole = finish(d, {1, loci}, K, (dir.path / ("whole" + std::to_string(rank))).string());
  std::vector<int32_t> whole_loc(static_cast<size_t>(loci) + 1, 0);
  for (int32_t l = 1; l <= loci; ++l) whole_loc[static_cast<size_t>(l)] = genotypes.alleleloc(l);
  const int64_t whole_na = genotypes.nallallele;

  as_processes(size, rank);
  const Slice s = my_slice(loci);
  const Finished part = finish(d, s, K, (dir.path / "part").string());

  EXPECT_EQ(part.indivq, whole.indivq);
  EXPECT_EQ(part.cluster, whole.cluster);
  EXPECT_EQ(part.order, whole.order);
  ASSERT_EQ(part.fstpop.size(), whole.fstpop.size());
  for (int32_t i = 1; i <= K; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      const size_t e = static_cast<size_t>((j - 1) + K * (i - 1));
      EXPECT_NEAR(part.fstpop[e], whole.fstpop[e], 1e-6f) << "fstpop(" << j << ", " << i << ")";
    }
  for (size_t k = 0; k < part.Fst.size(); ++k) {
    EXPECT_NEAR(part.Fst[k], whole.Fst[k], 1e-6f);
    EXPECT_NEAR(part.Fis[k], whole.Fis[k], 1e-6f);
  }
  const int64_t na = genotypes.nallallele, offset = whole_loc[static_cast<size_t>(s.mkl1 - 1)];
  for (int32_t k = 1; k <= K; ++k)
    for (int64_t a = 1; a <= na; ++a)
      ASSERT_EQ(part.allelefre[static_cast<size_t>((k - 1) * na + a - 1)],
                whole.allelefre[static_cast<size_t>((k - 1) * whole_na + offset + a - 1)]);

  par_barrier();
  if (rank == 0) {
    const std::string rows = testing::read_file(dir.path / "part.IndLocAdmix");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2 + 31 * loci);
    EXPECT_EQ(rows, testing::read_file(dir.path / "whole0.IndLocAdmix"));
    std::string merged;
    for (int r = 0; r < size; ++r) merged += testing::read_file(dir.path / ("part.F." + std::to_string(r)));
    EXPECT_EQ(std::count(merged.begin(), merged.end(), '\n'), loci);
    EXPECT_EQ(merged, testing::read_file(dir.path / "whole0.F.0"));
  }
}

TEST(AdmixtureFinishSlices, LabelStandardisationAgreesOnEveryProcessCount) {
  SharedDir dir;
  const int rank = par_rank(), size = par_size();
  testing::set_random_result(4, 90, 23);
  const Array2<float> reference = admixture.indivq;
  if (rank == 0) testing::write_admixture_report(dir.path / "ref", reference);
  par_barrier();
  // This run's cluster j is reference cluster (2, 4, 1, 3)(j).
  const std::vector<int32_t> sigma = {2, 4, 1, 3};
  for (int32_t i = 1; i <= 90; ++i)
    for (int32_t j = 1; j <= 4; ++j) admixture.indivq(j, i) = reference(sigma[static_cast<size_t>(j - 1)], i);

  auto standardise = [&](const std::string& file) {
    Array1<int32_t> out(1, 4, 0);
    float score = 0.0f;
    ran1_state = Ran1State{};
    options.idum = -5;
    ::testing::internal::CaptureStdout();
    labelstd(4, 2, file, out, score);
    ::testing::internal::GetCapturedStdout();
    return std::make_pair(out.vec(), score);
  };
  as_processes(1, 0);
  const auto alone = standardise((dir.path / "ref").string());
  const double next_alone = ran1();
  as_processes(size, rank);
  const auto together = standardise((dir.path / "ref").string());
  const double next_together = ran1();
  EXPECT_EQ(alone.first, (std::vector<int32_t>{3, 1, 4, 2}));
  EXPECT_EQ(together.first, alone.first);
  EXPECT_NEAR(together.second, alone.second, 1e-6f);
  EXPECT_EQ(next_together, next_alone);  // the same draws, in the same order
  EXPECT_EQ(par_max(together.first[0]), par_min(together.first[0]));

  // Only process 0 can read its reference: nobody standardises, nobody waits, nobody draws.
  const auto refused = standardise((dir.path / (rank == 0 ? "ref" : "absent")).string());
  const double next_refused = ran1();
  EXPECT_EQ(refused.second, size == 1 ? together.second : -1.0f);
  ran1_state = Ran1State{};
  options.idum = -5;
  if (size > 1) {
    EXPECT_EQ(next_refused, ran1());
  }
}

TEST(AdmixtureFinishSlices, FrequencyPartFilesReplaceThoseOfAnEarlierAttempt) {
  SharedDir dir;
  const int rank = par_rank(), size = par_size();
  context.croutfile = (dir.path / "run").string();
  const std::filesystem::path stale = dir.path / ("run.Freq." + std::to_string(rank));
  testing::write_file(stale, "left by an interrupted attempt\n");
  options.OutAlleleFre = 1;
  write_frequency_part_files();
  // With several processes the stale file is gone before the writer makes a new one: nothing of
  // it is left; one process writes no part file at all and leaves the name alone.
  if (size == 1) {
    EXPECT_TRUE(std::filesystem::exists(stale));
  } else if (std::filesystem::exists(stale)) {
    EXPECT_EQ(testing::read_file(stale).find("left by an interrupted attempt"), std::string::npos);
  }
}

TEST(AdmixtureFinishSlices, ReplicateRunsEndWithTheSameLabels) {
  SharedDir dir;
  testing::SimSpec spec;
  spec.numindiv = 60;
  spec.numloci = 400;
  spec.numpops = 3;
  spec.fst = 0.12;
  spec.seed = 8;
  const testing::SimSample s = testing::simulate_snp_sample(spec);
  // The search of each replicate numbered the same three groups differently.
  const std::vector<std::vector<int32_t>> numbering = {{1, 2, 3}, {3, 1, 2}, {2, 3, 1}};
  // Replicate run 1's report numbers the groups in its own order (as when run 1 was matched
  // against the run at K - 1): its cluster r is cluster tau(r) of run 1's estimate.
  const std::vector<int32_t> tau = {2, 3, 1};
  std::vector<int32_t> report_ids;
  Array2<float> report_q;
  for (int32_t run = 1; run <= 3; ++run) {
    SCOPED_TRACE("replicate run " + std::to_string(run));
    std::vector<int32_t> assign;
    for (int32_t p : s.population) assign.push_back(numbering[static_cast<size_t>(run - 1)][static_cast<size_t>(p - 1)]);
    // Each process reads its own copy of the sample.
    const std::filesystem::path data = dir.path / ("data" + std::to_string(par_rank()) + "_" + std::to_string(run));
    std::filesystem::create_directories(data);
    ::testing::internal::CaptureStdout();
    testing::prepare_admixture_run(s, testing::EstimateSetup{3, assign, 0, false}, data);
    // Every replicate is a run of the same output name in the same folder.
    options.outfile = (dir.path / "out").string();
    options.K_LOW = 2;
    context.Replicate = run;
    context.croutfile = options.outfile + "_K_3_R_" + std::to_string(run);
    ComputeQ(run);
    const std::string screen = ::testing::internal::GetCapturedStdout();
    if (run == 1) {
      report_q.resize(1, 3, 1, spec.numindiv);
      for (int32_t i = 1; i <= spec.numindiv; ++i) {
        for (int32_t r = 1; r <= 3; ++r) report_q(r, i) = admixture.indivq(tau[static_cast<size_t>(r - 1)], i);
        const int32_t own = partition.ClusterID(i);
        for (int32_t r = 1; r <= 3; ++r)
          if (tau[static_cast<size_t>(r - 1)] == own) report_ids.push_back(r);
      }
      // The report of replicate run 1, as the report writer leaves it for the later runs.
      if (par_rank() == 0) testing::write_admixture_report(context.croutfile, report_q);
      par_barrier();
      continue;
    }
    if (par_rank() == 0) {
      EXPECT_NE(screen.find("Max similarity between the 2 admixture matrixes:1.00"), std::string::npos);
    }
    EXPECT_EQ(partition.ClusterID.vec(), report_ids);
    for (int32_t i = 1; i <= spec.numindiv; ++i)
      for (int32_t k = 1; k <= 3; ++k) ASSERT_NEAR(admixture.indivq(k, i), report_q(k, i), 0.002) << i << " " << k;
  }
  reset_clock_source();
}

}  // namespace
}  // namespace grelvantor
