#include "run/labels.h"

#include "common/run_options.h"
#include "common/sample_info.h"
#include "run/text.h"

namespace grelvantor {

namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

// Reads: maxcind. Writes: cind(0:maxcind), each the digits of its index left-justified in the
// width of maxcind's digits. Process 0 only (the genotype reader's first step).
void build_cind() {
  const size_t width = itod(sample.maxcind).size();
  sample.cind.assign(static_cast<size_t>(sample.maxcind) + 1, std::string());
  // maxcind may be 2147483647 (K_HIGH): a 32-bit index would overflow after the last entry.
  for (int64_t i = 0; i <= sample.maxcind; ++i) {
    std::string text = itod(static_cast<int32_t>(i));
    text.resize(width, ' ');
    sample.cind[static_cast<size_t>(i)] = std::move(text);
  }
}

// Reads: cind, maxcind. Process 0 (the cache exists there only); any thread.
std::string cindiv(int32_t i) {
  if (i <= sample.maxcind && static_cast<size_t>(i) < sample.cind.size()) {
    return trimmed(sample.cind[static_cast<size_t>(i)]);
  }
  return itod(i);
}

// Reads: numindiv, IndivID. Process 0 only; any thread.
std::string id_idx(int32_t i) {
  if (options.numindiv <= 100000) return trimmed(sample.IndivID[static_cast<size_t>(i - 1)]);
  return cindiv(i);
}

}  // namespace grelvantor
