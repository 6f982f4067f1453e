// ComputeFST: Fis and Fst of every cluster from Nei's unbiased gene-diversity estimators summed
// over loci, and fstbar, the mean Fst of the clusters with at least three members.
//
// The loci of the range are taken in blocks of 16 (one packed SNP word in all-loci mode). Each
// block's sums are formed locus by locus on one thread, and the blocks' sums are added in block
// order afterwards, so the result does not depend on the number of threads; it steers the search
// through fstbar.
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/packed.h"
#include "likelihood/likelihood.h"
#include "run/fatal.h"

namespace grelvantor {

namespace {

constexpr int kBlock = packed::kLociPerWord;  // loci per block: one packed SNP word
constexpr int64_t kWave = 4096;     // blocks whose sums are held at once before they are added

// IDXSNP(j, b): 1 when the j-th 2-bit code of byte b (the word's slots 4m+j for byte m) is
// missing or heterozygous.
std::array<std::array<int8_t, 4>, 256> IDXSNP;
bool idxsnp_built = false;
void build_idxsnp() {
  for (int32_t b = 0; b < 256; ++b) {
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t code = packed::code_at(b, j);
      IDXSNP[static_cast<size_t>(b)][static_cast<size_t>(j)] =
          (code == packed::kMissing || code == packed::kHet) ? 1 : 0;
    }
  }
  idxsnp_built = true;
}

enum class HomWay { single_locus, allele_pass, snp_pophom, snp_blocks };

struct FstRange {
  int32_t first = 1;
  int32_t last = 0;
  int32_t K = 0;
  HomWay way = HomWay::single_locus;
  const Array2<int32_t>* pophom_local = nullptr;  // (mkl1:mkl2, 1:K), allele pass
};

// Homozygous members of each cluster at local locus l, counted over all individuals.
void count_homozygotes_one_locus(int32_t l, int32_t K, int32_t* hom) {
  std::fill(hom, hom + K, 0);
  const GenotypeStore& gs = genotypes;
  const Array1<int32_t>& cid = partition.ClusterID;
  const int32_t N = options.numindiv;
  if (options.AllSNP == 1) {
    const int64_t word = packed::word_of(l, layout.mkl1);
    const int32_t slot = packed::slot_of(l, layout.mkl1);
    for (int32_t i = 1; i <= N; ++i) {
      const int32_t code = packed::code_at(gs.IndivGtype2(word, i), slot);
      hom[cid(i) - 1] += (code == packed::kHom1 || code == packed::kHom2);
    }
  } else if (gs.indivgtype3l.allocated()) {
    for (int32_t i = 1; i <= N; ++i) {
      const int32_t code = gs.indivgtype3l(i, l);
      const int32_t a1 = gs.gtypeidx(1, code);
      const int32_t a2 = gs.gtypeidx(2, code);
      hom[cid(i) - 1] += (a1 == a2 && a1 > 0);
    }
  } else {
    for (int32_t i = 1; i <= N; ++i) {
      const int32_t a1 = gs.indivgtype(1, l, i);
      const int32_t a2 = gs.indivgtype(2, l, i);
      hom[cid(i) - 1] += (a1 == a2 && a1 > 0);
    }
  }
}

// The sums of one block of loci: y = (S_Hs(1..K), S_Ho(1..K), S_Ht).
struct BlockWork {
  std::vector<int32_t> hom;  // (slot, k) at [slot * K + k - 1]
  std::vector<int32_t> na1, na2;
  std::vector<double> ma;
};

void block_sums(const FstRange& rg, int32_t bfirst, int32_t blast, BlockWork& w, double* y) {
  const GenotypeStore& gs = genotypes;
  const Array2<int32_t>& cnt = clusters.allelecnt;
  const int32_t K = rg.K;
  const bool snp = options.AllSNP == 1;
  const int32_t N = options.numindiv;
  const Array1<int32_t>& cid = partition.ClusterID;
  std::fill(y, y + 2 * K + 1, 0.0);

  // Homozygote counts of the block's slots where they come by block (SNP words).
  if (rg.way == HomWay::snp_blocks) {
    w.hom.assign(static_cast<size_t>(kBlock) * K, 0);
    for (int s = 0; s < kBlock; ++s) {
      for (int32_t k = 1; k <= K; ++k) w.hom[static_cast<size_t>(s * K + k - 1)] = partition.clustersize(k);
    }
    const int64_t word = packed::word_of(bfirst, layout.mkl1);
    for (int32_t i = 1; i <= N; ++i) {
      const uint32_t v = static_cast<uint32_t>(gs.IndivGtype2(word, i));
      const int32_t k = cid(i) - 1;
      for (int m = 0; m < 4; ++m) {
        const auto& flags = IDXSNP[(v >> (8 * m)) & 0xffu];
        for (int j = 0; j < 4; ++j) w.hom[static_cast<size_t>((4 * m + j) * K + k)] -= flags[static_cast<size_t>(j)];
      }
    }
  } else {
    w.hom.assign(static_cast<size_t>(K), 0);
  }
  if (snp) {
    w.na1.assign(static_cast<size_t>(kBlock) * K, 0);
    w.na2.assign(static_cast<size_t>(kBlock) * K, 0);
    for (int32_t l = bfirst; l <= blast; ++l) {
      const int s = l - bfirst;
      const int64_t a = 2 * static_cast<int64_t>(l - layout.mkl1) + 1;
      for (int32_t k = 1; k <= K; ++k) {
        w.na1[static_cast<size_t>(s * K + k - 1)] = cnt(a, k);
        w.na2[static_cast<size_t>(s * K + k - 1)] = cnt(a, k) + cnt(a + 1, k);
      }
    }
  }

  for (int32_t l = bfirst; l <= blast; ++l) {
    const int s = l - bfirst;
    const int32_t c = snp ? 2 : gs.numallele(l);
    if (c < 2) continue;
    const int32_t* hom;
    switch (rg.way) {
      case HomWay::single_locus:
        count_homozygotes_one_locus(l, K, w.hom.data());
        hom = w.hom.data();
        break;
      case HomWay::allele_pass:
        hom = &(*rg.pophom_local)(l, 1);
        break;
      case HomWay::snp_pophom:
        hom = &clusters.pophom(1, l);
        break;
      default:
        hom = &w.hom[static_cast<size_t>(s * K)];
        break;
    }
    const int64_t stride = rg.way == HomWay::allele_pass ? rg.pophom_local->extent1() : 1;
    const int64_t o = snp ? 2 * static_cast<int64_t>(l - layout.mkl1) : gs.alleleloc(l - 1);
    w.ma.assign(static_cast<size_t>(c), 0.0);
    int32_t taking = 0;
    double R = 0.0, AD = 0.0, AHo = 0.0;
    for (int32_t k = 1; k <= K; ++k) {
      double n, a1 = 0.0;
      if (snp) {
        a1 = w.na1[static_cast<size_t>(s * K + k - 1)];
        n = w.na2[static_cast<size_t>(s * K + k - 1)] / 2.0;
      } else if (c == 2) {
        a1 = cnt(o + 1, k);
        n = (a1 + cnt(o + 2, k)) / 2.0;
      } else {
        n = (clusters.numgene3(gs.locus3(l), k) - 1) / 2.0;
      }
      if (n < 1.005) continue;
      ++taking;
      R += 1.0 / n;
      const double Ho = 1.0 - hom[(k - 1) * stride] / n;
      double D;
      if (c == 2) {
        const double p = a1 / (2.0 * n);
        w.ma[0] += p;
        D = 2.0 * p * (1.0 - p);
      } else {
        D = 1.0;
        for (int32_t j = 1; j <= c; ++j) {
          const int32_t aj = cnt(o + j, k);
          if (aj <= 0) continue;
          const double p = aj / (2.0 * n);
          w.ma[static_cast<size_t>(j) - 1] += p;
          D -= p * p;
        }
      }
      y[K + k - 1] += Ho;
      y[k - 1] += n / (n - 1.0) * (D - Ho / (2.0 * n));
      AD += D;
      AHo += Ho;
    }
    if (taking == 0) continue;
    if (c == 2) w.ma[1] = taking - w.ma[0];
    double sum_p2 = 0.0;
    for (int32_t j = 0; j < c; ++j) {
      const double pbar = w.ma[static_cast<size_t>(j)] / taking;
      sum_p2 += pbar * pbar;
    }
    const double nt = taking / R;
    const double Ho_mean = AHo / taking;
    const double Hs_mean = nt / (nt - 1.0) * (AD / taking - Ho_mean / (2.0 * nt));
    y[2 * K] += 1.0 - sum_p2 + Hs_mean / (nt * taking) - Ho_mean / (2.0 * nt * taking);
  }
}

// Rounds to single precision, then clamps to [-1, 1]; not a number becomes -1.
float clamp_unit(double value) {
  const float v = static_cast<float>(value);
  if (!(v >= -1.0f)) return -1.0f;
  return v > 1.0f ? 1.0f : v;
}

}  // namespace

