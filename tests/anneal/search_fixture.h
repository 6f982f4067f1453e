// A small data set made ready for the annealing search as the program makes it ready: the
// generated sample in the genotype store, then the run-wide set-up, the inbreeding summary and the
// set-up of replicate run 1 at the fixture's K, with the run's files in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anneal/anneal_fixture.h"
#include "anneal/search_state.h"
#include "common/cluster_records.h"
#include "genotype/genotype.h"
#include "genotype/sample_fixture.h"
#include "run/random.h"
#include "run/setup.h"
#include "support/process.h"

namespace grelvantor::testing {

struct SearchFixture {
  TempDir dir;
  Fixture data;
  explicit SearchFixture(FixtureOptions o, int32_t seed = -7) {
    reset_records();
    ::testing::internal::CaptureStdout();
    data = build_fixture(o);
    options.outfile = (dir / "out").string();
    options.K_LOW = options.K_HIGH = o.K;
    options.NumRun = 1;
    options.longrun = 0;
    options.idum = seed;
    ran1_state = Ran1State{};
    SetPara();
    ComIndInb();
    context.nprowcol = -1;
    InitialVar(1);
    ::testing::internal::GetCapturedStdout();
  }
  ~SearchFixture() { reset_records(); }
};

// The counts of every cluster recomputed from ClusterID and the fixture's genotypes.
struct Counts {
  std::vector<int32_t> sizes;
  std::vector<int32_t> allelecnt;
  std::vector<int32_t> numgene3;
};

inline Counts recount(const Fixture& f) {
  const int32_t K = context.numpop;
  const int32_t nall = genotypes.nallallele;
  Counts c;
  c.sizes.assign(static_cast<size_t>(K), 0);
  c.allelecnt.assign(static_cast<size_t>(nall) * static_cast<size_t>(K), 0);
  c.numgene3.assign(static_cast<size_t>(genotypes.numloci3) * static_cast<size_t>(K), 1);
  for (int32_t i = 1; i <= f.opt.N; ++i) {
    const int32_t k = partition.ClusterID(i);
    c.sizes[static_cast<size_t>(k - 1)] += 1;
    for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
      if (genotypes.numallele(l) < 2) continue;
      const Pair p = f.pair(i, l);
      if (p[1] <= 0) continue;
      const int32_t base = genotypes.alleleloc(l - 1);
      for (int32_t a : p) {
        if (a <= 0) continue;
        c.allelecnt[static_cast<size_t>(base + a - 1) + static_cast<size_t>(nall) * static_cast<size_t>(k - 1)] += 1;
        if (genotypes.locus3(l) > 0) {
          c.numgene3[static_cast<size_t>(genotypes.locus3(l) - 1) +
                     static_cast<size_t>(genotypes.numloci3) * static_cast<size_t>(k - 1)] += 1;
        }
      }
    }
  }
  return c;
}

inline Counts held_counts() {
  const int32_t K = context.numpop;
  Counts c;
  for (int32_t k = 1; k <= K; ++k) c.sizes.push_back(partition.clustersize(k));
  for (int32_t k = 1; k <= K; ++k) {
    for (int32_t a = 1; a <= genotypes.nallallele; ++a) c.allelecnt.push_back(clusters.allelecnt(a, k));
  }
  for (int32_t k = 1; k <= K; ++k) {
    for (int32_t r = 1; r <= genotypes.numloci3; ++r) c.numgene3.push_back(clusters.numgene3(r, k));
  }
  return c;
}

inline std::vector<int32_t> cluster_ids() {
  std::vector<int32_t> ids;
  for (int32_t i = 1; i <= options.numindiv; ++i) ids.push_back(partition.ClusterID(i));
  return ids;
}

}  // namespace grelvantor::testing
