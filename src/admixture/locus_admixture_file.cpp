// The individual-by-locus admixture file <run>.IndLocAdmix: for every individual and every locus
// of the data, the share of each cluster in the individual's genotype at that locus, in whole
// thousandths. The shares combine the individual's proportions (raised to 0.75) with the cluster
// frequencies of the alleles it carries.
//
// Each process computes the shares of its own loci; with several processes the values of each
// block of loci are summed over the processes, so process 0, which alone writes the file, holds
// them all. The file has one row per individual and locus, so its size is announced first.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "admixture/admixture_finish_internal.h"
#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/output_file.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "genotype/packed.h"
#include "run/fatal.h"
#include "run/labels.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// Data loci whose values travel between processes in one sum.
constexpr int32_t kBlockLoci = 100;
// Rows are collected up to this many bytes before they are written.
constexpr size_t kFlushBytes = size_t{1} << 20;

const char* const kOutOfMemory = "Too many markers and too many populations. Out of memory!";

// Decimal texts of 0..1000, made once.
class SmallNumbers {
 public:
  SmallNumbers() {
    text_.reserve(1001);
    for (int32_t v = 0; v <= 1000; ++v) text_.push_back(itod(v));
  }
  void append(std::string& out, int64_t v) const {
    if (v >= 0 && v <= 1000) {
      out += text_[static_cast<size_t>(v)];
    } else {
      out += itod(static_cast<int32_t>(v));
    }
  }

 private:
  std::vector<std::string> text_;
};

// Total number of decimal digits of 1..n.
int64_t digits_up_to(int64_t n) {
  int64_t total = 0;
  for (int64_t lo = 1, digits = 1; lo <= n; lo *= 10, ++digits) total += (std::min(n, lo * 10 - 1) - lo + 1) * digits;
  return total;
}

std::string title_line(const std::string& k_text) {
  return "Individual (Column 1) and locus (Column 2) admixture proportions (pop 1-" + k_text +
         ")*1000";
}
const char* const kNoteLine =
    "  NOTE: Admixture=0 for all parental populations at a monomorphic locus or a locus with "
    "missing genotype";

// The allele pair of individual i at local locus l: smaller index first, 0 = missing copy.
// {0, 0} for a locus that is not analysed.
std::array<int32_t, 2> allele_pair(int32_t i, int32_t l) {
  const GenotypeStore& g = genotypes;
  if (options.AllSNP == 1) {
    const int32_t code = packed::code_at(g.IndivGtype2(packed::word_of(l, layout.mkl1), i),
                                         packed::slot_of(l, layout.mkl1));
    return {g.snpgtype(1, code), g.snpgtype(2, code)};
  }
  if (g.numallele(l) < 2) return {0, 0};
  return {g.indivgtype(1, l, i), g.indivgtype(2, l, i)};
}

// Shares of individual i at every local locus into shares(1:K, mkl1:mkl2) (0 where the
// genotype is missing). Reads indivq (final labels), allelefre and numgene (labels of the
// estimate, cluster first), clusterorder, the genotypes.
void locus_shares(int32_t i, Array2<float>& shares, std::vector<double>& w0, std::vector<double>& w) {
  const int32_t K = context.numpop;
  const GenotypeStore& g = genotypes;
  const Array2<double>& fre = admixture.allelefre;
  const Array1<int32_t>& order = admixture.clusterorder;
  shares.fill(0.0f);
  for (int32_t k = 1; k <= K; ++k)
    w0[static_cast<size_t>(k - 1)] = std::pow(std::fabs(admixture.indivq(k, i)), 0.75f);
  for (int32_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    const auto [a1, a2] = allele_pair(i, l);
    if (a2 <= 0) continue;
    const int64_t o = g.alleleloc(l - 1);
    const bool multi = g.numallele(l) >= 3;
    double s = 0.0;
    for (int32_t k = 1; k <= K; ++k) {
      const int32_t c = order(k);
      const double n = multi ? 1.0 / admixture.numgene(g.locus3(l), c)
                             : 1.0 / (fre(c, o + 1) + fre(c, o + 2));
      // A homozygote counts its allele once.
      const double p = (a1 <= 0 || a1 == a2) ? fre(c, o + a2) : fre(c, o + a1) + fre(c, o + a2);
      w[static_cast<size_t>(k - 1)] = p * n * w0[static_cast<size_t>(k - 1)];
      s += w[static_cast<size_t>(k - 1)];
    }
    if (!(s > 0.0)) continue;  // no weight at all: the locus is written as zeros
    for (int32_t k = 1; k <= K; ++k)
      shares(k, l) = static_cast<float>(w[static_cast<size_t>(k - 1)] * (1.0 / s));
  }
}

