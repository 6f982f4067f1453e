// The pairwise relatedness driver: reuses an existing relatedness file when it fits this run,
// otherwise computes the allele frequencies of the slice and the per-locus values the chosen
// estimator needs, cuts the upper triangle into blocks of rows, has the estimator compute each
// block on every process, and writes the rows on process 0.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "genotype/genotype.h"
#include "genotype/packed.h"
#include "relatedness/relatedness.h"
#include "relatedness/relatedness_files.h"
#include "relatedness/relatedness_internal.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {

namespace {

constexpr const char* kRoutine = "Relatedness";

// Turns the frequencies p[0..n-1] of a locus into what the estimator reads: Dolv keeps them and
// takes avgsim = sum of p^2 (2 - p); Lynch-Ritland replaces each by a' = 0.5 / p, after moving
// a two-allele locus at 0.5 off the point where a heterozygote's weight would vanish.
void transform_locus(float* p, int32_t n, int32_t method, float& avgsim) {
  if (method == 1) {
    float s = 0.0f;
    for (int32_t a = 0; a < n; ++a) s += p[a] * p[a] * (2.0f - p[a]);
    avgsim = s;
    return;
  }
  if (n == 2 && p[0] > 0.499f && p[0] < 0.501f) {
    p[0] = 0.501f;
    p[1] = 0.499f;
  }
  for (int32_t a = 0; a < n; ++a) p[a] = p[a] > 0.0f ? 0.5f / p[a] : 0.0f;
}

// Divides the allele counts of a locus by their sum (nothing when no allele was counted).
void to_frequencies(float* p, int32_t n) {
  float total = 0.0f;
  for (int32_t a = 0; a < n; ++a) total += p[a];
  if (total <= 0.0f) return;
  for (int32_t a = 0; a < n; ++a) p[a] /= total;
}

std::string frequency_prefix() {
  return "\r  Calculating allele frequencies: " + options.cnumindiv + " individuals, Locus = ";
}

// SNP data: frequencies from the transposed words, then the bit planes (the transposed words are
// released: the estimators read the planes). Runtime default team over words.
void snp_frequencies(EstimatorInput& in, int32_t method) {
  GenotypeStore& g = genotypes;
  readgtype(1, kRoutine);
  const int64_t N = options.numindiv, mkl1 = layout.mkl1;
  const int64_t nloci = std::max<int64_t>(0, static_cast<int64_t>(layout.mkl2) - mkl1 + 1);
  const int64_t NW = g.indivgtype1.hi2();
  const std::string prefix = frequency_prefix();
  const int64_t words = (nloci + packed::kLociPerWord - 1) / packed::kLociPerWord;
#pragma omp parallel for schedule(static)
  for (int64_t w = 0; w < words; ++w) {
    int64_t counts[packed::kLociPerWord][4] = {};
    const int32_t* column = g.indivgtype1.column(w);
    for (int64_t i = 0; i < N; ++i) {
      const int32_t word = column[i];
      for (int32_t t = 0; t < packed::kLociPerWord; ++t) ++counts[t][packed::code_at(word, t)];
    }
    for (int32_t t = 0; t < packed::slots_in_word(w, nloci); ++t) {
      const int64_t l = mkl1 + w * packed::kLociPerWord + t;
      if ((l - mkl1 + 1) % 10000 == 0 && par_thread_id() == 0) screen_write(prefix + itod(static_cast<int32_t>(l)));
      if (g.numallele(l) < 2) continue;
      float* p = in.allelep.data() + g.alleleloc(l - 1);
      p[0] = static_cast<float>(2 * counts[t][packed::kHom1] + counts[t][packed::kHet]);
      p[1] = static_cast<float>(2 * counts[t][packed::kHom2] + counts[t][packed::kHet]);
      to_frequencies(p, 2);
      float avgsim = 0.0f;
      transform_locus(p, 2, method, avgsim);
      if (method == 1) in.avgsim(l) = avgsim;
    }
  }
  screen_line(prefix + options.cnumloci);

  in.snp = true;
  in.planes = build_snp_planes(g.indivgtype1.data(), options.numindiv, NW, nloci,
                               std::span<const int8_t>(g.numallele.data(), static_cast<size_t>(nloci)));
  g.indivgtype1.clear();
  if (method == 1) {
    prepare_dolv_word_tables(in);
  } else {
    prepare_lynch_ritland_word_tables(in, mkl1, layout.mkl2, g.alleleloc);
  }
}

// General data: allele counts over the allele pairs of every individual. Runtime default team
// over loci; each locus writes its own entries.
void general_frequencies(EstimatorInput& in, int32_t method) {
  const GenotypeStore& g = genotypes;
  const std::string prefix = frequency_prefix();
  screen_write(prefix + "1-");
  const int64_t N = options.numindiv;
#pragma omp parallel for schedule(static)
  for (int64_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    const int32_t n = g.numallele(l);
    if (n < 2) continue;
    std::array<int64_t, 128> counts{};  // allele indices are at most 127
    for (int64_t i = 1; i <= N; ++i) {
      for (int32_t k = 1; k <= 2; ++k) {
        const int32_t a = g.indivgtype(k, l, i);
        if (a > 0 && a <= n) ++counts[static_cast<size_t>(a)];
      }
    }
    float* p = in.allelep.data() + g.alleleloc(l - 1);
    for (int32_t a = 1; a <= n; ++a) p[a - 1] = static_cast<float>(counts[static_cast<size_t>(a)]);
    to_frequencies(p, n);
    float avgsim = 0.0f;
    transform_locus(p, n, method, avgsim);
    if (method == 1) in.avgsim(l) = avgsim;
  }
  screen_line(options.cnumloci);
}

}  // namespace

