/*
 * Layout helpers for the report sections: they derive the run's output size class from numpop
 * times numindiv, write dash-framed titles, pad fields with blanks, and build the table of 1001
 * value texts.
 */
#include "report/section_layout.h"

#include "common/run_context.h"
#include "common/run_options.h"
#include "run/text.h"

namespace grelvantor::report {

int32_t output_size_class() {
  // The product is taken in double so K times N cannot overflow an integer; for example K = 10 and
  // N = 200000 give 2e6, which is class 1.
  const double product = static_cast<double>(context.numpop) * static_cast<double>(options.numindiv);
  if (product < 1e6) return 0;
  return product < 1e8 ? 1 : 2;
}

void write_title_block(OutputFile& report, std::string_view title, int32_t empty_lines) {
  for (int32_t k = 0; k < empty_lines; ++k) report.line("");
  const std::string dashes(title.size(), '-');
  report.line(dashes);
  report.line(title);
  report.line(dashes);
}

std::string right_aligned(std::string_view text, size_t width) {
  std::string out;
  // A text already at least width long gets no padding and is never cut.
  if (text.size() < width) out.assign(width - text.size(), ' ');
  out += text;
  return out;
}

std::string left_aligned(std::string_view text, size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::vector<std::string> value_texts_c6() {
  std::vector<std::string> texts(1001);
  for (int32_t j = 0; j <= 1000; ++j) {
    // For example, j = 250 gives the six characters " 0.250".
    texts[static_cast<size_t>(j)] = format_real(static_cast<double>(j) / 1000.0, "(F6.3)");
  }
  return texts;
}

}  // namespace grelvantor::report
