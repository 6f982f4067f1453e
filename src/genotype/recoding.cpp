// Final allele counts, the compaction of monomorphic SNPs and the allele statistics over all
// processes: the steps of the genotype reader that follow the reading of the rows.
#include <algorithm>
#include <utility>
#include <vector>

#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/packed.h"
#include "genotype/reader_internal.h"

namespace grelvantor::reader {

// Reads: numallele3(mkl1:mkl2). Writes: numallele, nlocus128, locus128. All processes, serial.
void fold_allele_counts() {
  GenotypeStore& g = genotypes;
  g.locus128.clear();
  for (int64_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    if (g.numallele3(l) < 128) {
      g.numallele(l) = static_cast<int8_t>(g.numallele3(l));
    } else {
      g.numallele(l) = 127;
      g.locus128.push_back(static_cast<int32_t>(l));
    }
  }
  g.nlocus128 = static_cast<int32_t>(g.locus128.size());
}

// Reads: DataForm. Writes: rawsnpid(1:2), numallele (layout 1). All processes, serial.
void finish_snp_allele_counts() {
  GenotypeStore& g = genotypes;
  g.rawsnpid.resize(1, 2);
  g.rawsnpid(1) = AlleleName{'1', ' ', ' '};
  g.rawsnpid(2) = AlleleName{'2', ' ', ' '};
  if (options.DataForm == 1) {
    for (int64_t l = layout.mkl1; l <= layout.mkl2; ++l) {
      if (g.numallele(l) < 2) g.numallele(l) = 1;
    }
  }
}

namespace {

// The slot moves of the compaction: slot `to` (monomorphic) receives the genotypes of locus
// `from` (polymorphic, above it). No slot is both a source and a target, so the moves can be
// applied in any order, individual by individual.
struct SlotMove {
  int64_t to;
  int64_t from;
};

// Decides the moves on numallele and snploc alone and lowers mkl2 (serial, no genotypes).
std::vector<SlotMove> plan_compaction() {
  GenotypeStore& g = genotypes;
  std::vector<SlotMove> moves_list;
  const int64_t mkl1 = layout.mkl1;
  const int64_t E = layout.mkl3;
  // Trailing monomorphic loci leave the slice as they are.
  for (int64_t j = E; j >= mkl1 && g.numallele(j) < 2; --j) g.numallele(j) = -1;
  int64_t last = E;
  for (int64_t l = mkl1; l <= E; ++l) {
    if (g.numallele(l) >= 2) continue;
    if (g.numallele(l) < 0) break;
    // A monomorphic slot: take the highest polymorphic locus not yet moved.
    int64_t m = -1;
    for (int64_t j = last; j >= l; --j) {
      if (g.numallele(j) == -1) continue;
      const bool polymorphic = g.numallele(j) >= 2;
      g.numallele(j) = -1;
      if (polymorphic) {
        m = j;
        break;
      }
    }
    if (m < 0) break;
    last = m;
    g.snploc(l) = static_cast<int32_t>(m);
    g.snploc(m) = static_cast<int32_t>(l);
    g.numallele(l) = 2;
    moves_list.push_back({l, m});
  }
  // mkl2 becomes the last polymorphic slot. A slice without one is left empty (mkl2 = mkl1 - 1),
  // as the slice of a process without loci is: every loop over mkl1..mkl2 then skips it, where
  // keeping its monomorphic slots would let the per-allele arrays (two alleles a slot) outgrow
  // the allele count of the slice (one allele a slot).
  layout.mkl2 = static_cast<int32_t>(mkl1 - 1);
  for (int64_t j = E; j >= mkl1; --j) {
    if (g.numallele(j) == -1) {
      g.numallele(j) = 1;
    } else if (g.numallele(j) >= 2) {
      layout.mkl2 = static_cast<int32_t>(j);
      break;
    }
  }
  return moves_list;
}

}  // namespace

// Reads: AllSNP, numindiv, mkl1, mkl2, ompthd. Writes: numallele2, mkl3, and with AllSNP 1
// snploc, numallele, IndivGtype2 (moved slots) and mkl2. All processes, each on its own slice.
void compact_monomorphic_snps() {
  GenotypeStore& g = genotypes;
  const int64_t mkl1 = layout.mkl1;
  layout.mkl3 = layout.mkl2;
  g.numallele2.resize(mkl1, layout.mkl3);
  for (int64_t l = mkl1; l <= layout.mkl3; ++l) g.numallele2(l) = g.numallele(l);
  if (options.AllSNP != 1) return;

  g.snploc.resize(mkl1, layout.mkl3);
  for (int64_t l = mkl1; l <= layout.mkl3; ++l) g.snploc(l) = static_cast<int32_t>(l);
  const std::vector<SlotMove> plan = plan_compaction();
  if (plan.empty()) return;
  // Individual by individual, so each column of words is touched while it is in cache; threads
  // own whole columns.
  std::vector<packed::CodeCopy> copies;
  copies.reserve(plan.size());
  for (const SlotMove& mv : plan) {
    copies.push_back(packed::code_copy(mv.to - mkl1, mv.from - mkl1));
  }
  auto move_slots = [&](int64_t first, int64_t last) {
    for (int64_t i = first; i <= last; ++i) {
      int32_t* words = g.IndivGtype2.column(i);
      for (const packed::CodeCopy& copy : copies) packed::apply(copy, words);
    }
  };
  if (layout.ompthd >= 2) {
#pragma omp parallel num_threads(layout.ompthd)
    {
      const IndexBlock mine = thread_block(1, options.numindiv, par_thread_id(), par_team_size());
      move_slots(mine.first, mine.last);
    }
  } else {
    move_slots(1, options.numindiv);
  }
}

// Reads: numallele(mkl1:mkl3); layout 0 also nlocus128, locus128, numallele3. Writes (layout 0,
// more than one process, some locus folded): locus128, nlocus128, numallele3(1:NumLoci).
// All processes; the collectives listed in the header, in the same order on every process.
std::array<int64_t, 4> gather_allele_statistics() {
  GenotypeStore& g = genotypes;
  int32_t smallest = 9999999, largest = 0;
  int64_t sum = 0, below2 = 0;  // 64-bit: 127 alleles at 20 million loci exceed 32 bits
  for (int64_t l = layout.mkl1; l <= layout.mkl3; ++l) {
    const int32_t n = g.numallele(l);
    smallest = std::min(smallest, n);
    largest = std::max(largest, n);
    sum += n;
    if (n < 2) ++below2;
  }
  if (layout.numthreads > 1) {
    std::array<int64_t, 2> sums = {sum, below2};
    par_allreduce_sum(std::span<int64_t>(sums));
    sum = sums[0];
    below2 = sums[1];
    smallest = par_min(smallest);
    largest = par_max(largest);
  }

  if (options.DataForm == 0 && options.AllSNP == 0 && layout.numthreads > 1) {
    const int32_t total = par_sum(g.nlocus128);
    if (total >= 1) {
      const int64_t L = options.NumLoci;
      std::vector<int32_t> flags(static_cast<size_t>(L), 0);
      for (const int32_t locus : g.locus128) flags[static_cast<size_t>(locus - 1)] = 1;
      par_allreduce_sum(std::span<int32_t>(flags));
      g.locus128.clear();
      for (int64_t l = 1; l <= L; ++l) {
        if (flags[static_cast<size_t>(l - 1)] != 0) g.locus128.push_back(static_cast<int32_t>(l));
      }
      g.nlocus128 = static_cast<int32_t>(g.locus128.size());

      std::fill(flags.begin(), flags.end(), 0);
      for (int64_t l = layout.mkl1; l <= layout.mkl2; ++l) {
        flags[static_cast<size_t>(l - 1)] = g.numallele3(l);
      }
      par_allreduce_sum(std::span<int32_t>(flags));
      g.numallele3.resize(1, L);
      for (int64_t l = 1; l <= L; ++l) {
        g.numallele3(l) = static_cast<int16_t>(flags[static_cast<size_t>(l - 1)]);
      }
    }
  }
  return {smallest, largest, sum, below2};
}

}  // namespace grelvantor::reader