// Reads options (numindiv, AllSNP, cnumindiv, cnumloci), layout and the genotype store. All
// processes; no collectives.
EstimatorInput prepare_estimator_input(int32_t method) {
  EstimatorInput input;
  allocate_or_stop(
      [&] {
        input.allelep.assign(static_cast<size_t>(std::max(genotypes.nallallele, 0)), 0.0f);
        if (method == 1) input.avgsim.resize(layout.mkl1, layout.mkl2, 0.0f);
      },
      "Too many loci. Out of memory!", kRoutine);
  if (options.AllSNP == 1) {
    snp_frequencies(input, method);
  } else {
    general_frequencies(input, method);
  }
  return input;
}

// Rows per estimator call: more threads get smaller blocks (their private sums are per thread),
// and very large samples one row at a time.
int32_t relatedness_block_rows(int32_t N, int32_t ompthd) {
  const int32_t limit = ompthd >= 2 ? 12000 : 1000000;
  const int32_t rows = ompthd >= 2 ? 10 : 50;
  return N > limit ? 1 : rows;
}

// Reads options (numindiv, cnumindiv, cnumloci, NumLoci, Mthd_R, qfindmthd, AllSNP, outfile,
// rfile1), layout and the genotype store; writes the relatedness files (process 0) and, when an
// existing file is reused with qfindmthd >= 1, the relatedness matrix. Swaps the SNP words
// through readgtype. All processes, once per program, after the genotype store's check value is
// set; collectives: a barrier at the start and one at the end of a computation, the reuse
// decision, and the estimators' one all-reduce per block.
void Relatedness() {
  const int32_t N = options.numindiv;
  const int32_t method = options.Mthd_R == 1 ? 1 : 2;
  const std::string rule(34, '-');
  screen_line("");
  screen_line(rule);
  screen_line("Computing pairwise relatedness...");
  screen_line(rule);
  par_barrier();

  const std::string info = relatedness_info_text();
  if (reuse_relatedness_file(info)) return;
  if (layout.thd0q) remove_stale_relatedness_files();

  EstimatorInput input = prepare_estimator_input(method);

  const int32_t b = relatedness_block_rows(N, layout.ompthd);
  std::optional<RelatednessWriter> writer;
  if (layout.thd0q) {
    writer.emplace(N, method);
    screen_line(std::string("  Calculating relatedness (") + relatedness_screen_label(method) +
                " estimator) between individuals X" + (b > 1 ? "-Y" : "") + " with " +
                "individuals 1-" + options.cnumindiv);
  }
  std::vector<int16_t> block;
  allocate_or_stop([&] { block.assign(layout.thd0q ? static_cast<size_t>(N) * static_cast<size_t>(b) : 1, 0); },
                   "Too many individuals for computing pairwise relatedness. Out of memory!\n"
                   "Please use the assignment probability method and disable K-Means method.",
                   kRoutine);

  for (int64_t first = 1; first <= N; first += b) {
    const auto i1 = static_cast<int32_t>(first);
    const int32_t i2 = static_cast<int32_t>(std::min<int64_t>(first + b - 1, N));
    std::string msg = "\r  ";
    msg += itod(i1);
    if (b > 1) {
      msg += '-';
      msg += itod(i2);
    }
    const int32_t flag = layout.threadid == 0 ? 1 : 0;
    if (method == 1) {
      Dolv(i1, i2, i2 - i1 + 1, block, msg, flag, kRelatednessScale, input);
    } else {
      LynchRitland(i1, i2, i2 - i1 + 1, block, msg, flag, kRelatednessScale, input);
    }
    if (!writer) continue;
    for (int32_t i = i1; i <= i2; ++i) {
      const int16_t* row = block.data() + static_cast<int64_t>(N) * (i - i1) + (i - 1);
      writer->row(i, std::span<const int16_t>(row, static_cast<size_t>(N - i + 1)));
    }
  }

  if (writer) {
    writer->finish(info);
    screen_line("\r  Relatedness estimates written to file: " + writer->text_name() + std::string(8, ' '));
  }
  input = EstimatorInput{};
  if (options.AllSNP == 1) readgtype(2, kRoutine);
  // Every process reads the file next (the matrix, the frequency prior): none may look for it
  // before process 0 has put it in place.
  par_barrier();
}

}  // namespace grelvantor
