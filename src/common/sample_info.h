// SampleInfo: individual labels, sampling-population labels and indices, known-population flags
// and the cached decimal texts of small integers. Labels and the text cache live on process 0
// only (it alone writes reports).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/array.h"

namespace grelvantor {

struct SampleInfo {
  // Texts of 20 characters are held cut to 20 characters with trailing blanks removed, so they
  // compare as the blank-padded fixed-width texts they stand for.
  std::vector<std::string> IndivID;  // [i-1]: label of individual i (process 0, N <= 100000)
  int32_t maxlenindivid = 0;         // length of the longest label
  std::vector<std::string> popdata;  // [i-1]: sampling-population label as read
  std::vector<std::string> PopID;    // distinct labels that received an index
  Array1<int32_t> source;            // (1:N) population index, 0 = none
  Array1<int32_t> PopFlag;           // (1:N) known-population flag
  int32_t numpopflag1 = 0;           // number of flagged individuals
  int32_t maxcind = 99999;           // largest integer with a cached text
  // [i]: decimal text of i, 0..maxcind, left-justified in the width of maxcind's digits
  // (process 0 only).
  std::vector<std::string> cind;
};

extern SampleInfo sample;

}  // namespace grelvantor
