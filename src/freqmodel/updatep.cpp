// Count update after a move of individuals between clusters, by the narrowest of four paths:
//  - general (updateptype 0): individual by individual, locus by locus;
//  - block (one common source A and destination B, at most 127 individuals): a one-byte tally of
//    the moved copies applied once per allele position; a single individual instead records the
//    positions it changed (non-SNP) or, for SNP data, is held back (updateptype 1, when the
//    search's success ratio is below 1/2: only the sizes change, the likelihood reads the counts
//    with the individual's packed codes added, and the search puts the move into the counts only
//    when it keeps it) or goes straight into the counts (updateptype 2);
//  - exchange (updateptype 3): two SNP individuals that trade clusters, in one pass through the
//    sixteen combined codes.
// What each path leaves in MoveState is what the likelihood and the search's reversal read.
//
// SNP codes are always fetched through retrivesnp, also when moveindgtypeq says the scorer has
// unpacked the first individual already: its one-individual cache makes that call free, and a
// flag left at -1 by an earlier move can then never make a move count another individual's codes.
#include <algorithm>
#include <cstring>

#include "common/genotype_store.h"
#include "common/run_options.h"
#include "freqmodel/freqmodel.h"
#include "freqmodel/freqmodel_internal.h"
#include "genotype/genotype.h"
#include "genotype/packed.h"

