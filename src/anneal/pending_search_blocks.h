// TEMPORARY: the interface of the search building blocks (start partition, partition prior, split,
// reassignment by likelihood and the search record annealvar) that are being built on another
// branch. These declarations mirror that branch's src/anneal/anneal_internal.h so that the driver
// compiles before it lands; when it does, this file and pending_search_blocks.cpp are deleted and
// the includes switch to "anneal/anneal_internal.h".
#pragma once

#include <array>
#include <cstdint>

#include "common/array.h"

namespace grelvantor {

struct AnnealVar {
  Array1<double> q;                  // (1:K), plus K+1 (loci used) with several processes
  std::array<int32_t, 3> mimaloc{};  // mimaloc(1:2): first smallest and first largest cluster
};
extern AnnealVar annealvar;

void initialq();
void ewensamp(double& logL);
void findpopfis(int32_t& cluster, double scale);
void split(int32_t cluster, int32_t count, int32_t& moved);
void updateq(int32_t ind, double rate, int32_t mode, double scale);

}  // namespace grelvantor
