// The per-individual step of an iteration: classify the individual's genotypes, size AlleleP,
// prepare the weights and the start vector, run the copy frequencies and the update, add the
// change to the tolerance, take the two-cluster ratio in later iterations, store the result.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "admixture/admixture_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// Class of an allele pair: 0 unknown, 1 one copy missing, 2 homozygote, 3 heterozygote, 4
// heterozygote at a locus of three or more alleles.
int8_t genotype_class(int32_t a1, int32_t a2, bool three_or_more) {
  if (a2 <= 0) return 0;
  if (a1 == a2) return 2;
  if (a1 <= 0) return 1;
  return three_or_more ? 4 : 3;
}

// SNP data of two alleles whose codes give only classes 0, 2 and 3: the classes follow from the
// two-bit codes alone, so the loci are classified word by word without a branch per locus.
// The known loci are homozygotes (front part) then heterozygotes, each ascending; every known
// locus uses one column, and the last homozygote is the last entry of the front part. Threads:
// the estimate's team, one block of words each; a first run counts each block's homozygotes and
// heterozygotes, a second writes every block from its place in both parts, so the lists do not
// depend on the thread count.
void classify_snp_words(int32_t i, const std::array<int8_t, 4>& class_of) {
  const GenotypeStore& g = genotypes;
  AdmixVar& v = admixvar;
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  const int64_t count = static_cast<int64_t>(mkl2) - mkl1 + 1;
  const int64_t words = (count + 15) / 16;
  int8_t* il = &v.il(mkl1);
  int32_t* locusloc = &v.locusloc(mkl1);
  int32_t* locus = &v.locus(mkl1);
  int8_t* codes = &moves.snp1(mkl1);
  // Per code, the bits of its two-bit fields in a word (bit 2b set where field b holds it).
  auto fields_of = [](uint32_t word, uint32_t code) {
    const uint32_t x = word ^ (code * 0x55555555u);  // a field holding code becomes 00
    return ~(x | (x >> 1)) & 0x55555555u;
  };
  // A last word's fields past the slice are not loci.
  const uint32_t last_mask =
      count % 16 == 0 ? 0x55555555u : 0x55555555u & ((1u << (2 * (count % 16))) - 1u);
  const int32_t T = locus_threads(count, locus_threading.copies);
  struct Tally {
    int32_t homs = 0, hets = 0;
  };
  static std::vector<Tally> tally;
  tally.assign(static_cast<size_t>(T) + 1, Tally{});
  par_team_run(T, [&](int t, int team) {
    const IndexBlock b = thread_block(0, words - 1, t, team);
    Tally n;
    for (int64_t w = b.first; w <= b.last; ++w) {
      const uint32_t word = static_cast<uint32_t>(g.indivgtype1(i, w));
      const uint32_t in_slice = w == words - 1 ? last_mask : 0x55555555u;
      for (uint32_t code = 0; code < 4; ++code) {
        const int32_t loci = std::popcount(fields_of(word, code) & in_slice);
        n.homs += class_of[code] == 2 ? loci : 0;
        n.hets += class_of[code] == 3 ? loci : 0;
      }
    }
    tally[static_cast<size_t>(t) + 1] = n;
  });
  for (int32_t t = 1; t <= T; ++t) {
    tally[static_cast<size_t>(t)].homs += tally[static_cast<size_t>(t) - 1].homs;
    tally[static_cast<size_t>(t)].hets += tally[static_cast<size_t>(t) - 1].hets;
  }
  const int32_t homs = tally.back().homs, hets = tally.back().hets;
  par_team_run(T, [&, il, locusloc, locus, codes](int t, int team) {
    const IndexBlock b = thread_block(0, words - 1, t, team);
    // The next place of each class: homozygotes in the front part, heterozygotes in the back
    // part, a missing locus in a place of its own. Taken by class, so no branch depends on
    // the genotypes, which alternate at random.
    int32_t unused = 0;
    int32_t* next[4] = {&unused, &unused, locus + tally[static_cast<size_t>(t)].homs,
                        locus + homs + tally[static_cast<size_t>(t)].hets};
    int32_t known = tally[static_cast<size_t>(t)].homs + tally[static_cast<size_t>(t)].hets;
    for (int64_t w = b.first; w <= b.last; ++w) {
      const uint32_t word = static_cast<uint32_t>(g.indivgtype1(i, w));
      const int64_t end = std::min<int64_t>(16, count - w * 16);
      for (int64_t f = 0; f < end; ++f) {
        const int64_t at = w * 16 + f;
        const uint32_t code = (word >> (2 * f)) & 3u;
        const int8_t cls = class_of[code];
        codes[at] = static_cast<int8_t>(code);
        il[at] = cls;
        locusloc[at] = known;
        known += cls != 0;
        *next[cls] = mkl1 + static_cast<int32_t>(at);
        next[cls] += cls >> 1;  // classes 2 and 3 move on
      }
    }
  });
  v.NL23 = {homs, hets};
  v.ncols = homs + hets;
  v.fixedcol = mkl2 - mkl1 == locusloc[count - 1];
  v.lasthom = homs - 1;
}

}  // namespace

