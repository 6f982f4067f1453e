// A short search of held-back single moves traced move by move, with or without the estimates of
// the move evaluation: a search with estimates must make exactly the moves, draws and records of
// one without them, whatever the numbers of threads and processes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "anneal/anneal_internal.h"
#include "anneal/search_fixture.h"
#include "likelihood/likelihood.h"
#include "likelihood/likelihood_internal.h"
#include "run/random.h"

namespace grelvantor::testing {

inline FixtureOptions snp_sample(int32_t loci = 150) {
  FixtureOptions o;
  o.kind = testing::DataKind::Snp;
  o.N = 60;
  o.K = 3;
  o.NumLoci = loci;
  o.missing = 0.04;
  o.separated = true;
  return o;
}

struct Trace {
  std::vector<int> outcomes;
  std::vector<double> current;      // LOGPRB(1) after each move
  std::vector<int32_t> partition;   // ClusterID after the last move
  std::vector<double> t1;
  double next_draw = 0.0;
};

// Cold steps with a low acceptance rate, so that single moves are held back and mostly turned down.
// `sample` may slice the loci over processes; `threads` sets the team of every process.
inline Trace search_trace(bool estimates, const FixtureOptions& sample, int32_t threads = 1) {
  estimate_control().allowed = estimates;
  estimate_control().made = 0;
  SearchFixture fx(sample);
  layout.ompthd = threads;
  SearchState st;
  Schedule sch;
  search_set_up(st, sch);
  search_start(st, sch);
  Trace t;
  ::testing::internal::CaptureStdout();
  for (const double temperature : {20.0, 2.0, 0.2}) {
    for (int32_t step = 1; step <= 3; ++step) {
      st.step = step;
      search_begin_step(st, sch);
      st.temperature = temperature;
      st.imove = 100;
      for (int32_t m = 0; m < 300; ++m) {
        st.NSUCC[1] = 0;  // rate 0: single moves are held back
        st.rate = 0.0;
        ++st.iterate;
        t.outcomes.push_back(static_cast<int>(move_step(st, sch)));
        t.current.push_back(st.LOGPRB[1]);
      }
    }
  }
  ::testing::internal::GetCapturedStdout();
  for (int32_t i = 1; i <= options.numindiv; ++i) t.partition.push_back(partition.ClusterID(i));
  t.t1 = {st.T1[1], st.T1[2]};
  t.next_draw = ran1();
  estimate_control().allowed = true;
  return t;
}

}  // namespace grelvantor::testing
