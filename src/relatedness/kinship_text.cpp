// The sizes of the kinship computation and the texts of its values in <run>.Kinship.
#include <algorithm>
#include <cmath>
#include <string>

#include "relatedness/kinship_internal.h"
#include "run/text.h"

namespace grelvantor::kinship {

namespace {
constexpr int32_t kTextSteps = 1000;  // values within [-1, 1] are written in thousandths
}  // namespace

// A process without loci takes the cap of one locus (the division is by the loci of the slice).
int32_t block_rows(int32_t N, int32_t numthdmk) {
  const float loci = static_cast<float>(std::max(numthdmk, 1));
  const int64_t cap = std::lround(1.0e9f / (4.0f * loci)) + 2;
  const int64_t grown = std::max<int64_t>(std::lround(std::pow(static_cast<float>(N), 0.65f)), 2);
  return static_cast<int32_t>(std::min(cap, grown));
}

int64_t progress_interval(int32_t numthdmk) {
  return 1000000000LL / std::max(numthdmk, 1) + 1;
}

ValueTexts build_value_texts() {
  ValueTexts texts;
  texts.positive.reserve(kTextSteps + 1);
  texts.negative.reserve(kTextSteps + 1);
  for (int32_t v = 0; v <= kTextSteps; ++v) {
    const std::string digits = rtoc(static_cast<double>(v) / kTextSteps, "(F6.3)");
    texts.positive.push_back(" " + digits);
    texts.negative.push_back(" -" + digits);
  }
  return texts;
}

// Within [-1, 1] the value is rounded to its thousandth (halves away from zero) and looked up; a
// negative value that rounds to 0 keeps its sign ("-0.000"). Other values, and a value that is not
// a number, are formatted as F8.3 and always keep their blank.
void append_value_text(std::string& row, double t, bool first, const ValueTexts& texts) {
  if (t >= -1.0 && t <= 1.0) {
    const bool negative = t < 0.0;
    const auto v = static_cast<size_t>(std::lround(kTextSteps * (negative ? -t : t)));
    const std::string& text = negative ? texts.negative[v] : texts.positive[v];
    row.append(text, first ? 1 : 0);
    return;
  }
  row += ' ';
  row += rtoc(t, "(F8.3)");
}

}  // namespace grelvantor::kinship
