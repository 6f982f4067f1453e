// The report's "Hybrid class analysis": each individual's candidate parental clusters and the
// posteriors of the 55 hybrid classes, one row per individual in data order.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/hybrid_migration_result.h"
#include "common/output_file.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "common/screen.h"
#include "hybrid/hybrid.h"
#include "report/report_sections.h"
#include "report/section_layout.h"
#include "run/labels.h"
#include "run/text.h"

namespace grelvantor {

namespace {

constexpr std::array<const char*, 3> kProbabilityLine = {
    "Probability of inferred hybrid class of each individual (Maximum 4 parental populations "
    "(A,B,C,D), Minimal parental contribution = 0.25)",
    "Probability (*1) of inferred hybrid class of each individual (Maximum 4 parental "
    "populations (A,B,C,D), Minimal parental contribution = 0.25)",
    "Probability (*1000) of inferred hybrid class of each individual (Maximum 4 parental "
    "populations (A,B,C,D), Minimal parental contribution = 0.25)"};
constexpr const char* kCodeLine =
    "\"ABCD\" means the individual's paternal grandparents are in populations A & B, maternal "
    "grandparents are in populations C & D";
constexpr std::array<const char*, 4> kPopColumns = {"Pop_A", "Pop_B", "Pop_C", "Pop_D"};
constexpr const char* kLetters = "ABCD";

struct Widths {
  size_t index;       // wI
  size_t label;       // wL
  size_t candidate;   // wP
};

// The row of individual i with its posteriors at `posterior` (55 values), line feed included.
void append_row(std::string& out, int32_t i, const float* posterior, int32_t size_class,
                const Widths& w, const std::vector<std::string>& c6) {
  if (size_class == 0) {
    out += report::right_aligned(itod(i), w.index);
    out += report::right_aligned(id_idx(i), w.label);
  } else {
    out += itod(i);
    out += ' ';
    out += id_idx(i);
  }
  for (int32_t p = 1; p <= 4; ++p) {
    std::string text = " ";
    text += kLetters[p - 1];
    text += '=';
    text += itod(hybrids.indip(p, i));
    out += size_class == 0 ? report::left_aligned(text, w.candidate) : text;
  }
  if (size_class == 2) {
    for (int32_t c = 0; c < kNumHybridClasses; ++c) {
      const long v = std::lround(1000.0f * posterior[c]);
      out += ' ';
      out += itod(static_cast<int32_t>(v));
      if (v == 1000) {
        for (int32_t rest = c + 1; rest < kNumHybridClasses; ++rest) out += " 0";
        break;
      }
    }
  } else {
    for (int32_t c = 0; c < kNumHybridClasses; ++c) {
      const long j = std::lround(1000.0 * static_cast<double>(posterior[c]));
      out += c6[static_cast<size_t>(std::clamp(j, 0L, 1000L))];
    }
  }
  out += '\n';
}

}  // namespace

// Reads Model, numindiv, numpop, cnumpop, cnumindiv, maxlenindivid, the labels, indip and the
// posteriors (hybrid, or the stream for N > 1000, which it deletes afterwards). Process 0, inside
// Output; no collectives. Stops when the stream cannot be opened or ends early.
void write_hybrid_section(OutputFile& report) {
  if (options.Model < 3) return;
  screen_line("Writing to file, hybrid classes...");
  const int32_t N = options.numindiv;
  const int32_t size_class = report::output_size_class();
  const Widths w{std::max<size_t>(options.cnumindiv.size(), 5),
                 static_cast<size_t>(std::max(sample.maxlenindivid, 7) + 1),
                 std::max<size_t>(context.cnumpop.size() + 3, 6)};

  report::write_title_block(report, "Hybrid class analysis", 2);
  report.line(kProbabilityLine[static_cast<size_t>(size_class)]);
  report.line(kCodeLine);
  std::string header = report::right_aligned("Index", w.index) +
                       report::right_aligned("IndivID", w.label);
  const size_t pop_width = size_class == 0 ? w.candidate : 6;
  const size_t code_width = size_class == 0 ? 6 : 5;
  for (const char* pop : kPopColumns) header += report::right_aligned(pop, pop_width);
  for (std::string_view code : kHybridClassCodes) header += report::right_aligned(code, code_width);
  report.line(header);

  const std::vector<std::string> c6 = report::value_texts_c6();
  // Each visit is one block of at most 1000 rows, composed whole and written at once. A stream
  // that cannot be read stops the run; its unfinished report is dropped first.
  std::string block;
  for_each_posterior_block(
      "Output",
      [&](int32_t first, int32_t count) {
        block.clear();
        for (int32_t r = 1; r <= count; ++r) {
          append_row(block, first + r - 1, hybrids.hybrid.column(r), size_class, w, c6);
        }
        report.write(block);
      },
      [&] { report.discard(); });
  if (N > kHybridBlock) remove_file(hybrid_file_name());
}

}  // namespace grelvantor
