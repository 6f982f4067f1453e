// A small finished run for the report tests: 25 individuals, K = 2, 40 SNP loci of which locus 5
// is monomorphic (compacted away as the genotype reader does), with every record the report
// reads filled by hand, so that each value in the report can be traced to this file.
//
// Individuals: labels Ind1..Ind25; cluster 1 = {1..6, 8..12} (11 members), cluster 2 = {7,
// 13..25}. Individual 7 has proportions (0.25, 0.75), the largest share of cluster 2, and no
// missing genotype (1 missing locus of 40 with the monomorphic one: 2.5 %); individual 20 has
// (0.5, 0.5) in cluster 2; individuals 1 and 2 are wholly in cluster 1.
// Loci: code(i, l) below; the cluster allele frequencies and the per-locus Fis and Fst are
// functions of the data locus number, so any split of the loci over processes reports alike.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/inbreeding_summary.h"
#include "common/output_file.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "genotype/reader_internal.h"
#include "genotype/sample_fixture.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "run/labels.h"
#include "run/text.h"
#include "run/text_fields.h"
#include "support/fatal_capture.h"
#include "support/process.h"

namespace grelvantor::testing {

inline constexpr int32_t kN = 25;
inline constexpr int32_t kLoci = 40;
inline constexpr int32_t kMonomorphicLocus = 5;

// 2-bit code of individual i at data locus l (cluster c of the individual).
inline int32_t fixture_code(int32_t i, int32_t l) {
  if (l == kMonomorphicLocus) return packed::kHom1;
  if (i != 7 && (i * 3 + l * 5) % 37 == 0) return packed::kMissing;
  const int32_t c = (i <= 12 && i != 7) ? 1 : 2;
  const int32_t h = (i * 131 + l * 71 + c * 17) % 10;
  return h < 3 ? packed::kHom1 : (h < 6 ? packed::kHet : packed::kHom2);
}

// Frequency of allele 1 of data locus l in cluster k.
inline double fixture_frequency(int32_t l, int32_t k) {
  return 0.05 + 0.09 * static_cast<double>((l * 7 + k * 3) % 11);
}

inline Sample fixture_sample() {
  std::vector<std::vector<Pair>> loci;
  for (int32_t l = 1; l <= kLoci; ++l) {
    std::vector<Pair> locus;
    for (int32_t i = 1; i <= kN; ++i) {
      switch (fixture_code(i, l)) {
        case packed::kHom1: locus.push_back({1, 1}); break;
        case packed::kHom2: locus.push_back({2, 2}); break;
        case packed::kHet: locus.push_back({1, 2}); break;
        default: locus.push_back({0, 0}); break;
      }
    }
    loci.push_back(locus);
  }
  return make_sample(true, loci);
}

// The genotype store of the loci mkl1..mkl2 (data numbering) as the reader leaves it, with the
// final allele frequencies of the admixture estimate over them. Process layout untouched.
inline void load_fixture_slice(int32_t mkl1, int32_t mkl2) {
  genotypes = GenotypeStore{};
  load_slice(fixture_sample(), mkl1, mkl2, mkl2 - mkl1 + 1);
  options.DataForm = 5;
  GenotypeStore& g = genotypes;
  if (kMonomorphicLocus >= mkl1 && kMonomorphicLocus <= mkl2) g.numallele(kMonomorphicLocus) = 1;
  reader::finish_snp_allele_counts();
  reader::compact_monomorphic_snps();
  g.alleleloc.resize(mkl1 - 1, layout.mkl2, 0);
  for (int64_t s = mkl1; s <= layout.mkl2; ++s) g.alleleloc(s) = g.alleleloc(s - 1) + g.numallele(s);
  g.nallallele = g.alleleloc(layout.mkl2);
  const int32_t K = context.numpop;
  admixture.allelefre.resize(1, g.nallallele, 1, K);
  for (int64_t s = mkl1; s <= layout.mkl2; ++s) {
    const int32_t locus = g.snploc(s);  // the data locus held at store position s
    for (int32_t k = 1; k <= K; ++k) {
      const double p = fixture_frequency(locus, k);
      admixture.allelefre(g.alleleloc(s - 1) + 1, k) = p;
      admixture.allelefre(g.alleleloc(s - 1) + 2, k) = 1.0 - p;
    }
  }
}

// The locus F-statistics part file of the loci mkl1..mkl3 of the loaded slice, as the admixture
// estimate writes it: "<l> <alleles>" and 2K fields of 8 characters.
inline std::string fixture_locus_f_text() {
  std::string text;
  const int32_t K = context.numpop;
  for (int64_t l = layout.mkl1; l <= layout.mkl3; ++l) {
    const int32_t alleles = genotypes.numallele2(l);
    text += itod64(l) + " " + itod(alleles);
    for (int32_t v = 0; v < 2 * K; ++v) {
      const double x = alleles < 2 ? 0.0 : (v < K ? -0.05 : 0.01) + 0.0137 * static_cast<double>((l * (v + 3)) % 9);
      text += format_real(x, "(F8.4)");
    }
    text += "\n";
  }
  return text;
}

class ReportFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_records();
    sample = SampleInfo{};
    admixture = AdmixtureResult{};
    layout.thd0q = true;
    layout.threadid = 0;
    layout.numthreads = 1;
    set_report_clock_for_tests([] { return LocalStamp{"20240312", "093007.500"}; });
    fill_run(2);
  }
  void TearDown() override {
    set_report_clock_for_tests({});
    set_output_size_class_for_tests(-1);
    set_output_failure_for_tests("");
    reset_records();
    sample = SampleInfo{};
    admixture = AdmixtureResult{};
  }

  // Every record of the run at K clusters (K = 2: the run described above; other K: the same
  // individuals, cluster 1 + (i - 1) % K, proportions 1/K each).
  void fill_run(int32_t K) {
    RunOptions& o = options;
    context.numpop = K;
    context.cnumpop = itod(K);
    context.Replicate = 1;
    context.croutfile = (dir_ / ("out_K_" + itod(K) + "_R_1")).string();
    context.comtime = {100, 160, 175, 175, 175, 175};
    context.comtime2 = {0, 10, 40, 50, 58};
    load_fixture_slice(1, kLoci);
    o.commandline = "grelvantor-serial INP:run.par OMP:1";
    o.paraname = "run.par";
    o.dataname = "geno.bed";
    o.K_LOW = 1;
    o.K_HIGH = 3;
    o.iseed = 4321;
    o.NumRun = 2;
    o.missing = "-9 ";
    o.Model = 2;
    o.Scaling = 0;
    o.FrePrior = 1;
    o.freprior1 = 1;
    o.longrun = 0;
    o.Mthd_R = 1;
    o.UseKMeans = 1;
    o.LocusFst = 1;
    o.OutAlleleFre = 1;
    o.outcoassign = 1;
    o.date1 = "20240312";
    o.time1 = "081502.250";
    genotypes.markers(1) = 1;
    genotypes.markers(2) = 2;
    genotypes.markers(3) = 2 * kLoci - 1;
    genotypes.markers(4) = 1;
    genotypes.check_value = "2:5d1c0a2f9e3b47d8a06c2e91f4b7350c";

    sample.maxcind = 99;
    build_cind();
    sample.IndivID.clear();
    for (int32_t i = 1; i <= kN; ++i) sample.IndivID.push_back("Ind" + itod(i));
    sample.maxlenindivid = 5;

    InbreedingSummary& b = inbreeding;
    b.indgtype.resize(0, 2, 1, kN, 0);
    b.indinb.resize(1, kN);
    b.mislocdist.resize(0, kN, 0);
    const Sample s = fixture_sample();
    for (int32_t l = 1; l <= kLoci; ++l) {
      int32_t absent = 0;
      for (int32_t i = 1; i <= kN; ++i) {
        const Pair& p = s.pairs[static_cast<size_t>(l - 1)][static_cast<size_t>(i - 1)];
        const bool missing = l == kMonomorphicLocus || p[1] == 0;
        absent += missing ? 1 : 0;
        b.indgtype(missing ? 0 : (p[0] == p[1] ? 1 : 2), i) += 1;
      }
      b.mislocdist(absent) += 1;
    }
    for (int32_t i = 1; i <= kN; ++i) {
      b.indinb(i) = static_cast<float>((i * 7) % 11 - 5) * 0.0137f;
    }
    b.indinbsd[0] = 0.12;
    b.anygtypemis = 1;
    b.gsamemis = 1;

    Partition& p = partition;
    p.ClusterID.resize(1, kN);
    p.kcluster.resize(1, kN);
    p.kmeanswss.resize(1, 10, -1.0);
    p.kmeanswss(1) = 12.5;
    p.kmeanswss(2) = 11.75;
    p.Fst.resize(1, K);
    p.Fis.resize(1, K);
    AdmixtureResult& a = admixture;
    a.indivq.resize(1, K, 1, kN);
    a.fstpop.resize(1, K, 1, K);
    for (int32_t k = 1; k <= K; ++k) {
      p.Fst(k) = 0.0523f + 0.0711f * static_cast<float>(k - 1);
      p.Fis(k) = -0.0125f + 0.0435f * static_cast<float>(k - 1);
      for (int32_t j = 1; j <= k; ++j) {
        a.fstpop(j, k) = j == k ? p.Fst(k) : 0.1711f + 0.01f * static_cast<float>(j + k);
      }
    }
    for (int32_t i = 1; i <= kN; ++i) {
      p.kcluster(i) = 1 + (i % K);
      if (K != 2) {
        p.ClusterID(i) = 1 + (i - 1) % K;
        for (int32_t k = 1; k <= K; ++k) a.indivq(k, i) = 1.0f / static_cast<float>(K);
        continue;
      }
      float q1 = 0.0f;
      if (i == 1 || i == 2) {
        q1 = 1.0f;
      } else if (i == 7) {
        q1 = 0.25f;
      } else if (i == 20) {
        q1 = 0.5f;
      } else if (i <= 12) {
        q1 = 0.6f + 0.03f * static_cast<float>(i % 10);
      } else {
        q1 = 0.45f - 0.01f * static_cast<float>(i - 13);
      }
      p.ClusterID(i) = (i <= 12 && i != 7) ? 1 : 2;
      a.indivq(1, i) = q1;
      a.indivq(2, i) = 1.0f - q1;
    }
    a.admixn = 3;
    a.Tol[0] = 0.5;
    a.Tol[1] = 1.5e-2;
    a.Tol[2] = 3.25e-4;
    a.Tol[3] = 8.0e-6;
    a.admixtol = a.Tol[3];
    a.popadm.resize(1, 2, 1, 199);
    a.popfst.resize(1, K, 1, 199);
    a.popq.resize(1, K, 1, 199);
    for (int32_t t = 1; t <= 3; ++t) {
      a.popadm(1, t) = 0.61f + 0.01f * static_cast<float>(t);
      a.popadm(2, t) = 0.2f - 0.02f * static_cast<float>(t);
      for (int32_t k = 1; k <= K; ++k) {
        a.popfst(k, t) = 0.05f * static_cast<float>(k) + 0.001f * static_cast<float>(t);
        a.popq(k, t) = 1.0f / static_cast<float>(K);
      }
    }
  }

  // The locus F-statistics part file of rank 0 holding every locus (one process).
  void write_locus_f_part_file() const {
    write_file(context.croutfile + ".F.0", fixture_locus_f_text());
  }

  // Runs Output on a report holding only the banner and returns the text of the report, which is
  // put in place. The screen output goes to `screen`.
  std::string write_report(std::string* screen = nullptr) {
    OutputFile report(context.croutfile);
    report.write("BANNER\n");
    ::testing::internal::CaptureStdout();
    Output(report, 1, 51234, -12345.678901234);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    if (screen != nullptr) *screen = printed;
    EXPECT_TRUE(report.commit());
    return read_file(context.croutfile);
  }

  // The lines of text from the first line containing `from` up to (not including) the first
  // later line containing `to` (or the end).
  static std::string between(const std::string& text, const std::string& from,
                             const std::string& to) {
    const size_t begin = text.rfind('\n', text.find(from)) + 1;
    const size_t end = to.empty() ? std::string::npos : text.find(to, begin + from.size());
    if (end == std::string::npos) return text.substr(begin);
    return text.substr(begin, text.rfind('\n', end) + 1 - begin);
  }

  TempDir dir_;
};

}  // namespace grelvantor::testing
