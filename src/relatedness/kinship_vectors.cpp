// The vectors of kinship: the cluster frequencies of the slots, each individual's deviations and
// standard deviations under its admixture proportions (retriveg), and the kernels that add the
// pair sums of one row vector and four column vectors.
#include <cmath>
#include <cstring>
#include <vector>

#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/packed.h"
#include "relatedness/kinship_internal.h"

namespace grelvantor::kinship {

namespace {

int64_t padded(int64_t n) { return (n + kLanes - 1) / kLanes * kLanes; }

// Slots of a general locus: the first allele of a two-allele locus, every allele of a locus with
// more, none below two.
int32_t slots_of_locus(int32_t alleles) { return alleles == 2 ? 1 : (alleles > 2 ? alleles : 0); }

// The admixture weights of individual i: w(k) = Q(k, i) / (sum of Q(., i) + 0.001).
void admixture_weights(int32_t i, int32_t K, float* w) {
  const Array2<float>& q = admixture.indivq;
  float sum = 0.0f;
  for (int32_t k = 1; k <= K; ++k) sum += q(k, i);
  const float scale = sum + 0.001f;
  for (int32_t k = 1; k <= K; ++k) w[k - 1] = q(k, i) / scale;
}

// e(s) = sum over k of freq(k, s) w(k), added in cluster order, for every slot.
void expected_frequencies(const SlotTable& slots, const float* w, float* e) {
  const int64_t n = slots.n;
  std::fill(e, e + n, 0.0f);
  for (int32_t k = 0; k < slots.K; ++k) {
    const float* f = slots.freq.data() + k * slots.stride;
    const float wk = w[k];
    for (int64_t s = 0; s < n; ++s) e[s] += f[s] * wk;
  }
}

float standard_deviation(float e) { return std::sqrt(e * (1.0f - e)); }

// SNP slots from the packed words of one individual: a code's dosage is half its copies of
// allele 1 (1 for code 1, 0.5 for code 3, 0 for code 2); code 0 is untyped. sd holds e on entry.
void snp_values(const int32_t* words, int64_t n, float* dev, float* sd) {
  for (int64_t s = 0; s < n; ++s) {
    const int32_t code = packed::code_in(words, s);
    const float e = sd[s];
    const bool typed = code != packed::kMissing;
    dev[s] = typed ? 0.5f * static_cast<float>(packed::copies_allele1(code)) - e : 0.0f;
    sd[s] = typed ? standard_deviation(e) : 0.0f;
  }
}

// General slots from the allele pairs of individual i. A two-allele locus needs both alleles: a
// genotype with one allele missing counts as untyped there. At a locus of more alleles the
// expected frequencies are rescaled to sum to 1 and each known allele copy adds 0.5 to the dosage
// of its allele. sd holds e on entry.
void general_values(const SlotTable& slots, int32_t i, float* dev, float* sd) {
  const GenotypeStore& g = genotypes;
  const int64_t mkl1 = layout.mkl1;
  for (int64_t l = mkl1; l <= layout.mkl2; ++l) {
    const int32_t count = slots.slot_count[static_cast<size_t>(l - mkl1)];
    if (count == 0) continue;
    const int64_t base = slots.first_slot[static_cast<size_t>(l - mkl1)];
    const int32_t a1 = g.indivgtype(1, l, i), a2 = g.indivgtype(2, l, i);
    float* d = dev + base;
    float* v = sd + base;
    if (count == 1) {
      if (a1 < 1 || a2 < 1) {
        d[0] = v[0] = 0.0f;
        continue;
      }
      const float dosage = (a1 + a2 == 2) ? 1.0f : (a1 + a2 == 3 ? 0.5f : 0.0f);
      d[0] = dosage - v[0];
      v[0] = standard_deviation(v[0]);
      continue;
    }
    if (a2 < 1) {
      std::fill(d, d + count, 0.0f);
      std::fill(v, v + count, 0.0f);
      continue;
    }
    float total = 0.0f;
    for (int32_t a = 0; a < count; ++a) total += v[a];
    for (int32_t a = 0; a < count; ++a) {
      const float e = v[a] / total;
      const float dosage = (a1 == a + 1 ? 0.5f : 0.0f) + (a2 == a + 1 ? 0.5f : 0.0f);
      d[a] = dosage - e;
      v[a] = standard_deviation(e);
    }
  }
}

Lanes load_lanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

SlotTable build_slot_table(int32_t K) {
  const GenotypeStore& g = genotypes;
  const Array2<float>& P = clusters.AlleleP;
  const int64_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  SlotTable t;
  t.snp = options.AllSNP == 1;
  t.K = K;
  if (t.snp) {
    t.n = std::max<int64_t>(mkl2 - mkl1 + 1, 0);
  } else {
    const size_t loci = static_cast<size_t>(std::max<int64_t>(mkl2 - mkl1 + 1, 0));
    t.first_slot.assign(loci, 0);
    t.slot_count.assign(loci, 0);
    for (int64_t l = mkl1; l <= mkl2; ++l) {
      t.first_slot[static_cast<size_t>(l - mkl1)] = t.n;
      t.slot_count[static_cast<size_t>(l - mkl1)] = slots_of_locus(g.numallele(l));
      t.n += t.slot_count[static_cast<size_t>(l - mkl1)];
    }
  }
  t.stride = padded(t.n);
  t.freq.assign(static_cast<size_t>(K * t.stride), 0.0f);
  for (int32_t k = 1; k <= K; ++k) {
    float* f = t.freq.data() + (k - 1) * t.stride;
    if (t.snp) {
      for (int64_t o = 1; o <= t.n; ++o) f[o - 1] = P(k, o);
      continue;
    }
    for (int64_t l = mkl1; l <= mkl2; ++l) {
      const int32_t count = t.slot_count[static_cast<size_t>(l - mkl1)];
      const int64_t base = t.first_slot[static_cast<size_t>(l - mkl1)];
      for (int32_t a = 1; a <= count; ++a) f[base + a - 1] = P(k, g.alleleloc(l - 1) + a);
    }
  }
  return t;
}

void retrieve_vector(const SlotTable& slots, int32_t i, float* vec) {
  std::vector<float> w(static_cast<size_t>(slots.K));
  admixture_weights(i, slots.K, w.data());
  float* dev = vec;
  float* sd = vec + slots.stride;
  expected_frequencies(slots, w.data(), sd);
  if (slots.snp) {
    snp_values(genotypes.IndivGtype2.column(i), slots.n, dev, sd);
  } else {
    general_values(slots, i, dev, sd);
  }
  std::fill(dev + slots.n, dev + slots.stride, 0.0f);
  std::fill(sd + slots.n, sd + slots.stride, 0.0f);
}

void add_pair_lanes(const float* row, const float* const* cols, int64_t stride, int64_t first,
                    int64_t last, PairLanes& acc) {
  static_assert(kColumns == 4, "the kernel keeps four columns in registers");
  Lanes n0 = acc.num[0], n1 = acc.num[1], n2 = acc.num[2], n3 = acc.num[3];
  Lanes d0 = acc.den[0], d1 = acc.den[1], d2 = acc.den[2], d3 = acc.den[3];
  const float* row_sd = row + stride;
  const float *c0 = cols[0], *c1 = cols[1], *c2 = cols[2], *c3 = cols[3];
  for (int64_t s = first; s < last; s += kLanes) {
    const Lanes dev = load_lanes(row + s), sd = load_lanes(row_sd + s);
    n0 += dev * load_lanes(c0 + s);
    d0 += sd * load_lanes(c0 + stride + s);
    n1 += dev * load_lanes(c1 + s);
    d1 += sd * load_lanes(c1 + stride + s);
    n2 += dev * load_lanes(c2 + s);
    d2 += sd * load_lanes(c2 + stride + s);
    n3 += dev * load_lanes(c3 + s);
    d3 += sd * load_lanes(c3 + stride + s);
  }
  acc.num[0] = n0, acc.num[1] = n1, acc.num[2] = n2, acc.num[3] = n3;
  acc.den[0] = d0, acc.den[1] = d1, acc.den[2] = d2, acc.den[3] = d3;
}

void add_pair_lanes_scalar(const float* row, const float* const* cols, int64_t stride,
                           int64_t first, int64_t last, PairLanes& acc) {
  for (int64_t s = first; s < last; s += kLanes) {
    for (int32_t c = 0; c < kColumns; ++c) {
      for (int32_t q = 0; q < kLanes; ++q) {
        acc.num[c][q] += row[s + q] * cols[c][s + q];
        acc.den[c][q] += row[stride + s + q] * cols[c][stride + s + q];
      }
    }
  }
}

float lane_total(const Lanes& lanes) { return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]); }

}  // namespace grelvantor::kinship
