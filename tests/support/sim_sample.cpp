/*
 * Simulates biallelic SNP samples, plain or admixed, and writes a SimSample in several genotype
 * file layouts. It also compares estimated admixture proportions with the true ones. Genotypes are
 * held as one byte per individual and locus, row by individual: 0 missing, 1 homozygote of allele
 * 1, 2 homozygote of allele 2, 3 heterozygote. Each writer maps these codes to its own format.
 * Each simulation draws from one Generator seeded by the spec, so a spec gives the same sample
 * every time.
 */
#include "support/sim_sample.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <limits>
#include <stdexcept>

#include "support/draws.h"

namespace grelvantor::testing {

namespace {

std::ofstream open_out(const std::filesystem::path& path, bool binary) {
  std::ofstream out(path, binary ? std::ios::binary : std::ios::out);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return out;
}

// Gives the count of allele 1 copies, or 9 for missing: a homozygote of allele 1 is 2, a
// heterozygote 1.
char layout1_digit(int code) {
  switch (code) {
    case 1: return '2';
    case 3: return '1';
    case 2: return '0';
    default: return '9';
  }
}

}  // namespace

// Any heterozygote, or homozygotes of both alleles, make the locus polymorphic. Missing codes are
// ignored, so an all-missing locus is not polymorphic.
bool SimSample::polymorphic(int64_t l) const {
  bool hom1 = false, hom2 = false;
  for (int64_t i = 1; i <= numindiv; ++i) {
    const int c = code(i, l);
    if (c == 3) return true;
    hom1 |= c == 1;
    hom2 |= c == 2;
  }
  return hom1 && hom2;
}

SimSample simulate_snp_sample(const SimSpec& spec) {
  SimSample s;
  s.numindiv = spec.numindiv;
  s.numloci = spec.numloci;
  s.numpops = spec.numpops;
  s.codes.assign(static_cast<size_t>(spec.numindiv) * static_cast<size_t>(spec.numloci), 0);
  Generator gen{spec.seed};
  for (int32_t i = 1; i <= spec.numindiv; ++i) {
    s.labels.push_back("Ind" + std::to_string(i));
    // Individuals fall into numpops blocks in order: 10 individuals and 3 populations give
    // populations 1,1,1,1,2,2,2,3,3,3.
    s.population.push_back(1 + static_cast<int32_t>(int64_t{i - 1} * spec.numpops / spec.numindiv));
  }
  std::vector<double> freq(static_cast<size_t>(spec.numpops));
  for (int32_t l = 1; l <= spec.numloci; ++l) {
    const double kind = gen.uniform();
    const bool fixed = kind < spec.monomorphic;
    // Monomorphic on purpose: a third all-missing, the rest fixed for allele 1 or allele 2.
    const int fixed_code = gen.uniform() < 1.0 / 3 ? 0 : (gen.uniform() < 0.5 ? 1 : 2);
    const double p = 0.1 + 0.8 * gen.uniform();
    for (auto& f : freq) {
      // A normal deviate scaled by sqrt(fst p (1 - p)): p = 0.5 and fst = 0.04 give a spread of
      // 0.1, kept inside 0.01..0.99.
      f = std::clamp(p + std::sqrt(spec.fst * p * (1 - p)) * gen.normal(), 0.01, 0.99);
    }
    for (int32_t i = 1; i <= spec.numindiv; ++i) {
      int code = 0;
      if (fixed) {
        // A fixed locus gives fixed_code to every individual not drawn missing, so its genotypes
        // are all 0 or one homozygote and 0.
        code = fixed_code == 0 ? 0 : (gen.uniform() < spec.missing ? 0 : fixed_code);
      } else if (gen.uniform() >= spec.missing) {
        const double f = freq[static_cast<size_t>(s.population[static_cast<size_t>(i - 1)] - 1)];
        const int copies = (gen.uniform() < f ? 1 : 0) + (gen.uniform() < f ? 1 : 0);
        code = copies == 2 ? 1 : (copies == 1 ? 3 : 2);
      }
      s.codes[static_cast<size_t>(i - 1) * static_cast<size_t>(spec.numloci) +
              static_cast<size_t>(l - 1)] = static_cast<uint8_t>(code);
    }
  }
  return s;
}

SimSample simulate_admixed_sample(const AdmixSpec& spec) {
  const SimSpec& b = spec.base;
  SimSample s;
  s.numindiv = b.numindiv;
  s.numloci = b.numloci;
  s.numpops = b.numpops;
  const size_t K = static_cast<size_t>(b.numpops);
  s.codes.assign(static_cast<size_t>(b.numindiv) * static_cast<size_t>(b.numloci), 0);
  s.admixture.assign(static_cast<size_t>(b.numindiv) * K, 0.0);
  Generator gen{b.seed};
  for (int32_t i = 1; i <= b.numindiv; ++i) {
    s.labels.push_back("Ind" + std::to_string(i));
    double* q = s.admixture.data() + static_cast<size_t>(i - 1) * K;
    double total = 0.0;
    // Normalised Gamma(alpha) draws give Dirichlet(alpha, ..., alpha) proportions for each
    // individual.
    for (size_t k = 0; k < K; ++k) total += (q[k] = gen.gamma(spec.alpha));
    size_t best = 0;
    for (size_t k = 0; k < K; ++k) {
      q[k] = total > 0.0 ? q[k] / total : 1.0 / static_cast<double>(K);
      if (q[k] > q[best]) best = k;
    }
    s.population.push_back(static_cast<int32_t>(best + 1));
  }
  // F is clamped so that the Beta parameters p (1 - F) / F and (1 - p) (1 - F) / F stay finite and
  // positive.
  const double F = std::clamp(b.fst, 1e-6, 0.999);
  std::vector<double> freq(K);
  for (int32_t l = 1; l <= b.numloci; ++l) {
    const bool fixed = gen.uniform() < b.monomorphic;
    const int fixed_code = gen.uniform() < 1.0 / 3 ? 0 : (gen.uniform() < 0.5 ? 1 : 2);
    const double p = 0.1 + 0.8 * gen.uniform();
    for (auto& f : freq) f = gen.beta(p * (1 - F) / F, (1 - p) * (1 - F) / F);
    for (int32_t i = 1; i <= b.numindiv; ++i) {
      int code = 0;
      if (fixed) {
        code = fixed_code == 0 ? 0 : (gen.uniform() < b.missing ? 0 : fixed_code);
      } else if (gen.uniform() >= b.missing) {
        const double* q = s.admixture.data() + static_cast<size_t>(i - 1) * K;
        int copies = 0;
        for (int copy = 0; copy < 2; ++copy) {
          // The copy's cluster from the individual's proportions, then its allele.
          double u = gen.uniform();
          // u walks the proportions: with q = (0.2, 0.5, 0.3) and u = 0.6 it passes cluster 1 (u
          // becomes 0.4) and stops at cluster 2 since 0.4 < 0.5. The last cluster takes any
          // rounding remainder.
          size_t k = 0;
          while (k + 1 < K && u >= q[k]) u -= q[k++];
          copies += gen.uniform() < freq[k] ? 1 : 0;
        }
        code = copies == 2 ? 1 : (copies == 1 ? 3 : 2);
      }
      s.codes[static_cast<size_t>(i - 1) * static_cast<size_t>(b.numloci) +
              static_cast<size_t>(l - 1)] = static_cast<uint8_t>(code);
    }
  }
  return s;
}

// Tries every order of the estimated columns against the true clusters and keeps the smallest sum
// of squared differences, so an estimate with relabelled clusters still scores its true error. K
// clusters give K! orders.
double admixture_rmse_best_permutation(const SimSample& s, const std::vector<double>& est) {
  const int32_t K = s.numpops;
  std::vector<int32_t> perm(static_cast<size_t>(K));
  for (int32_t k = 0; k < K; ++k) perm[static_cast<size_t>(k)] = k;
  double best = std::numeric_limits<double>::infinity();
  do {
    double sum = 0.0;
    for (int64_t i = 1; i <= s.numindiv; ++i) {
      for (int32_t k = 1; k <= K; ++k) {
        const double d = est[static_cast<size_t>((i - 1) * K + perm[static_cast<size_t>(k - 1)])] -
                         s.proportion(i, k);
        sum += d * d;
      }
    }
    best = std::min(best, sum);
  } while (std::next_permutation(perm.begin(), perm.end()));
  // The root of the mean over all numindiv × K entries: one entry off by 0.2 among 10 gives
  // sqrt(0.04 / 10) = 0.063.
  return std::sqrt(best / (static_cast<double>(s.numindiv) * K));
}

void write_true_admixture(const SimSample& s, const std::filesystem::path& path) {
  std::ofstream out = open_out(path, false);
  out << std::fixed << std::setprecision(6);
  for (int64_t i = 1; i <= s.numindiv; ++i) {
    for (int32_t k = 1; k <= s.numpops; ++k) out << (k > 1 ? " " : "") << s.proportion(i, k);
    out << '\n';
  }
}

std::vector<uint8_t> layout0_codes(const SimSample& s) {
  std::vector<uint8_t> out = s.codes;
  for (int64_t l = 1; l <= s.numloci; ++l) {
    // The first allele named is allele 1 of the sample unless the first genotype met is a
    // homozygote of allele 2; then the names swap roles.
    bool swap = false;
    for (int64_t i = 1; i <= s.numindiv; ++i) {
      const int c = s.code(i, l);
      if (c == 0) continue;
      // Only the first genotype present decides. A 1 or 3 keeps the codes; a 2 swaps codes 1 and 2
      // for every individual at the locus, leaving heterozygotes and missing as they are.
      swap = c == 2;
      break;
    }
    if (!swap) continue;
    for (int64_t i = 1; i <= s.numindiv; ++i) {
      uint8_t& c = out[static_cast<size_t>((i - 1) * s.numloci + (l - 1))];
      if (c == 1) c = 2;
      else if (c == 2) c = 1;
    }
  }
  return out;
}

namespace {

void write_leading_fields(std::ostream& out, const SimSample& s, int64_t i, const TextFields& f) {
  out << s.labels[static_cast<size_t>(i - 1)];
  if (f.popdata) out << " Pop" << s.population[static_cast<size_t>(i - 1)];
  // popflag alternates 1, 0, 1, ... from the first individual; the location is 0.5 i and -1.25.
  if (f.popflag) out << ' ' << (i % 2);
  if (f.location) out << ' ' << (0.5 * static_cast<double>(i)) << ' ' << -1.25;
}

}  // namespace

void write_layout0(const SimSample& s, const std::filesystem::path& path, const TextFields& f) {
  std::ofstream out = open_out(path, false);
  for (int64_t i = 1; i <= s.numindiv; ++i) {
    write_leading_fields(out, s, i, f);
    for (int64_t l = 1; l <= s.numloci; ++l) {
      switch (s.code(i, l)) {
        case 1: out << " A A"; break;
        case 2: out << " G G"; break;
        case 3: out << " A G"; break;
        default: out << ' ' << f.missing << ' ' << f.missing; break;
      }
    }
    out << '\n';
  }
}

void write_layout1(const SimSample& s, const std::filesystem::path& path, const TextFields& f) {
  std::ofstream out = open_out(path, false);
  // One row buffer of numloci digits is reused. Each individual's leading fields take one line,
  // and its digits, unseparated, the next.
  std::string row(static_cast<size_t>(s.numloci), ' ');
  for (int64_t i = 1; i <= s.numindiv; ++i) {
    write_leading_fields(out, s, i, f);
    out << '\n';
    for (int64_t l = 1; l <= s.numloci; ++l) row[static_cast<size_t>(l - 1)] = layout1_digit(s.code(i, l));
    out << row << '\n';
  }
}

void write_layout2(const SimSample& s, const std::filesystem::path& path, const TextFields& f) {
  std::ofstream out = open_out(path, false);
  // The layout is transposed: a line of labels, optional lines of populations, flags and
  // locations, then one line of digits per locus with a column per individual.
  for (int64_t i = 1; i <= s.numindiv; ++i) out << (i > 1 ? " " : "") << s.labels[static_cast<size_t>(i - 1)];
  out << '\n';
  if (f.popdata) {
    for (int64_t i = 1; i <= s.numindiv; ++i) out << (i > 1 ? " " : "") << "Pop" << s.population[static_cast<size_t>(i - 1)];
    out << '\n';
  }
  if (f.popflag) {
    for (int64_t i = 1; i <= s.numindiv; ++i) out << (i > 1 ? " " : "") << (i % 2);
    out << '\n';
  }
  if (f.location) {
    for (int64_t i = 1; i <= s.numindiv; ++i) out << (i > 1 ? " " : "") << (0.5 * static_cast<double>(i)) << " -1.25";
    out << '\n';
  }
  std::string row(static_cast<size_t>(s.numindiv), ' ');
  for (int64_t l = 1; l <= s.numloci; ++l) {
    for (int64_t i = 1; i <= s.numindiv; ++i) row[static_cast<size_t>(i - 1)] = layout1_digit(s.code(i, l));
    out << row << '\n';
  }
}

void write_layout3(const SimSample& s, const std::filesystem::path& path) {
  std::ofstream out = open_out(path, true);
  // Missing (code 0) becomes 3; code 1 is two copies, code 2 none, code 3 one.
  static constexpr uint8_t kCopies[4] = {3, 2, 0, 1};  // code -> copies of allele 1, 3 missing
  // Four genotypes a byte, rounded up: 10 loci take 3 bytes, and locus 5 sits in the low bits of
  // the second byte.
  const int64_t bytes = (s.numloci - 1) / 4 + 1;
  std::vector<uint8_t> row(static_cast<size_t>(bytes));
  for (int64_t i = 1; i <= s.numindiv; ++i) {
    std::fill(row.begin(), row.end(), 0);
    for (int64_t l = 1; l <= s.numloci; ++l) {
      row[static_cast<size_t>((l - 1) / 4)] |=
          static_cast<uint8_t>(kCopies[s.code(i, l)] << (2 * ((l - 1) % 4)));
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
}

void write_ped(const SimSample& s, const std::filesystem::path& path) {
  std::ofstream out = open_out(path, false);
  static constexpr const char* kPair[4] = {" 0 0", " 1 1", " 2 2", " 1 2"};
  for (int64_t i = 1; i <= s.numindiv; ++i) {
    // The population stands in the family column, the fifth column alternates 2, 1, 2, ..., and
    // the last is -9.
    out << s.population[static_cast<size_t>(i - 1)] << ' ' << s.labels[static_cast<size_t>(i - 1)]
        << " 0 0 " << (1 + i % 2) << " -9";
    for (int64_t l = 1; l <= s.numloci; ++l) out << kPair[s.code(i, l)];
    out << '\n';
  }
}

void write_bed(const SimSample& s, const std::filesystem::path& path, bool with_sidecars) {
  std::ofstream out = open_out(path, true);
  // In the PLINK bed coding, 0 is a homozygote of the first allele, 1 missing, 2 heterozygote and
  // 3 a homozygote of the second. Code 1 thus goes to 0, matching allele A listed first in the
  // .bim.
  static constexpr uint8_t kBits[4] = {1, 0, 3, 2};  // code -> 2-bit value of the file
  // The three header bytes come first. Then one row per locus, four individuals a byte, with the
  // last byte padded with zero bits.
  const char magic[3] = {0x6C, 0x1B, 0x01};
  out.write(magic, 3);
  const int64_t bytes = (s.numindiv - 1) / 4 + 1;
  std::vector<uint8_t> row(static_cast<size_t>(bytes));
  for (int64_t l = 1; l <= s.numloci; ++l) {
    std::fill(row.begin(), row.end(), 0);
    for (int64_t i = 1; i <= s.numindiv; ++i) {
      row[static_cast<size_t>((i - 1) / 4)] |=
          static_cast<uint8_t>(kBits[s.code(i, l)] << (2 * ((i - 1) % 4)));
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  if (!with_sidecars) return;
  std::filesystem::path bim = path, fam = path;
  // The sidecars share the path's stem. Each SNP is listed on chromosome 1 at position 1000 l with
  // alleles A and G, and the family file repeats the PED columns.
  bim.replace_extension(".bim");
  fam.replace_extension(".fam");
  std::ofstream b = open_out(bim, false);
  for (int64_t l = 1; l <= s.numloci; ++l) b << "1\tsnp" << l << "\t0\t" << l * 1000 << "\tA\tG\n";
  std::ofstream f = open_out(fam, false);
  for (int64_t i = 1; i <= s.numindiv; ++i) {
    f << "Pop" << s.population[static_cast<size_t>(i - 1)] << ' ' << s.labels[static_cast<size_t>(i - 1)]
      << " 0 0 " << (1 + i % 2) << " -9\n";
  }
}

}  // namespace grelvantor::testing