// Per-mille values of the data loci first..first+kBlockLoci-1 that lie in this process's slice,
// column L - first of values (K x kBlockLoci); zero elsewhere.
void block_values(const Array2<float>& shares, int32_t first, std::vector<int32_t>& values) {
  const int32_t K = context.numpop;
  const GenotypeStore& g = genotypes;
  std::fill(values.begin(), values.end(), 0);
  const int32_t lo = std::max(first, layout.mkl1);
  const int32_t hi = std::min({first + kBlockLoci - 1, layout.mkl3, options.NumLoci});
  for (int32_t L = lo; L <= hi; ++L) {
    if (g.numallele2(L) < 2) continue;
    const int32_t col = options.AllSNP == 1 ? g.snploc(L) : L;
    int32_t* v = values.data() + static_cast<size_t>(L - first) * K;
    for (int32_t k = 1; k <= K; ++k) v[k - 1] = static_cast<int32_t>(std::lround(1000.0f * shares(k, col)));
  }
}

// One row: the prefix (individual and blank), the locus, and the K values, run-length coded
// ("r*v") when K >= 10.
void append_row(std::string& out, const std::string& prefix, int32_t L, const int32_t* v,
                int32_t K, const SmallNumbers& numbers) {
  out += prefix;
  numbers.append(out, L);
  if (K <= 9) {
    for (int32_t k = 0; k < K; ++k) {
      out += ' ';
      numbers.append(out, v[k]);
    }
  } else {
    for (int32_t k = 0; k < K;) {
      int32_t run = 1;
      while (k + run < K && v[k + run] == v[k]) ++run;
      out += ' ';
      if (run > 1) {
        numbers.append(out, run);
        out += '*';
      }
      numbers.append(out, v[k]);
      k += run;
    }
  }
  out += '\n';
}

}  // namespace

int64_t locus_admixture_size_bound(int32_t N, int32_t numloci, int32_t K) {
  const int64_t header = static_cast<int64_t>(title_line(itod(K)).size() + 1 + std::string(kNoteLine).size() + 1);
  // Per row: the two numbers, their blank, the line end and at most " 1000" per value.
  return header + numloci * digits_up_to(N) + N * digits_up_to(numloci) +
         static_cast<int64_t>(N) * numloci * (2 + 5 * static_cast<int64_t>(K));
}

// Reads indivq, clusterorder, allelefre, numgene, the genotype store (numallele, numallele2,
// alleleloc, locus3, snploc, snpgtype, IndivGtype2 or indivgtype). Writes <run>.IndLocAdmix on
// process 0; frees AlleleP. Called by finish_admixture on every process when LocusAdmixQ is 1;
// with several processes one all-reduce sum of K x 100 integers per block of loci and
// individual.
void write_locus_admixture() {
  const int32_t K = context.numpop, N = options.numindiv, L = options.NumLoci;
  const bool writer = layout.thd0q;
  const std::string name = context.croutfile + ".IndLocAdmix";
  Array2<float>& shares = clusters.AlleleP;
  shares.clear();
  allocate_or_stop([&] { shares.resize(1, K, layout.mkl1, layout.mkl2); }, kOutOfMemory, "ComputeQ");

  std::unique_ptr<OutputFile> file;
  std::string out;
  if (writer) {
    const double bytes = static_cast<double>(locus_admixture_size_bound(N, L, K));
    screen_line("");
    const std::string size = bytes >= 1e9 ? rtoc(bytes * 1e-9, "(F8.2)") + " GB"
                                          : rtoc(bytes * 1e-6, "(F8.2)") + " MB";
    screen_line("Writing " + name + ": " + itod(N) + " individuals x " + itod(L) +
                " loci, one row each, up to " + size);
    file = std::make_unique<OutputFile>(name);
    out = title_line(context.cnumpop) + "\n" + kNoteLine + "\n";
  }
  screen_line("");

  const SmallNumbers numbers;
  std::vector<double> w0(static_cast<size_t>(K)), w(static_cast<size_t>(K));
  std::vector<int32_t> send(static_cast<size_t>(K) * kBlockLoci), values(send.size());
  for (int32_t i = 1; i <= N; ++i) {
    std::string prefix;
    if (writer) {
      prefix = cindiv(i);
      screen_write("\rIndiv-Locus admixture, Indiv = " + prefix);
      prefix += ' ';
    }
    locus_shares(i, shares, w0, w);
    for (int32_t first = 1; first <= L; first += kBlockLoci) {
      block_values(shares, first, send);
      if (layout.numthreads > 1) {
        par_allreduce_sum(std::span<const int32_t>(send), std::span<int32_t>(values));
      } else {
        values.swap(send);
      }
      if (!writer) continue;
      const int32_t last = std::min(L, first + kBlockLoci - 1);
      for (int32_t locus = first; locus <= last; ++locus)
        append_row(out, prefix, locus, values.data() + static_cast<size_t>(locus - first) * K, K, numbers);
      if (out.size() >= kFlushBytes) {
        file->write(out);
        out.clear();
      }
    }
  }
  if (writer) {
    file->write(out);
    screen_line("\rIndiv-Locus admixture, all individuals are done");
    // The file was asked for: without it the run is not complete, and no result file may say
    // it is.
    if (!file->commit()) {
      stoponerror("Error writing file " + name +
                      "!\nThe disk may be full. No result file of this run is left in place.",
                  "ComputeQ");
    }
  }
  shares.clear();
}

}  // namespace grelvantor
