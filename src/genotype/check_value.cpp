// The check values of the genotypes: 128-bit digests of every individual's genotype at every
// polymorphic locus, written as hexadecimal digits. Files that are only valid for the data they
// were computed from (a run's result file and checkpoint, the K-means file) record the value
// that also sees each locus's place in the data, "2:" and 32 digits; the relatedness side file
// records the value blind to the order of the loci, 32 digits alone, which relatedness does not
// depend on and which is what earlier versions recorded in every such file.
//
// Each locus gets a 64-bit hash, the sum over individuals of an odd key of the individual times
// (genotype + 1), modulo 2^64: changing any one genotype changes it. The hashes are mixed (for
// the ordered value together with the locus's number in the data) and summed over the loci in
// two 32-bit halves, so neither digest depends on how the loci are split over processes or
// threads, nor on where the compaction of monomorphic SNPs moved a locus.
#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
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

// The number in the data of the locus whose genotypes local slot l holds: the compaction of
// monomorphic SNPs moves loci of the slice into the slots of monomorphic ones.
int64_t locus_in_slot(int64_t l) {
  return options.AllSNP == 1 && layout.mkl3 > layout.mkl2 ? genotypes.snploc(l) : l;
}

// Adds the 64-bit mixed hash m of one locus to a digest, in two 32-bit halves.
void add_to_digest(std::array<int64_t, 4>& sums, size_t first, uint64_t m) {
  sums[first] += static_cast<int64_t>(m >> 32);
  sums[first + 1] += static_cast<int64_t>(m & 0xFFFFFFFFu);
}

}  // namespace

void set_genotype_check_values() {
  const int64_t nloci = std::max<int64_t>(0, static_cast<int64_t>(layout.mkl2) - layout.mkl1 + 1);
  const std::vector<uint64_t> h = locus_hashes(nloci);
  // Halves summed in 64 bits cannot overflow: fewer than 2^31 loci of less than 2^32 each.
  // Entries 0-1: the value blind to the order of the loci; 2-3: the value that sees it.
  std::array<int64_t, 4> sums{0, 0, 0, 0};
  for (int64_t o = 0; o < nloci; ++o) {
    const int64_t l = layout.mkl1 + o;
    if (genotypes.numallele(l) < 2) continue;
    const uint64_t hash = h[static_cast<size_t>(o)];
    add_to_digest(sums, 0, mix64(hash));
    add_to_digest(sums, 2, mix64(hash ^ mix64(static_cast<uint64_t>(locus_in_slot(l)))));
  }
  par_allreduce_sum(std::span<int64_t>(sums));
  auto digest = [&](size_t first) {
    return hex64(static_cast<uint64_t>(sums[first])) +
           hex64(static_cast<uint64_t>(sums[first + 1]));
  };
  genotypes.check_value_unordered = digest(0);
  genotypes.check_value = std::string(kOrderedCheckValuePrefix) + digest(2);
}

bool is_unordered_check_value_form(std::string_view value) {
  return value.size() == 32 && std::all_of(value.begin(), value.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

const std::string& check_value_in_form_of(std::string_view recorded) {
  return is_unordered_check_value_form(recorded) ? genotypes.check_value_unordered
                                                 : genotypes.check_value;
}

bool is_check_value_of_these_genotypes(std::string_view recorded) {
  return recorded == check_value_in_form_of(recorded);
}

}  // namespace grelvantor
