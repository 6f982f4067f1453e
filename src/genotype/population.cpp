// Population data of the sample: the population fields of SampleInfo are allocated before the
// genotype file is read; once every label is in, the longest individual label is recorded, the
// sampling-population labels become population indices (source, PopID) and the population
// counts and flags are checked against the model and K_LOW.
//
// Only individuals of the migration model (Model 4) and individuals flagged 1 receive a
// population index; the others keep 0 whatever their label. The number of populations P is the
// largest index handed out (indices are given as 1, 2, ... in order of first appearance).
#include "genotype/population.h"

#include <algorithm>
#include <new>
#include <string>

#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {
namespace {

constexpr size_t kLabelWidth = 20;

// A label as a 20-character text compares: cut to 20 characters, trailing blanks ignored.
std::string_view label_text(std::string_view label) {
  label = label.substr(0, kLabelWidth);
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  return label;
}

std::string_view missing_text() {
  std::string_view missing = options.missing;
  while (!missing.empty() && missing.back() == ' ') missing.remove_suffix(1);
  return missing;
}

// True when individual i has no sampling population: its label equals the missing code, or no
// label was read at all (no population data, or a layout that carries none: 3, 4 and 5).
bool population_missing(int32_t i) {
  if (options.PopDataQ != 1 || options.DataForm >= 3) return true;
  return label_text(sample.popdata[static_cast<size_t>(i - 1)]) == missing_text();
}

int32_t population_count() {
  int32_t count = 0;
  for (int64_t i = sample.source.lo(); i <= sample.source.hi(); ++i) {
    count = std::max(count, sample.source(i));
  }
  return count;
}

}  // namespace

// Reads options (numindiv, PopDataQ, PopFlagQ). Allocates popdata, PopID, source and PopFlag
// (IndivID is the reader's own). Called by ReadData on every process before the file is read;
// no collectives.
void allocate_population_arrays() {
  const int32_t n = options.numindiv;
  const size_t count = static_cast<size_t>(std::max(n, 0));
  try {
    if (options.PopDataQ == 1) {
      sample.popdata.assign(count, std::string());
      sample.PopID.assign(count, std::string());
      sample.source.resize(1, n, 0);
    } else {
      sample.popdata.assign(2, std::string());  // placeholder (0:1), never read
      sample.PopID.clear();
      sample.source.clear();
    }
    if (options.PopFlagQ == 1) {
      sample.PopFlag.resize(1, n, 0);
    } else {
      sample.PopFlag.resize(0, 1, 0);  // placeholder (0:1), never read
    }
  } catch (const std::bad_alloc&) {
    stoponerror("Too many individuals! Out of memory.", "ReadData");
  }
  sample.numpopflag1 = 0;
}

// Reads IndivID, popdata, PopFlag, options (numindiv, cnumindiv, Model, PopDataQ, PopFlagQ,
// missing). Writes maxlenindivid and, with population data, source and PopID. Called by ReadData
// on every process after the reading; no collectives. Stops under the migration model when an
// individual's population is missing.
void assign_population_indices() {
  if (!sample.IndivID.empty()) {
    size_t longest = 0;
    for (const std::string& label : sample.IndivID) {
      longest = std::max(longest, label_text(label).size());
    }
    sample.maxlenindivid = static_cast<int32_t>(longest);
  } else {
    sample.maxlenindivid = static_cast<int32_t>(itod(options.numindiv).size());
  }

  if (options.PopDataQ != 1) return;
  int32_t npop = 0;
  for (int32_t i = 1; i <= options.numindiv; ++i) {
    sample.source(i) = 0;
    if (population_missing(i)) {
      if (options.Model == 4) {
        stoponerror(
            "Missing population source is NOT allowed for any individual in migration model!\n"
            "Individual " + itod(i) + " has missing PopData!",
            "ReadData");
      }
      continue;
    }
    const bool flagged = options.PopFlagQ == 1 && sample.PopFlag(i) == 1;
    if (options.Model != 4 && !flagged) continue;
    const std::string_view label = label_text(sample.popdata[static_cast<size_t>(i - 1)]);
    int32_t j = 1;
    while (j <= npop && label_text(sample.PopID[static_cast<size_t>(j - 1)]) != label) ++j;
    if (j > npop) {
      npop = j;
      sample.PopID[static_cast<size_t>(j - 1)] = std::string(label);
    }
    sample.source(i) = j;
  }
}

// Reads source, popdata, PopFlag, options (numindiv, K_LOW, Model, PopDataQ, PopFlagQ,
// missing). Writes numpopflag1. Called by ReadData on every process after the line that ends
// the reading; every process checks the same data, so all stop alike; no collectives.
void check_population_data() {
  const int32_t npop = options.PopDataQ == 1 ? population_count() : 0;
  const int32_t k_low = options.K_LOW;

  if (options.Model == 4 && npop != k_low) {
    stoponerror(std::string("\n") + (npop > k_low ? "More " : "Fewer") + " than " + itod(k_low) +
                    " sampling populations are defined! This is NOT allowed in migration model",
                "ReadData");
  }
  sample.numpopflag1 = 0;
  if (options.PopFlagQ != 1) return;

  if (npop >= 1) {
    int32_t flagged_pops = 0;
    for (int32_t i = 1; i <= options.numindiv; ++i) {
      if (sample.source(i) != 0 && sample.PopFlag(i) >= 1) {
        flagged_pops = std::max(flagged_pops, sample.source(i));
      }
    }
    if (flagged_pops > k_low) {
      stoponerror("\nNumber of known flagged populations of sampled individuals, " +
                      itod(flagged_pops) +
                      ", is larger than the assumed minimum number of populations (" +
                      itod(k_low) + ")!",
                  "ReadData");
    }
  }

  int32_t nflagged = 0;
  for (int32_t i = 1; i <= options.numindiv; ++i) {
    if (sample.PopFlag(i) != 1) continue;
    if (population_missing(i)) {
      stoponerror("\nIndividual " + itod(i) +
                      "'ssampling population is missing/unavailable but is still used in "
                      "supervising clustering analysis!",
                  "ReadData");
    }
    ++nflagged;
  }
  sample.numpopflag1 = nflagged;
}

}  // namespace grelvantor