// Reads the genotype store (indivgtype1 for SNP data, indivgtype and numallele otherwise) and
// maxnumallele; writes admixvar (il, locusloc, locus, NL23, ncols, fixedcol, lasthom) and, for
// SNP data, moves.snp1. Called by individual_step on every process; no collective.
void classify_genotypes(int32_t i) {
  const GenotypeStore& g = genotypes;
  AdmixVar& v = admixvar;
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  const bool snp = options.AllSNP == 1;
  const bool multi = g.maxnumallele > 2;
  if (snp && !multi && mkl2 >= mkl1) {
    std::array<int8_t, 4> class_of{};
    bool plain = true;
    for (int32_t code = 0; code < 4; ++code) {
      class_of[static_cast<size_t>(code)] = genotype_class(g.snpgtype(1, code), g.snpgtype(2, code), false);
      plain = plain && class_of[static_cast<size_t>(code)] != 1;
    }
    if (plain) {
      classify_snp_words(i, class_of);
      return;
    }
  }
  int32_t n = 0, front = mkl1, back = mkl2;
  v.NL23 = {0, 0};
  // SNP words of individual i are read with a running shift, one word after another.
  int64_t word_index = 0;
  int32_t shift = -2;
  uint32_t word = snp && mkl2 >= mkl1 ? static_cast<uint32_t>(g.indivgtype1(i, 0)) : 0u;
  for (int32_t l = mkl1; l <= mkl2; ++l) {
    v.locusloc(l) = n;
    v.il(l) = 0;
    int32_t a1 = 0, a2 = 0;
    if (snp) {
      if (shift >= 30) {
        ++word_index;
        word = static_cast<uint32_t>(g.indivgtype1(i, word_index));
        shift = 0;
      } else {
        shift += 2;
      }
      const int32_t code = static_cast<int32_t>((word >> shift) & 3u);
      moves.snp1(l) = static_cast<int8_t>(code);
      a1 = g.snpgtype(1, code);
      a2 = g.snpgtype(2, code);
    } else {
      if (g.numallele(l) < 2) continue;
      a1 = g.indivgtype(1, l, i);
      a2 = g.indivgtype(2, l, i);
    }
    const int8_t cls = genotype_class(a1, a2, multi && g.numallele(l) >= 3);
    if (cls == 0) continue;
    v.il(l) = cls;
    n += cls == 4 ? 2 : 1;
    if (cls <= 2) {
      v.locus(front++) = l;
      ++v.NL23[0];
    } else {
      v.locus(back--) = l;
      ++v.NL23[1];
    }
  }
  // The back part was gathered downwards from mkl2: move it, reversed, after the front part.
  static std::vector<int32_t> buffer;
  buffer.assign(static_cast<size_t>(v.NL23[1]), 0);
  for (int32_t j = 0; j < v.NL23[1]; ++j) buffer[static_cast<size_t>(j)] = v.locus(mkl2 - j);
  for (int32_t j = 0; j < v.NL23[1]; ++j) v.locus(front + j) = buffer[static_cast<size_t>(j)];
  v.ncols = n;
  v.fixedcol = !multi && mkl2 >= mkl1 && (mkl2 - mkl1 == v.locusloc(mkl2));
  v.lasthom = -1;
  if (!multi) {
    const int32_t known = v.NL23[0] + v.NL23[1];
    for (int32_t r = 0; r < known; ++r) {
      const int8_t cls = v.il(v.locus(mkl1 + r));
      if (cls == 2) {
        v.lasthom = r;
      } else if (cls == 1) {
        v.lasthom = -1;
        break;
      }
    }
  }
}

// Reads admixvar.hybridq; writes admixvar.q2 (1:K). No collective.
void set_frequency_weights(const Array1<double>& qd, int32_t own) {
  const int32_t K = context.numpop;
  AdmixVar& v = admixvar;
  for (int32_t k = 1; k <= K; ++k) v.q2(k) = qd(k);
  v.q2(own) = 2.0 * v.q2(own);
  const double w = v.hybridq == 1
                       ? static_cast<double>(1.0f / std::log(static_cast<float>(K) + 1.0f))
                       : 1.0;
  for (int32_t k = 1; k <= K; ++k) v.q2(k) = w * v.q2(k) + (1.0 - w) / K;
}

