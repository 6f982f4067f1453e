// Reading loops of the text layouts 0 (one row per individual), 1 (two rows per individual) and
// 2 (one row per locus). These loops own the lines, blocks, header records, progress and error
// messages; the parsing of a genotype row belongs to the row converters.
//
// Lines are read whole, whatever their length; a line handed on as it stands (a genotype row,
// a fixed-width label) loses a final carriage return and has its tabs turned into blanks, so the
// converters see blanks only. Free-format records (layout 1's first line with optional fields,
// layout 2's header lines) go through the shared list-directed reader.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "common/genotype_store.h"
#include "common/listdirected.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "genotype/reader_internal.h"
#include "genotype/row_converters.h"
#include "genotype/text_input.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor::reader {

namespace {

constexpr size_t kLabelWidth = 20;

// The next line as a fixed-width read takes it: without a final carriage return, tabs as blanks.
bool next_text_line(TextLineSource& in, std::string& line) {
  if (!in.next_line(line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::replace(line.begin(), line.end(), '\t', ' ');
  return true;
}

[[noreturn]] void individual_error(int64_t i) {
  stoponerror("\nError in reading data for individual=" + std::to_string(i) + "!", "ReadData");
}

// Progress step of the individual-by-individual text layouts.
int64_t progress_step(int64_t per_step) {
  const int64_t by_loci = std::max<int64_t>(per_step / options.NumLoci, 1);
  const int64_t by_individuals = std::max<int64_t>(options.numindiv / 10, 1);
  return std::min(by_loci, by_individuals);
}

// Characters first..last (1-based, inclusive) of a line as a fixed-width field: a shorter line
// is padded with blanks.
void fixed_field(std::string_view line, int64_t first, int64_t last, std::string& into) {
  const size_t width = last >= first ? static_cast<size_t>(last - first + 1) : 0;
  into.assign(width, ' ');
  if (static_cast<int64_t>(line.size()) >= first) {
    const std::string_view part = line.substr(static_cast<size_t>(first - 1), width);
    std::copy(part.begin(), part.end(), into.begin());
  }
}

std::span<int32_t> words_of(int64_t i) {
  Array2<int32_t>& words = genotypes.IndivGtype2;
  return {words.column(i), static_cast<size_t>(words.extent1())};
}

}  // namespace

bool keeps_labels() { return layout.thd0q && options.numindiv <= 100000; }

// Layout 0: one line per individual, handed whole to convertgtype0 (which stores the labels and
// genotypes). Reads: numindiv, NumLoci, AllSNP. All processes; no collectives.
void read_layout0(TextLineSource& in) {
  const int64_t N = options.numindiv;
  const int64_t step = progress_step(1000000);
  std::string line;
  for (int64_t i = 1; i <= N; ++i) {
    if (i % step == 0) progress_item(i);
    if (!next_text_line(in, line)) individual_error(i);
    convertgtype0(line, static_cast<int32_t>(i));
  }
  if (options.AllSNP == 0) fold_allele_counts();
}

namespace {

// Layout 1 with optional fields: line 1 is a free-format record (label, population label, flag,
// X and Y as the options ask), line 2 the digit row of which this process takes mkl1..mkl2.
void read_layout1_records(TextLineSource& in, int32_t NW, ShortLines& short_lines) {
  const RunOptions& o = options;
  const int64_t N = o.numindiv;
  const int64_t step = progress_step(10000000);
  const bool labels = keeps_labels();
  std::string text, line, row;
  for (int64_t i = 1; i <= N; ++i) {
    if (i % step == 0) progress_item(i);
    {
      ListRecord record(in);
      if (record.read_text(text, kLabelWidth) != ReadStatus::ok) individual_error(i);
      if (labels) sample.IndivID[static_cast<size_t>(i - 1)] = fixed_text(text, kLabelWidth);
      if (o.PopDataQ == 1) {
        if (record.read_text(text, kLabelWidth) != ReadStatus::ok) individual_error(i);
        sample.popdata[static_cast<size_t>(i - 1)] = fixed_text(text, kLabelWidth);
      }
      if (o.PopFlagQ == 1) {
        int8_t flag = 0;
        if (record.read(flag) != ReadStatus::ok) individual_error(i);
        sample.PopFlag(i) = flag;
      }
      if (o.IndivLocQ == 1) {
        double xy = 0;
        if (record.read(xy) != ReadStatus::ok || record.read(xy) != ReadStatus::ok) {
          individual_error(i);
        }
      }
      record.finish();
    }
    if (!next_text_line(in, line)) individual_error(i);
    note_short_line(short_lines, line, in.line_number(), i);
    fixed_field(line, layout.mkl1, layout.mkl2, row);
    convertgtype1(row, NW, words_of(i));
  }
}

// Layout 1 without optional fields: blocks of R individuals, each read whole before it is
// converted; the label is line 1's first 20 characters, tabs read as blanks and the blanks at
// its end dropped.
void read_layout1_blocks(TextLineSource& in, int32_t NW, ShortLines& short_lines) {
  const int64_t N = options.numindiv;
  const int64_t mkl1 = layout.mkl1;
  const int64_t mkl2 = layout.mkl2;
  const int64_t width = std::max<int64_t>(mkl2 - mkl1 + 1, 0);
  const int64_t R = std::min<int64_t>(std::max<int64_t>(10000000 / options.NumLoci, 10), N);
  const bool labels = keeps_labels();
  std::string block;   // the block's rows, characters mkl1..mkl2 of each
  std::string field, label_line, digits;
  for (int64_t first = 1; first <= N; first += R) {
    const int64_t last = std::min(first + R - 1, N);
    progress_item(first);
    block.assign(static_cast<size_t>((last - first + 1) * width), ' ');
    bool failed = false;
    int64_t first_row_length = -1;
    for (int64_t i = first; i <= last && !failed; ++i) {
      if (!next_text_line(in, label_line)) {
        failed = true;
        break;
      }
      if (labels) sample.IndivID[static_cast<size_t>(i - 1)] = fixed_text(label_line, kLabelWidth);
      if (!next_text_line(in, digits)) {
        failed = true;
        break;
      }
      note_short_line(short_lines, digits, in.line_number(), i);
      if (i == 1) {
        std::string_view head(digits);
        head = head.substr(0, static_cast<size_t>(std::max<int64_t>(mkl2, 0)));
        while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
        first_row_length = static_cast<int64_t>(head.size());
      }
      fixed_field(digits, mkl1, mkl2, field);
      std::copy(field.begin(), field.end(), block.begin() + (i - first) * width);
    }
    if (failed) {
      stoponerror("\nError in reading data for individual = " + std::to_string(first) + "-" +
                      std::to_string(last) + "!",
                  "ReadData");
    }
    if (first == 1 && first_row_length < mkl2) {
      stoponerror("Genotype data for " + std::to_string(first_row_length) +
                      " loci are found for individual 1, while #loci is defined as " +
                      std::to_string(mkl2) + "!",
                  "ReadData");
    }
    for (int64_t i = first; i <= last; ++i) {
      const std::string_view row(block.data() + (i - first) * width, static_cast<size_t>(width));
      convertgtype1(row, NW, words_of(i));
    }
  }
}

}  // namespace

// Layout 1. Reads: the options, mkl1, mkl2. Writes: IndivID (process 0), popdata, PopFlag and,
// through convertgtype1, IndivGtype2 and numallele. All processes; no collectives. Every process
// reads every genotype line whole, so each notes the same short lines: those of fewer than
// NumLoci characters (the loci of every process, not only its own).
ShortLines read_layout1(TextLineSource& in, int32_t NW) {
  const RunOptions& o = options;
  ShortLines short_lines;
  short_lines.asked = o.NumLoci;
  if (o.PopDataQ == 1 || o.PopFlagQ == 1 || o.IndivLocQ == 1) {
    read_layout1_records(in, NW, short_lines);
  } else {
    read_layout1_blocks(in, NW, short_lines);
  }
  return short_lines;
}

namespace {

[[noreturn]] void header_error(const char* what) {
  stoponerror(std::string("\nError in reading ") + what, "ReadData");
}

// One header line of layout 2: `count` values of one free-format record, each handed to store,
// which takes the record and the value's number and tells whether the value could be read.
template <typename Store>
void read_header(TextLineSource& in, int64_t count, const char* what, Store store) {
  ListRecord record(in);
  for (int64_t k = 1; k <= count; ++k) {
    if (!store(record, k)) header_error(what);
  }
  record.finish();
}

}  // namespace

// Layout 2: header lines of labels, population labels, flags and coordinates, then one line per
// locus, read sixteen at a time (one packed word per individual) and converted by ConvertGtype2.
// Reads: the options, mkl1, mkl2. Writes: IndivID (process 0), popdata, PopFlag and, through
// the converter, IndivGtype2 and numallele. All processes; no collectives. Each process notes
// the short lines (fewer than numindiv characters) among the lines of its own loci only.
ShortLines read_layout2(TextLineSource& in) {
  const RunOptions& o = options;
  const int64_t N = o.numindiv;
  const bool labels = keeps_labels();
  std::string text;
  // Every process reads the label record as the process that keeps the labels does (all N
  // labels while N <= 100000, else one), so labels continued over several lines are passed over
  // alike everywhere and no process takes a label line for a locus line.
  const int64_t label_values = N <= 100000 ? N : 1;
  read_header(in, label_values, "individual IDs!", [&](ListRecord& r, int64_t k) {
    if (r.read_text(text, kLabelWidth) != ReadStatus::ok) return false;
    if (labels) sample.IndivID[static_cast<size_t>(k - 1)] = fixed_text(text, kLabelWidth);
    return true;
  });
  if (o.PopDataQ == 1) {
    read_header(in, N, "Pop-data!", [&](ListRecord& r, int64_t k) {
      if (r.read_text(text, kLabelWidth) != ReadStatus::ok) return false;
      sample.popdata[static_cast<size_t>(k - 1)] = fixed_text(text, kLabelWidth);
      return true;
    });
  }
  if (o.PopFlagQ == 1) {
    read_header(in, N, "PopFlag-data!", [](ListRecord& r, int64_t k) {
      int8_t flag = 0;
      if (r.read(flag) != ReadStatus::ok) return false;
      sample.PopFlag(k) = flag;
      return true;
    });
  }
  if (o.IndivLocQ == 1) {
    read_header(in, 2 * N, "individual location (X, Y) data!", [](ListRecord& r, int64_t) {
      double xy = 0;
      return r.read(xy) == ReadStatus::ok;
    });
  }

  ShortLines short_lines;
  short_lines.asked = N;
  short_lines.locus_lines = true;
  std::string rows, field, line;
  for (int64_t l = 1; l < layout.mkl1; ++l) {
    if (!in.next_line(line)) break;  // a short file is met by the first group read below
  }
  int64_t groups = 0;
  for (int64_t first = layout.mkl1; first <= layout.mkl2; first += 16) {
    const int64_t last = std::min<int64_t>(first + 15, layout.mkl2);
    rows.assign(static_cast<size_t>((last - first + 1) * N), ' ');
    for (int64_t l = first; l <= last; ++l) {
      if (!next_text_line(in, line)) {
        stoponerror("\nError in reading data for Locus = " + std::to_string(first) + " to " +
                        std::to_string(last) + "!",
                    "ReadData");
      }
      note_short_line(short_lines, line, in.line_number(), l);
      fixed_field(line, 1, N, field);
      std::copy(field.begin(), field.end(), rows.begin() + (l - first) * N);
    }
    ConvertGtype2(rows, static_cast<int32_t>(first), static_cast<int32_t>(last));
    if (++groups % 10000 == 0) progress_item(first);
  }
  deallocatech();
  return short_lines;
}

}  // namespace grelvantor::reader