void ComputeFST(int32_t locus, std::span<float> Fis, std::span<float> Fst) {
  if (!idxsnp_built) build_idxsnp();
  const int32_t K = context.numpop;
  const bool snp = options.AllSNP == 1;
  FstRange rg;
  rg.K = K;
  rg.first = locus == 0 ? layout.mkl1 : locus;
  rg.last = locus == 0 ? layout.mkl2 : locus;
  Array2<int32_t> pophom_local;
  if (rg.first == rg.last) {
    rg.way = HomWay::single_locus;
  } else if (!snp) {
    rg.way = HomWay::allele_pass;
    try {
      pophom_local.resize(layout.mkl1, layout.mkl2, 1, K, 0);
    } catch (const std::bad_alloc&) {
      stoponerror("Too many loci & populations. Out of memory!", "ComputeFST");
    }
    const GenotypeStore& gs = genotypes;
    for (int32_t i = 1; i <= options.numindiv; ++i) {
      const int32_t k = partition.ClusterID(i);
      for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
        const int32_t a1 = gs.indivgtype(1, l, i);
        if (a1 > 0 && a1 == gs.indivgtype(2, l, i)) ++pophom_local(l, k);
      }
    }
    rg.pophom_local = &pophom_local;
  } else if (clusters.pophom.allocated()) {
    rg.way = HomWay::snp_pophom;
  } else {
    rg.way = HomWay::snp_blocks;
  }

  // Sums of every block, added in block order.
  const int64_t width = 2 * static_cast<int64_t>(K) + 1;
  std::vector<double> y(static_cast<size_t>(width), 0.0);
  const int64_t nloci = std::max(0, rg.last - rg.first + 1);
  const int64_t nblocks = (nloci + kBlock - 1) / kBlock;
  std::vector<double> wave;
  for (int64_t b0 = 0; b0 < nblocks; b0 += kWave) {
    const int64_t nb = std::min(kWave, nblocks - b0);
    wave.assign(static_cast<size_t>(nb * width), 0.0);
#pragma omp parallel
    {
      BlockWork work;
#pragma omp for schedule(static)
      for (int64_t b = 0; b < nb; ++b) {
        const int32_t bfirst = rg.first + static_cast<int32_t>((b0 + b) * kBlock);
        const int32_t blast = std::min(rg.last, bfirst + kBlock - 1);
        block_sums(rg, bfirst, blast, work, wave.data() + b * width);
      }
    }
    for (int64_t b = 0; b < nb; ++b) {
      for (int64_t e = 0; e < width; ++e) y[static_cast<size_t>(e)] += wave[static_cast<size_t>(b * width + e)];
    }
  }
  if (locus == 0 && layout.numthreads > 1) par_allreduce_sum(std::span<double>(y));

  const double Ht = y[static_cast<size_t>(2 * K)];
  float F = 0.0f;
  int32_t counted = 0;
  for (int32_t k = 1; k <= K; ++k) {
    float fis = 0.0f, fst = 0.0f;
    if (partition.clustersize(k) >= 1) {
      const double Hs = y[static_cast<size_t>(k) - 1];
      const double Ho = y[static_cast<size_t>(K + k) - 1];
      fis = clamp_unit(1.0 - (Ho + 1e-6) / (Hs + 1e-6));
      const double base = 1.0 - (Hs + 1e-6) / (Ht + 1e-6);
      if (K == 1) {
        // 1/(1 - 1/K) is infinite: the value is at a bound, by the sign of base. With one
        // cluster the total diversity is the cluster's own, locus by locus, so base is 0 but for
        // rounding, whose sign follows the order in which the loci were added: the split of
        // the loci over processes, or their compaction. Taking the sign of the exact sums, 0,
        // keeps the value (and the frequencies and kinship drawn from it) the same whatever
        // the layout.
        fst = -1.0f;
      } else {
        fst = clamp_unit(base * (1.0 / (1.0 - 1.0 / K)));
      }
    }
    Fis[static_cast<size_t>(k) - 1] = fis;
    Fst[static_cast<size_t>(k) - 1] = fst;
    if (partition.clustersize(k) >= 3) {
      F += fst;
      ++counted;
    }
  }
  partition.fstbar = std::max(0.0f, F) / (static_cast<float>(counted) + 1e-10f);
  clusters.pophom.clear();
}

}  // namespace grelvantor