namespace {

void barrier_if_parallel() {
  if (layout.numthreads > 1) par_barrier();
}

// Step 6: AlleleP in its admixture shape, at least n columns; it only grows.
void size_allele_columns(int32_t n) {
  const int32_t K = context.numpop;
  Array2<float>& ap = clusters.AlleleP;
  const int64_t need = std::max(n, 1);
  if (ap.allocated() && ap.extent1() == K && ap.extent2() >= need) return;
  ap.clear();
  const std::string gb = rtoc(static_cast<double>(need) * 4e-9 * K, "(F8.2)");
  allocate_or_stop([&] { ap.resize(1, K, 1, need); },
                   "Too many populations and loci. Out of memory!\nThe allele frequency matrix, "
                   "AlleleP, requires " + gb + " GB RAM.",
                   "ComputeQ");
}

// Work vectors of one individual, reused from one individual to the next.
struct StepWork {
  Array1<float> q;
  Array1<double> qd, qs;
};
StepWork work;

}  // namespace

// Reads and writes admixture (indivq(:, i), Tol(Iter)) and admixvar; reads partition,
// inbreeding, state. All processes in step: barriers before indivfre and emupdate, the sums of
// emupdate and, when the ratio gate is open, of comindlogl.
void individual_step(int32_t i, EstimateState& state, Array1<double>& R) {
  const int32_t K = context.numpop;
  const int32_t L = options.NumLoci;
  const InbreedingSummary& inb = inbreeding;
  Array2<float>& indivq = admixture.indivq;
  AdmixVar& v = admixvar;

  int32_t missing = inb.gsamemis;
  if (inb.anygtypemis > 0) {
    if (inb.indgtype(0, i) == L) return;
    missing = inb.indgtype(0, i);
  }
  if (missing == L) {
    const float share = 1.0f / static_cast<float>(std::max(state.nNonEmpty, 1));
    for (int32_t k = 1; k <= K; ++k) {
      indivq(k, i) = state.nNonEmpty == K || partition.clustersize(k) > 0 ? share : 0.0f;
    }
    return;
  }

  if (work.q.size() != K) {
    work.q.resize(1, K);
    work.qd.resize(1, K);
    work.qs.resize(1, K);
  }
  Array1<float>& q = work.q;
  Array1<double>& qd = work.qd;
  Array1<double>& qs = work.qs;
  for (int32_t k = 1; k <= K; ++k) {
    q(k) = indivq(k, i);
    qd(k) = q(k);
  }
  classify_genotypes(i);
  size_allele_columns(v.ncols);

  const int32_t own = partition.ClusterID(i);
  set_frequency_weights(qd, own);

  barrier_if_parallel();
  indivfre(i, partition.clustersize(own), state);

  double sum = 0.0, smallest = 2.0;
  for (int32_t k = 1; k <= K; ++k) {
    qd(k) = partition.clustersize(k) > 0 ? static_cast<double>(q(k) + 0.0001f)
                                         : static_cast<double>(q(k));
    sum += qd(k);
  }
  for (int32_t k = 1; k <= K; ++k) {
    qd(k) = qd(k) * (1.0 / sum);
    smallest = std::min(smallest, qd(k));
  }
  if (state.Iter > 9 && K > 6 && state.nsure > 0 && smallest >= 0.00049) {
    const double e = K >= 10 ? 1.05 : 1.01 + 0.01 * (K - 6);
    double total = 0.0;
    for (int32_t k = 1; k <= K; ++k) total += (qd(k) = std::pow(qd(k), e));
    for (int32_t k = 1; k <= K; ++k) qd(k) /= total;
  }
  for (int32_t k = 1; k <= K; ++k) {
    qs(k) = qd(k);
    q(k) = -1.0f;
    v.q2(k) = qd(k);
  }
  barrier_if_parallel();
  emupdate(i, state, state.switched, qd, q, qs);

  double change = 0.0;
  for (int32_t k = 1; k <= K; ++k) {
    const double d = v.q2(k) - static_cast<double>(q(k));
    change += d * d;
  }
  admixture.Tol[static_cast<size_t>(state.Iter)] += change;

  if (state.Iter > state.schedule_c &&
      0.5f * static_cast<float>(options.numindiv) > static_cast<float>(state.nlow) &&
      state.Fbar > 0.005f && K >= 2) {
    int32_t k1 = 1;
    for (int32_t k = 2; k <= K; ++k) {
      if (q(k) > q(k1)) k1 = k;
    }
    int32_t k2 = k1 == 1 ? 2 : 1;
    for (int32_t k = 1; k <= K; ++k) {
      if (k != k1 && q(k) > q(k2)) k2 = k;
    }
    R(i) = comindlogl(k1, k2);
  }
  for (int32_t k = 1; k <= K; ++k) indivq(k, i) = q(k);
}

}  // namespace grelvantor
