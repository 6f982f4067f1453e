#include "run/labels.h"

#include "common/run_options.h"
#include "common/sample_info.h"
#include "run/text.h"

namespace grelvantor {

void build_cind() {
  sample.cind.resize(static_cast<size_t>(sample.maxcind) + 1);
  for (int32_t i = 0; i <= sample.maxcind; ++i) sample.cind[static_cast<size_t>(i)] = itod(i);
}

std::string cindiv(int32_t i) {
  if (i <= sample.maxcind && static_cast<size_t>(i) < sample.cind.size()) {
    return sample.cind[static_cast<size_t>(i)];
  }
  return itod(i);
}

std::string id_idx(int32_t i) {
  if (options.numindiv <= 100000) {
    std::string label = sample.IndivID[static_cast<size_t>(i - 1)];
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return label;
  }
  return cindiv(i);
}

}  // namespace grelvantor
