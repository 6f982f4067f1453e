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
  std::vector<std::string> IndivID;  // [i-1]: label of individual i (kept up to 100000 individuals)
  int32_t maxlenindivid = 0;         // length of the longest label
  std::vector<std::string> popdata;  // [i-1]: sampling-population label as read
  std::vector<std::string> PopID;    // distinct labels that received an index
  Array1<int32_t> source;            // (1:N) population index, 0 = none
  Array1<int32_t> PopFlag;           // (1:N) known-population flag
  int32_t numpopflag1 = 0;           // number of flagged individuals
  int32_t maxcind = 99999;           // largest integer with a cached text
  std::vector<std::string> cind;     // [i]: decimal text of i, 0..maxcind
};

extern SampleInfo sample;

}  // namespace grelvantor
