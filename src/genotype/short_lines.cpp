// Short genotype lines of the text layouts 1 and 2: a line that holds fewer characters than the
// loci or individuals asked for is read as it stands, its missing characters as missing
// genotypes, and the user is told once which lines those are.
//
// A line is measured as the reading loops get it: without its line end (a line feed and a
// carriage return before it), every other character counted, blanks included, since a blank is
// a missing genotype written on purpose. A full line therefore never counts as short, whatever
// it holds.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "genotype/reader_internal.h"

namespace grelvantor::reader {

void note_short_line(ShortLines& tally, std::string_view line, int64_t line_number,
                     int64_t owner) {
  const int64_t found = static_cast<int64_t>(line.size());
  if (found >= tally.asked) return;
  ++tally.count;
  if (tally.named.size() < kNamedShortLines) tally.named.push_back({line_number, owner, found});
}

namespace {

// Layout 2 splits the locus lines over the processes (each reads the lines of its own loci), and
// the processes hold consecutive loci in rank order: the first short lines of the file are
// rank 0's, then rank 1's, and so on. Each process writes its count and named lines into its own
// row of a table that a sum over the processes fills. Layout 1 needs none of this: every process
// reads every genotype line whole and so notes the same lines.
ShortLines agree_over_processes(const ShortLines& mine) {
  const int32_t processes = layout.numthreads;
  if (!mine.locus_lines || processes <= 1) return mine;
  constexpr size_t kRow = 1 + 3 * kNamedShortLines;
  std::vector<int64_t> table(kRow * static_cast<size_t>(processes), 0);
  int64_t* own = table.data() + kRow * static_cast<size_t>(layout.threadid);
  own[0] = mine.count;
  for (size_t k = 0; k < mine.named.size(); ++k) {
    own[1 + 3 * k] = mine.named[k].line;
    own[2 + 3 * k] = mine.named[k].owner;
    own[3 + 3 * k] = mine.named[k].found;
  }
  par_allreduce_sum(std::span<int64_t>(table));

  ShortLines all = mine;
  all.count = 0;
  all.named.clear();
  for (size_t rank = 0; rank < static_cast<size_t>(processes); ++rank) {
    const int64_t* row = table.data() + kRow * rank;
    all.count += row[0];
    const size_t listed = static_cast<size_t>(std::min<int64_t>(row[0], kNamedShortLines));
    for (size_t k = 0; k < listed && all.named.size() < kNamedShortLines; ++k) {
      const int64_t* entry = row + 1 + 3 * k;
      all.named.push_back({entry[0], entry[1], entry[2]});
    }
  }
  return all;
}

}  // namespace

void report_short_lines(const ShortLines& mine) {
  const ShortLines all = agree_over_processes(mine);
  if (all.count == 0) return;
  const std::string asked = std::to_string(all.asked);
  if (all.locus_lines) {
    screen_line("Warning: some locus lines of " + options.dataname +
                " hold fewer characters than the " + asked +
                " individuals asked for; the individuals they lack are read as missing genotypes:");
    for (const ShortLine& s : all.named) {
      screen_line("  line " + std::to_string(s.line) + ", locus " + std::to_string(s.owner) + ": " +
                  std::to_string(s.found) + " characters of " + asked);
    }
  } else {
    screen_line("Warning: some genotype lines of " + options.dataname +
                " hold fewer characters than the " + asked +
                " loci asked for; the loci they lack are read as missing genotypes:");
    for (const ShortLine& s : all.named) {
      screen_line("  line " + std::to_string(s.line) + ", individual " + std::to_string(s.owner) +
                  ": " + std::to_string(s.found) + " characters of " + asked);
    }
  }
  if (all.count > static_cast<int64_t>(all.named.size())) {
    screen_line("  Short lines in all: " + std::to_string(all.count) + ", the first " +
                std::to_string(all.named.size()) + " named above.");
  } else {
    screen_line("  Short lines in all: " + std::to_string(all.count) + ".");
  }
}

}  // namespace grelvantor::reader
