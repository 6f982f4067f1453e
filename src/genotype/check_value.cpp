// The check value of the genotypes: a 128-bit digest of every individual's genotype at every
// polymorphic locus, written as 32 hexadecimal digits. Files that are only valid for the data they
// were computed from (a run's result file and checkpoint, the K-means file, the relatedness side
// file) record it, so that a later start can tell other genotypes of the same size from its own.
//
// Each locus gets a 64-bit hash, the sum over individuals of an odd key of the individual times
// (genotype + 1), modulo 2^64: changing any one genotype changes it. The hashes are mixed and
// summed over the loci in two 32-bit halves, so the digest does not depend on how the loci are
// split over processes or threads.
#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/genotype.h"
#include "genotype/packed.h"

namespace grelvantor {

namespace {

uint64_t mix64(uint64_t x) {  // SplitMix64 finaliser
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::string hex64(uint64_t x) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(x));
  return text;
}

// The hash of every local locus (slot) 0..nloci-1. Reads IndivGtype2 (SNP data, normal layout)
// or indivgtype.
std::vector<uint64_t> locus_hashes(int64_t nloci) {
  const GenotypeStore& g = genotypes;
  const int64_t N = options.numindiv;
  std::vector<uint64_t> key(static_cast<size_t>(N));
  for (int64_t i = 1; i <= N; ++i) key[static_cast<size_t>(i - 1)] = mix64(static_cast<uint64_t>(i)) | 1u;
  std::vector<uint64_t> h(static_cast<size_t>(nloci), 0);
  if (options.AllSNP == 1) {
    const int64_t words = (nloci + packed::kLociPerWord - 1) / packed::kLociPerWord;
#pragma omp parallel for schedule(static)
    for (int64_t w = 0; w < words; ++w) {
      const int32_t slots = packed::slots_in_word(w, nloci);
      uint64_t* sums = h.data() + w * packed::kLociPerWord;
      for (int64_t i = 1; i <= N; ++i) {
        const int32_t word = g.IndivGtype2(w, i);
        const uint64_t k = key[static_cast<size_t>(i - 1)];
        for (int32_t t = 0; t < slots; ++t) {
          sums[t] += k * static_cast<uint64_t>(packed::code_at(word, t) + 1);
        }
      }
    }
  } else {
#pragma omp parallel for schedule(static)
    for (int64_t o = 0; o < nloci; ++o) {
      const int64_t l = layout.mkl1 + o;
      uint64_t sum = 0;
      for (int64_t i = 1; i <= N; ++i) {
        const auto a = static_cast<uint8_t>(g.indivgtype(1, l, i));
        const auto b = static_cast<uint8_t>(g.indivgtype(2, l, i));
        sum += key[static_cast<size_t>(i - 1)] * (1u + a + 256u * b);
      }
      h[static_cast<size_t>(o)] = sum;
    }
  }
  return h;
}

}  // namespace

std::string genotype_check_value() {
  const int64_t nloci = std::max<int64_t>(0, static_cast<int64_t>(layout.mkl2) - layout.mkl1 + 1);
  const std::vector<uint64_t> h = locus_hashes(nloci);
  // Halves summed in 64 bits cannot overflow: fewer than 2^31 loci of less than 2^32 each.
  std::array<int64_t, 2> check{0, 0};
  for (int64_t o = 0; o < nloci; ++o) {
    if (genotypes.numallele(layout.mkl1 + o) < 2) continue;
    const uint64_t m = mix64(h[static_cast<size_t>(o)]);
    check[0] += static_cast<int64_t>(m >> 32);
    check[1] += static_cast<int64_t>(m & 0xFFFFFFFFu);
  }
  par_allreduce_sum(std::span<int64_t>(check));
  return hex64(static_cast<uint64_t>(check[0])) + hex64(static_cast<uint64_t>(check[1]));
}

}  // namespace grelvantor
