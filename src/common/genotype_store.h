// GenotypeStore: the genotypes of all individuals at this process's slice of loci, with the
// per-locus allele counts and names and the allele tables derived from them.
//
// Exactly one encoding is in use for the whole program:
//  - AllSNP 1: 2-bit codes packed sixteen loci to a 32-bit word (IndivGtype2; see
//    genotype/packed.h for the bit layout). During the admixture and relatedness estimates the
//    words are held transposed (indivgtype1) instead.
//  - AllSNP 0: a pair of one-byte allele indices per genotype (indivgtype), smaller index first,
//    0 = missing allele, optionally with one-byte genotype codes (indivgtype3l, gtypeidx).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/array.h"

namespace grelvantor {

using AlleleName = std::array<char, 3>;  // blank-padded 3-character allele name

struct GenotypeStore {
  // Packed SNP genotypes, (0:NW, 1:numindiv), NW = (mkl3 - mkl1) / 16.
  Array2<int32_t> IndivGtype2;
  // The same words transposed, (1:numindiv, 0:NW); only between readgtype(1) and readgtype(2).
  Array2<int32_t> indivgtype1;
  // General genotypes, (1:2, mkl1:mkl2, 1:numindiv); 0 = missing allele, negated when the locus
  // is switched off as monomorphic.
  Array3<int8_t> indivgtype;
  // One-byte genotype codes, (1:numindiv, mkl1:mkl2), -128 = missing.
  Array2<int8_t> indivgtype3l;
  // Allele pair of each one-byte code, (1:2, -128:-128+C-1).
  Array2<int8_t> gtypeidx;
  // Allele pair of each 2-bit SNP code, (1:2, 0:3).
  Array2<int8_t> snpgtype;

  Array1<int8_t> numallele;     // (mkl1:mkl3) alleles per local locus
  Array1<int8_t> numallele2;    // (mkl1:mkl3) copy before monomorphic compaction
  Array1<int16_t> numallele3;   // (mkl1:mkl2) distinct allele names met, not folded
  std::vector<std::vector<AlleleName>> rawalleleid;  // [l - mkl1][k - 1]: name of allele rank k
  // SNP allele names: (2*mkl1-1 : 2*mkl2) for layout 0 (entries 2l-1, 2l name alleles 1 and 2
  // of locus l), (1:2) holding "1" and "2" for the other layouts.
  Array1<AlleleName> rawsnpid;
  // (mkl1:mkl3) after compaction: for a slot s <= mkl2 the locus whose genotypes it holds; for a
  // locus moved away the slot it moved to; every other entry its own index.
  Array1<int32_t> snploc;
  std::vector<int32_t> locus128;  // [k-1]: loci (ascending) whose allele indices were folded
  int32_t nlocus128 = 0;

  // Allele offsets and statistics (run-wide set-up).
  Array1<int32_t> alleleloc;  // (mkl1-1:mkl2): alleles of locus l at alleleloc(l-1)+1..alleleloc(l)
  int32_t nallallele = 0;     // allele positions of this process
  int32_t nallallelet = 0;    // alleles over all processes
  int32_t maxnumallele = 0;
  int32_t minnumallele = 0;
  float avgna = 2.0f;         // mean alleles per locus, never below 2
  Array1<int32_t> locus3;     // (mkl1:mkl2) row of a >2-allele locus in numgene3, else 0
  int32_t numloci1 = 0;       // local loci with one allele
  int32_t numloci3 = 0;       // local loci with more than two alleles

  int32_t blksnp = 0;         // individuals per block of the SNP stream file
  // Allele statistics of all loci of all processes, (1:4): smallest and largest number of
  // alleles at a locus, their sum, and the number of loci with fewer than two alleles. 64-bit,
  // since the sum over many multi-allelic loci can exceed 2^31.
  Array1<int64_t> markers = Array1<int64_t>(1, 4);

  // The check values of the genotypes (set_genotype_check_values), set once the data are read
  // and set up. The result files, checkpoints and K-means files of the runs record check_value,
  // which sees the order of the loci; the relatedness side file records check_value_unordered,
  // which does not, and which files of earlier versions hold in place of check_value.
  std::string check_value;
  std::string check_value_unordered;
};

extern GenotypeStore genotypes;

}  // namespace grelvantor