namespace grelvantor {
namespace {

constexpr int64_t kLocusBlock = 1024;  // loci per block of the two-column blocked loops

int64_t local_loci() { return static_cast<int64_t>(layout.mkl2) - layout.mkl1 + 1; }

// The SNP loops that split the loci by thread number do so only when each thread gets at least
// six loci.
bool snp_split_threaded(int64_t nloc) {
  return layout.ompthd > 1 && nloc / layout.ompthd >= 6;
}

inline void add_byte(int8_t& byte, int32_t amount) {
  byte = static_cast<int8_t>(byte + amount);
}

// ---- General path -----------------------------------------------------------------------------

// One SNP individual's codes at offsets o0..o1 moved from column src to column dst, with the
// copies also added to the byte tally when there is one. Restrict-qualified arguments: the byte
// stores could otherwise alias every pointer and keep the loop scalar.
template <bool kTally>
void move_codes(const int8_t* __restrict codes, int32_t* __restrict src, int32_t* __restrict dst,
                int8_t* __restrict tally, int64_t o0, int64_t o1) {
  for (int64_t o = o0; o <= o1; ++o) {
    const int32_t c = codes[o];
    const int32_t c1 = packed::copies_allele1(c), c2 = packed::copies_allele2(c);
    if constexpr (kTally) {
      tally[2 * o] = static_cast<int8_t>(tally[2 * o] + c1);
      tally[2 * o + 1] = static_cast<int8_t>(tally[2 * o + 1] + c2);
    }
    src[2 * o] -= c1;
    src[2 * o + 1] -= c2;
    dst[2 * o] += c1;
    dst[2 * o + 1] += c2;
  }
}

// One SNP individual's codes (slice offsets 0..nloc-1) moved from column src to column dst; the
// loci in contiguous blocks over the threads (a static schedule). A missing code moves nothing.
void general_snp_individual(const int8_t* codes, int64_t nloc, int32_t* src, int32_t* dst,
                            int8_t* tally) {
  freqmodel::split_by_thread(nloc, layout.ompthd, layout.ompthd > 1, [=](int64_t o0, int64_t o1) {
    if (tally)
      move_codes<true>(codes, src, dst, tally, o0, o1);
    else
      move_codes<false>(codes, src, dst, nullptr, o0, o1);
  });
}

// One non-SNP individual's allele pairs moved from cluster ks to kd.
void general_allele_individual(int32_t ind, int32_t ks, int32_t kd, int8_t* tally) {
  const int32_t mkl1 = layout.mkl1;
  const int64_t nloc = local_loci();
  if (nloc <= 0) return;
  const int8_t* g = &genotypes.indivgtype(1, mkl1, ind);
  const int8_t* nal = &genotypes.numallele(mkl1);
  const int32_t* loc = genotypes.alleleloc.data();
  int32_t* src = clusters.allelecnt.column(ks);
  int32_t* dst = clusters.allelecnt.column(kd);
  freqmodel::split_by_thread(nloc, layout.ompthd, layout.ompthd > 1, [&](int64_t o0, int64_t o1) {
  for (int64_t o = o0; o <= o1; ++o) {
    if (nal[o] < 2) continue;
    const int32_t a1 = g[2 * o], a2 = g[2 * o + 1];
    if (a2 <= 0) continue;
    const int64_t p2 = loc[o] + a2 - 1;
    if (tally) add_byte(tally[p2], 1);
    --src[p2];
    ++dst[p2];
    int32_t genes = 1;
    if (a1 > 0) {
      const int64_t p1 = loc[o] + a1 - 1;
      if (tally) add_byte(tally[p1], 1);
      --src[p1];
      ++dst[p1];
      genes = 2;
    }
    if (nal[o] > 2) {
      const int32_t row = genotypes.locus3(mkl1 + o);
      clusters.numgene3(row, ks) -= genes;
      clusters.numgene3(row, kd) += genes;
    }
  }
  });
}

void general_path(int32_t nmove, int32_t direction, bool tally_base) {
  moves.updateptype = 0;
  int8_t* tally = tally_base ? moves.indallele.data() : nullptr;
  const int64_t nloc = local_loci();
  for (int32_t i = 1; i <= nmove; ++i) {
    const int32_t ks = moves.id(i, direction), kd = moves.id(i, 3 - direction);
    --partition.clustersize(ks);
    ++partition.clustersize(kd);
    if (options.AllSNP == 1) {
      if (i == 2) moves.moveindgtypeq = 0;
      retrivesnp(moves.indiv(i));
      if (nloc > 0)
        general_snp_individual(moves.moveindgtype.data(), nloc, clusters.allelecnt.column(ks),
                               clusters.allelecnt.column(kd), tally);
    } else {
      general_allele_individual(moves.indiv(i), ks, kd, tally);
    }
  }
}

// ---- Block path -------------------------------------------------------------------------------

// A single non-SNP individual from A to B, recording every changed position in k3n1la/k3n1ln and
// its genes at the loci of three or more alleles in indgene/indgene2.
void single_allele_block(int32_t ind, int32_t A, int32_t B) {
  moves.k3n1na = 0;
  if (moves.indgene.allocated()) moves.indgene.fill(0);
  const int32_t mkl1 = layout.mkl1;
  const int64_t nloc = local_loci();
  if (nloc <= 0) return;
  const int8_t* g = &genotypes.indivgtype(1, mkl1, ind);
  int32_t* ca = clusters.allelecnt.column(A);
  int32_t* cb = clusters.allelecnt.column(B);
  int32_t k = 0;
  for (int64_t o = 0; o < nloc; ++o) {
    const int64_t l = mkl1 + o;
    const int32_t m = genotypes.numallele(l);
    if (m < 2) continue;
    const int32_t a1 = g[2 * o], a2 = g[2 * o + 1];
    if (m > 2) {
      moves.indgene2(1, l) = static_cast<int8_t>(a1);
      moves.indgene2(2, l) = static_cast<int8_t>(a2);
    }
    if (a2 <= 0) continue;
    const int32_t off = genotypes.alleleloc(l - 1);
    if (a1 == a2) {
      cb[off + a1 - 1] += 2;
      ca[off + a1 - 1] -= 2;
      moves.k3n1la(++k) = off + a1;
      moves.k3n1ln(k) = 2;
    } else if (a1 > 0) {
      ++cb[off + a1 - 1];
      ++cb[off + a2 - 1];
      --ca[off + a1 - 1];
      --ca[off + a2 - 1];
      moves.k3n1la(++k) = off + a1;
      moves.k3n1ln(k) = 1;
      moves.k3n1la(++k) = off + a2;
      moves.k3n1ln(k) = 1;
    } else {
      ++cb[off + a2 - 1];
      --ca[off + a2 - 1];
      moves.k3n1la(++k) = off + a2;
      moves.k3n1ln(k) = 1;
    }
    moves.k3n1na = k;
    if (m > 2) {
      const int32_t genes = a1 > 0 ? 2 : 1;
      const int32_t row = genotypes.locus3(l);
      clusters.numgene3(row, A) -= genes;
      clusters.numgene3(row, B) += genes;
      moves.indgene(l) = static_cast<int8_t>(genes);
    }
  }
}

// Tally of several non-SNP individuals (calling thread).
void tally_allele_individuals(int32_t nmove) {
  const int32_t mkl1 = layout.mkl1;
  const int64_t nloc = local_loci();
  if (nloc <= 0) return;
  const int8_t* nal = &genotypes.numallele(mkl1);
  const int32_t* loc = genotypes.alleleloc.data();
  int8_t* tally = moves.indallele.data();
  for (int32_t i = 1; i <= nmove; ++i) {
    const int8_t* g = &genotypes.indivgtype(1, mkl1, moves.indiv(i));
    for (int64_t o = 0; o < nloc; ++o) {
      if (nal[o] < 2) continue;
      const int32_t a1 = g[2 * o], a2 = g[2 * o + 1];
      if (a2 <= 0) continue;
      add_byte(tally[loc[o] + a2 - 1], 1);
      if (a1 > 0) add_byte(tally[loc[o] + a1 - 1], 1);
    }
  }
}

// Adds the copies of each code of offsets o0..o1 to the byte tally (two bytes per locus). The
// byte stores could alias anything, so the kernel works on restrict-qualified locals only; the
// loop then vectorises.
void tally_codes(const int8_t* __restrict codes, int8_t* __restrict tally, int64_t o0, int64_t o1) {
  for (int64_t o = o0; o <= o1; ++o) {
    const int32_t c = codes[o];
    tally[2 * o] = static_cast<int8_t>(tally[2 * o] + packed::copies_allele1(c));
    tally[2 * o + 1] = static_cast<int8_t>(tally[2 * o + 1] + packed::copies_allele2(c));
  }
}

// Tally of several SNP individuals: copies of each code, byte per allele position.
void tally_snp_individuals(int32_t nmove) {
  const int64_t nloc = local_loci();
  int8_t* tally = moves.indallele.data();
  for (int32_t i = 1; i <= nmove; ++i) {
    if (i == 2) moves.moveindgtypeq = 0;
    retrivesnp(moves.indiv(i));
    const int8_t* codes = moves.moveindgtype.data();
    freqmodel::split_by_thread(nloc, layout.ompthd, snp_split_threaded(nloc),
                               [codes, tally](int64_t o0, int64_t o1) { tally_codes(codes, tally, o0, o1); });
  }
}

// The copies of a single SNP individual's packed codes, taken out of column `from` and added to
// column `to` of the counts (allele positions 2o, 2o + 1 of slice offset o), for the slice offsets
// o0..o1. Either column may be the other's source (from_src, to_src) or the same column.
void move_packed_copies(const int32_t* words, const int32_t* from_src, const int32_t* to_src,
                        int32_t* from, int32_t* to, int64_t o0, int64_t o1) {
  for (int64_t o = o0; o <= o1; ++o) {
    const int32_t c = packed::code_in(words, o);
    const int32_t c1 = packed::copies_allele1(c), c2 = packed::copies_allele2(c);
    from[2 * o] = from_src[2 * o] - c1;
    from[2 * o + 1] = from_src[2 * o + 1] - c2;
    to[2 * o] = to_src[2 * o] + c1;
    to[2 * o + 1] = to_src[2 * o + 1] + c2;
  }
}

// A single SNP individual from A to B: held back (updateptype 1; sizes only, see
// commit_deferred_move) or counts in place (2). The path is reported even for a process without
// local loci, so that every process reverses the move the same way.
void single_snp_block(int32_t ind, int32_t A, int32_t B, double succratio) {
  if (succratio < 0.5) {
    moves.updateptype = 1;
    moves.deferred_ind = ind;
    moves.deferred_from = A;
    moves.deferred_to = B;
    return;
  }
  retrivesnp(ind);
  const int64_t nloc = local_loci();
  const int8_t* codes = moves.moveindgtype.data();
  int32_t* ca = clusters.allelecnt.column(A);
  int32_t* cb = clusters.allelecnt.column(B);
  moves.updateptype = 2;
  freqmodel::split_by_thread(nloc, layout.ompthd, snp_split_threaded(nloc),
                             [&](int64_t o0, int64_t o1) {
    for (int64_t o = o0; o <= o1; ++o) {
      const int32_t c = codes[o];
      const int32_t c1 = packed::copies_allele1(c), c2 = packed::copies_allele2(c);
      cb[2 * o] += c1;
      cb[2 * o + 1] += c2;
      ca[2 * o] -= c1;
      ca[2 * o + 1] -= c2;
    }
  });
}

// Applies the tally of 2..127 individuals to the counts and gene counts of A and B. From base
// -127 a byte still at -127 adds 0, so every position can take byte + 127 without a test.
void apply_tally(int32_t nmove, int32_t A, int32_t B) {
  const int64_t na = genotypes.nallallele;
  const int8_t* tally = moves.indallele.data();
  int32_t* ca = clusters.allelecnt.column(A);
  int32_t* cb = clusters.allelecnt.column(B);
  const int32_t base = nmove >= 64 ? 127 : 0;
  for (int64_t a = 0; a < na; ++a) {
    const int32_t moved = tally[a] + base;
    cb[a] += moved;
    ca[a] -= moved;
  }
  if (genotypes.numloci3 <= 0) return;
  for (int64_t l = layout.mkl1; l <= layout.mkl2; ++l) {
    const int32_t row = genotypes.locus3(l);
    if (row <= 0) continue;
    int32_t t = 0;
    for (int64_t a = genotypes.alleleloc(l - 1); a < genotypes.alleleloc(l); ++a) t += tally[a] + base;
    clusters.numgene3(row, A) -= t;
    clusters.numgene3(row, B) += t;
  }
}

void block_path(int32_t nmove, int32_t A, int32_t B, double succratio) {
  moves.updateptype = 0;
  partition.clustersize(A) -= nmove;
  partition.clustersize(B) += nmove;
  const bool snp = options.AllSNP == 1;
  if (nmove == 1) {
    if (snp)
      single_snp_block(moves.indiv(1), A, B, succratio);
    else
      single_allele_block(moves.indiv(1), A, B);
    return;
  }
  if (snp)
    tally_snp_individuals(nmove);
  else
    tally_allele_individuals(nmove);
  apply_tally(nmove, A, B);
}

// ---- Exchange path ----------------------------------------------------------------------------

// Combined codes of two individuals: code of the first plus 4 times the code of the second.
void combine_codes(int8_t* __restrict second, const int8_t* __restrict first, int64_t nloc) {
  for (int64_t o = 0; o < nloc; ++o) second[o] = static_cast<int8_t>(4 * second[o] + first[o]);
}

// Adds (kGain) or subtracts upjdx(:, c) of every combined code c = m + 4q at offsets o0..o1 to a
// column: upjdx(j, c) is the copies of allele j in code m minus those in code q, computed without
// the table or a multiplication so the loop vectorises.
template <bool kGain>
void add_exchange(const int8_t* __restrict combined, int32_t* __restrict col, int64_t o0, int64_t o1) {
  for (int64_t o = o0; o <= o1; ++o) {
    const int32_t c = combined[o], m = c & 3, q = (c >> 2) & 3;
    const int32_t d1 = packed::copies_allele1(m) - packed::copies_allele1(q);
    const int32_t d2 = packed::copies_allele2(m) - packed::copies_allele2(q);
    if constexpr (kGain) {
      col[2 * o] += d1;
      col[2 * o + 1] += d2;
    } else {
      col[2 * o] -= d1;
      col[2 * o + 1] -= d2;
    }
  }
}

void exchange_path(int32_t A, int32_t B) {
  moves.updateptype = 3;
  const int32_t mkl1 = layout.mkl1, mkl2 = layout.mkl2;
  const int64_t nloc = local_loci();
  retrivesnp(moves.indiv(1));
  if (!moves.snp1.allocated() || moves.snp1.lo() != mkl1 || moves.snp1.hi() != mkl2)
    moves.snp1.resize(mkl1, mkl2);
  if (nloc > 0) std::memcpy(moves.snp1.data(), moves.moveindgtype.data(), static_cast<size_t>(nloc));
  retrivesnp(moves.indiv(2));
  int8_t* codes = moves.moveindgtype.data();
  combine_codes(codes, moves.snp1.data(), nloc);
  retrivesnp(-9);

  int32_t* ca = clusters.allelecnt.column(A);
  int32_t* cb = clusters.allelecnt.column(B);
  freqmodel::split_by_thread(nloc, layout.ompthd, layout.ompthd > 1, [=](int64_t o0, int64_t o1) {
    for (int64_t b = o0; b <= o1; b += kLocusBlock) {
      const int64_t e = std::min(o1, b + kLocusBlock - 1);
      add_exchange<true>(codes, cb, b, e);
      add_exchange<false>(codes, ca, b, e);
    }
  });
}

}  // namespace

// Reads moves.deferred_*, IndivGtype2, allelecnt, nallallele, the slice; writes moveallele (1:nallallele,
// 1:2). Called on every process from serial code (the likelihood's one-cluster path); threads
// inside; no collectives.
void fill_deferred_trial_counts() {
  const int64_t nloc = local_loci();
  const int32_t nall = genotypes.nallallele;
  if (moves.moveallele.extent1() != nall || moves.moveallele.extent2() != 2)
    moves.moveallele.resize(1, nall, 1, 2);
  if (nloc <= 0) return;
  const int32_t A = moves.deferred_from, B = moves.deferred_to;
  const int32_t* words = genotypes.IndivGtype2.column(moves.deferred_ind);
  const int32_t* ca = clusters.allelecnt.column(A);
  const int32_t* cb = clusters.allelecnt.column(B);
  int32_t* ma = moves.moveallele.column(A < B ? 1 : 2);
  int32_t* mb = moves.moveallele.column(A < B ? 2 : 1);
  freqmodel::split_by_thread(nloc, layout.ompthd, snp_split_threaded(nloc),
                             [&](int64_t o0, int64_t o1) {
    move_packed_copies(words, ca, cb, ma, mb, o0, o1);
  });
}

// Reads moves.deferred_*, IndivGtype2, the slice; writes allelecnt of the two clusters (the counts
// the move's evaluation used). Called on every process by the search when it keeps a move of
// updateptype 1, from serial code; threads inside; no collectives.
void commit_deferred_move() {
  const int64_t nloc = local_loci();
  if (nloc <= 0) return;
  const int32_t* words = genotypes.IndivGtype2.column(moves.deferred_ind);
  int32_t* ca = clusters.allelecnt.column(moves.deferred_from);
  int32_t* cb = clusters.allelecnt.column(moves.deferred_to);
  freqmodel::split_by_thread(nloc, layout.ompthd, snp_split_threaded(nloc),
                             [&](int64_t o0, int64_t o1) {
    move_packed_copies(words, ca, cb, ca, cb, o0, o1);
  });
}

// Reads indiv, id, moveindgtypeq, the genotype store (through retrivesnp for SNP data), the allele
// tables and the slice; writes clustersize, allelecnt, numgene3 and the move's bookkeeping in
// MoveState (see the file comment). Called on every process by the search from serial code; the
// locus loops run on ompthd threads; no collectives.
void updatep(int32_t nmove, int32_t blockmove, double succratio, int32_t direction) {
  moves.k3n1na = -1;
  moves.idplus = 0;
  moves.updateptype = 0;
  if (nmove <= 0) return;

  // Tally base: none for a move the block path cannot take; 0 for 2..63 individuals, -127 for
  // 64..127 (so a byte tallies up to 127 individuals), untouched (base 0) for one.
  const bool tally_base = blockmove == 1 && nmove <= 127;
  if (tally_base && nmove >= 64) moves.indallele.fill(-127);
  else if (tally_base && nmove >= 2) moves.indallele.fill(0);

  bool mixed = nmove > 127;
  for (int32_t i = 2; i <= nmove && !mixed; ++i)
    mixed = moves.id(i, 1) != moves.id(1, 1) || moves.id(i, 2) != moves.id(1, 2);

  const int32_t A = moves.id(1, direction), B = moves.id(1, 3 - direction);
  if (!mixed && tally_base) {
    if (options.AllSNP != 1 && nmove == 1) moves.idplus = B;
    block_path(nmove, A, B, succratio);
  } else if (moves.moveindgtypeq == 0 && options.AllSNP == 1 && nmove == 2 && !tally_base &&
             moves.id(2, 1) == moves.id(1, 2) && moves.id(2, 2) == moves.id(1, 1)) {
    exchange_path(A, B);
  } else {
    general_path(nmove, direction, tally_base);
  }
}

}  // namespace grelvantor
