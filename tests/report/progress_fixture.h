// A small run for the progress-log tests: K clusters, a few individuals, a temporary directory
// for the run's files and a fixed time of day (13:05:09).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/cluster_records.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "report/progress_log.h"
#include "report/progress_log_internal.h"
#include "run/text.h"
#include "support/process.h"

namespace grelvantor::testing {

class ProgressRun : public ::testing::Test {
 protected:
  void SetUp() override {
    layout.thd0q = true;  // the screen lines are process 0's; earlier tests may have silenced it
    reset_progress_log();
    set_progress_clock([] { return std::string("130509.123"); });
  }
  void TearDown() override {
    set_progress_clock({});
    reset_progress_log();
  }

  // K clusters, replicate run `run`, the partition `ids` and per-cluster Fst and Fis.
  void set_run(int32_t K, int32_t run, const std::vector<int32_t>& ids,
               const std::vector<float>& fst, const std::vector<float>& fis) {
    context.numpop = K;
    context.cnumpop = itod(K);
    context.Replicate = run;
    context.croutfile = (dir_ / "out_K_R").string();
    options.numindiv = static_cast<int32_t>(ids.size());
    partition.ClusterID.resize(1, options.numindiv);
    for (size_t i = 0; i < ids.size(); ++i) partition.ClusterID(static_cast<int64_t>(i) + 1) = ids[i];
    partition.Fst.resize(1, K);
    partition.Fis.resize(1, K);
    for (int32_t k = 1; k <= K; ++k) {
      partition.Fst(k) = fst[static_cast<size_t>(k - 1)];
      partition.Fis(k) = fis[static_cast<size_t>(k - 1)];
    }
  }

  std::filesystem::path log1() const { return context.croutfile + ".Log1"; }
  std::filesystem::path log() const { return context.croutfile + ".Log"; }
  int64_t log1_records() const {
    if (!std::filesystem::exists(log1())) return 0;
    return static_cast<int64_t>(std::filesystem::file_size(log1())) /
           log1_record_bytes(context.numpop);
  }

  TempDir dir_;
};

}  // namespace grelvantor::testing
