// Section "Locus specific F-Statistics analysis": the Fis and the Fst of every cluster at every
// locus, merged from the part files <croutfile>.F.<rank> that every process wrote during the
// admixture estimate, which are deleted afterwards.
//
// A part file holds one record per locus of its process's slice, in locus order: the locus
// number, its number of alleles, then Fis of clusters 1..K and Fst of clusters 1..K, read as
// free-format values (blanks or commas between them, a record may go on over several lines).
// The files in rank order cover the loci 1..NumLoci each once, in order; a missing file, an
// unreadable value or a locus out of that order stops the program naming the file.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/output_file.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "report/report_internal.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

// Free-format records of a part file: every record starts on a new line and takes its values
// from that line and, when it holds too few, from the next ones; the rest of its last line is
// dropped.
class RecordReader {
 public:
  explicit RecordReader(const std::string& name) : name_(name), lines_(name) {
    if (!lines_.is_open()) stop_on_bad_part_file(name_, "the file is missing or not a regular file", 0);
  }

  // The next record of `count` values as texts; false at the end of the file.
  bool next(size_t count, std::vector<std::string_view>& values) {
    values.clear();
    pieces_.clear();
    std::string line;
    while (values.size() < count) {
      if (!lines_.next(line)) {
        if (lines_.failed()) stop_on_bad_part_file(name_, "the file cannot be read", lines_.line_number());
        if (values.empty()) return false;
        stop_on_bad_part_file(name_, "the last record is incomplete", lines_.line_number());
      }
      pieces_.push_back(std::move(line));
      const std::string& held = pieces_.back();
      size_t at = 0;
      while (at < held.size() && values.size() < count) {
        while (at < held.size() && is_separator(held[at])) ++at;
        const size_t start = at;
        while (at < held.size() && !is_separator(held[at])) ++at;
        if (at > start) values.emplace_back(std::string_view(held).substr(start, at - start));
      }
    }
    return true;
  }

  int64_t line_number() const { return lines_.line_number(); }

 private:
  std::string name_;
  PartFileLines lines_;
  std::deque<std::string> pieces_;  // the lines of the record (the values point into them)
};

bool parse_integer(std::string_view text, int32_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool parse_real(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string part_file_name(int32_t rank) { return context.croutfile + ".F." + itod(rank); }

// One table: the statistic of pass `pass` (1 Fis, 2 Fst) of every locus, rows appended to
// report. Reads numpop, cnumpop, cnumloci, NumLoci, numthreads, croutfile.
void write_locus_table(OutputFile& report, int pass) {
  const int32_t K = context.numpop;
  const std::string statistic = pass == 1 ? "Fis" : "Fst";
  const int32_t wL = std::max(static_cast<int32_t>(options.cnumloci.size()), 5);
  const int32_t wF = std::max(static_cast<int32_t>(context.cnumpop.size()) + 4, 8);
  const std::string value_format = "(F" + itod(wF) + ".4)";
  std::string text = "\nInferred " + statistic + " of each population at each locus\n";
  text += text_field("Locus", wL) + text_field("#A", 4);
  for (int32_t k = 1; k <= K; ++k) text += text_field(statistic + itod(k), wF);
  report.line(text);
  screen_line("Writing to file, locus specific F" + std::string(pass == 1 ? "is" : "st") +
              ", Locus:");

  const size_t count = 2 + 2 * static_cast<size_t>(std::max(K, 0));
  const size_t first_value = pass == 1 ? 2 : 2 + static_cast<size_t>(K);
  std::vector<std::string_view> values;
  std::string rows;
  int32_t loci = 0;
  for (int32_t p = 0; p < layout.numthreads; ++p) {
    const std::string name = part_file_name(p);
    RecordReader records(name);
    while (records.next(count, values)) {
      int32_t locus = 0, alleles = 0;
      if (!parse_integer(values[0], locus) || !parse_integer(values[1], alleles) || alleles < 0) {
        stop_on_bad_part_file(name, "a locus number and a number of alleles are expected",
                              records.line_number());
      }
      if (locus != loci + 1 || locus > options.NumLoci) {
        stop_on_bad_part_file(name, "locus " + itod(loci + 1) + " is expected, found " +
                                        std::string(values[0]), records.line_number());
      }
      rows += int_field(locus, wL) + int_field(alleles, 4);
      for (size_t v = 2; v < count; ++v) {
        double x = 0.0;
        if (!parse_real(values[v], x)) {
          stop_on_bad_part_file(name, "\"" + std::string(values[v]) + "\" is not a number",
                                records.line_number());
        }
        if (v >= first_value && v < first_value + static_cast<size_t>(K)) {
          rows += format_real(x, value_format);
        }
      }
      rows += '\n';
      ++loci;
      if (loci % 1000 == 0) {
        screen_progress(itod(loci));
        report.write(rows);
        rows.clear();
      }
    }
  }
  report.write(rows);
  if (loci != options.NumLoci) {
    stop_on_bad_part_file(part_file_name(layout.numthreads - 1),
                          "the files end after locus " + itod(loci) + " of " + options.cnumloci, 0);
  }
  screen_line(std::string(loci >= 1000 ? "\r" : "") + "  Finished for locus 1 ~ " +
              options.cnumloci);
}

}  // namespace

// Reads numpop, cnumpop, cnumloci, NumLoci, numthreads, croutfile; deletes the part files.
// Called by Output when LocusFst is 1, after all processes have closed their part files.
void write_locus_fst_section(OutputFile& report) {
  report.write(title_block("Locus specific F-Statistics analysis", 2));
  write_locus_table(report, 1);
  write_locus_table(report, 2);
  for (int32_t p = 0; p < layout.numthreads; ++p) remove_file(part_file_name(p));
}

}  // namespace grelvantor
