// A simulated sample made ready for the admixture estimate as the program makes it ready: the
// sample written as a .bed file and read by the genotype reader (each process its own slice),
// the run-wide set-up and inbreeding summary, the set-up of replicate run 1 at K, and a given
// partition with its counts and F-statistics. Shared by the tests and the benchmark; the screen
// output of the steps goes where the caller sends it.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/cluster_records.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "freqmodel/freqmodel.h"
#include "genotype/genotype.h"
#include "likelihood/likelihood.h"
#include "run/fatal.h"
#include "run/process_layout.h"
#include "run/setup.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {

struct EstimateSetup {
  int32_t K = 3;
  std::vector<int32_t> assign;  // cluster of each individual; empty: the sample's populations
  int32_t scaling = 0;
  bool whole = false;           // this process holds every locus and makes no collective call
};

inline void prepare_admixture_run(const SimSample& s, const EstimateSetup& e,
                                  const std::filesystem::path& dir) {
  const std::filesystem::path bed = dir / "sample.bed";
  write_bed(s, bed, true);
  options = RunOptions{};
  RunOptions& o = options;
  o.numindiv = s.numindiv;
  o.NumLoci = s.numloci;
  o.cnumindiv = std::to_string(s.numindiv);
  o.cnumloci = std::to_string(s.numloci);
  o.AllSNP = 1;
  o.DataForm = 5;
  o.dataname = bed.string();
  o.outfile = (dir / "out").string();
  o.missing = "-9";
  o.K_LOW = o.K_HIGH = e.K;
  o.NumRun = 1;
  o.Scaling = e.scaling;
  o.Model = 2;
  o.FrePrior = 2;
  o.KinShipQ = 0;
  layout.threadid = e.whole ? 0 : par_rank();
  layout.numthreads = e.whole ? 1 : par_size();
  layout.thd0q = par_rank() == 0;
  if (layout.ompthd < 1) layout.ompthd = 1;
  initialpara();
  // Every reading of the clock is a second later than the one before: pauses end at once.
  set_clock_source(ClockSource{[](int& h, int& m, int& sec) { h = m = sec = 0; },
                               [] {
                                 static double t = 0;
                                 return t += 1.0;
                               }});
  ReadData();
  SetPara();
  ComIndInb();
  context.numpop = e.K;
  context.cnumpop = std::to_string(e.K);
  context.nprowcol = -1;
  InitialVar(1);
  const std::vector<int32_t>& assign = e.assign.empty() ? s.population : e.assign;
  for (int32_t i = 1; i <= s.numindiv; ++i) partition.ClusterID(i) = assign[static_cast<size_t>(i - 1)];
  initialp(0);
  ComputeFST(0, std::span<float>(partition.Fis.data(), static_cast<size_t>(e.K)),
             std::span<float>(partition.Fst.data(), static_cast<size_t>(e.K)));
}

}  // namespace grelvantor::testing
