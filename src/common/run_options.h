// RunOptions: every run parameter, from the command line and the parameter file, with the values
// derived from them, the collected command-line messages and the start stamps of the run.
//
// Fields that both the command line and the parameter file can set start at a sentinel meaning
// "not given" (0, -1 or empty, as noted); the parameter file fills only fields still at their
// sentinel. Built identically on every process; afterwards read-only except `idum` (the running
// state of the random-number generator) and an undecided `FrePrior`.
#pragma once

#include <cstdint>
#include <string>

namespace grelvantor {

struct RunOptions {
  // Set by the command line or the parameter file (sentinel = not given).
  int32_t numindiv = 0;   // number of individuals (IND, record 1)
  int32_t NumLoci = 0;    // number of loci over all processes (LOC, record 2)
  int32_t idum = 0;       // generator state; the seed until the seed rule (RAN, record 5)
  std::string dataname;   // genotype file, rebased onto prjtpath (GEN, record 6)
  std::string outfile;    // output base name, rebased onto prjtpath (OUT, record 7)
  int32_t Scaling = -1;   // 0 none .. 4 very strong (SCA, record 8)
  int32_t K_LOW = 0;      // smallest K (K_1, record 9)
  int32_t K_HIGH = 0;     // largest K (K_2, record 10)
  int32_t NumRun = 0;     // replicate runs per K (RUN, record 11)
  int32_t Mthd_R = -1;    // relatedness estimator 0 none, 1 Dolv, 2 Lynch-Ritland (RAL, 22)
  int32_t KinShipQ = -1;  // 1 = kinship for each K and run (KIN, record 23)
  int32_t FrePrior = -1;  // 0 undecided, 1 equal, 2 unequal (FRE, record 24)
  int32_t Model = 0;      // 1 Mixture, 2 Admixture, 3 Hybridization, 4 Migration (record 16)

  // Command line only.
  std::string paraname;     // parameter file as written by the user (INP)
  int32_t mpirun = 0;       // 1 = start MPI (MPI)
  int32_t skip = 2;         // skip level of old outputs (SKI)
  int32_t outcoassign = 1;  // co-assignment report option (COP)
  int32_t longrun = -1;     // 0 standard, 1 long; -1 = not given (LON)

  // Parameter file only.
  int32_t AllSNP = 0;          // 1 = every locus is a SNP (record 3)
  std::string missing;         // missing-allele code: 3 characters, left-justified, blank-padded
                               // (record 4)
  int32_t qfindmthd = 0;       // individual-move criterion 0..2 (record 12)
  int32_t OutAlleleFre = 0;    // record 13
  int32_t PopDataQ = 0;        // record 14
  int32_t PopFlagQ = 0;        // record 15
  int32_t LocusFst = 0;        // record 17
  int32_t UseKMeans = 0;       // record 18
  int32_t IndivLocQ = 0;       // record 19
  int32_t DataForm = 0;        // genotype file layout 0..5 (record 20)
  bool LocusAdmixQ = false;    // record 21

  // Derived and bookkeeping.
  int32_t iseed = 0;           // the seed as the user gave it
  int32_t freprior1 = 0;       // FrePrior as given, before the Scaling rule
  std::string cnumindiv;       // decimal text of numindiv
  std::string cnumloci;        // decimal text of NumLoci
  std::string date1;           // CCYYMMDD when the parameter file starts to be read
  std::string time1;           // hhmmss.sss at the same moment
  std::string prjtpath;        // directory of paraname, with its trailing separator
  char platformslash = '/';    // path separator
  std::string commandline;     // program name and arguments joined by blanks, control
                               // characters written visibly (visible_text)
  std::string keyinfor;        // messages collected from the command line
  int32_t keyerror = 0;        // 1 when an argument was repeated, invalid, unrecognised or
                               // left unread after an empty one
  int32_t keystop = 0;         // 1 when -help was given
  std::string rfile1;          // binary relatedness file name
  std::string snpgfile;        // this process's SNP stream file name
  int32_t idum0 = -1;          // state of the K-means generator
};

extern RunOptions options;

}  // namespace grelvantor
