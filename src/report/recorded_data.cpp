// The description of the data in the run parameters of an existing result file, read back so
// that a start can tell whether the result file belongs to the data it is given.
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "common/output_file.h"
#include "report/free_format.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// The command line may be long; the lines read here are short, and a line cut at this length
// keeps every label and value the program writes (names are at most 500 characters).
constexpr size_t kMaxParameterLine = 4096;

bool starts_with(std::string_view line, std::string_view label) {
  return line.substr(0, label.size()) == label;
}

}  // namespace

bool read_recorded_data(const std::string& path, RecordedData& recorded) {
  recorded = RecordedData{};
  std::FILE* file = open_regular_file(path);
  if (file == nullptr) return false;
  struct Field {
    std::string_view label;
    std::string* value;
    bool seen;
  };
  Field fields[] = {{kIndividualsLabel, &recorded.individuals, false},
                    {kAllLociLabel, &recorded.loci, false},
                    {kGenotypeFileLabel, &recorded.genotype_file, false},
                    {kDataFormLabel, &recorded.data_form, false}};
  // The check value line counts even when its value, or the blank after its "=", is missing: a
  // present line without a value is a value that no genotypes have, not a file of an earlier
  // version.
  const std::string_view check_label =
      kGenotypeCheckLabel.substr(0, kGenotypeCheckLabel.find_last_not_of(' ') + 1);
  TextLines lines(file, kMaxParameterLine);
  std::string line;
  size_t found = 0;
  const size_t wanted = std::size(fields) + 1;
  // The run parameters come first; the run summary ends them.
  while (found < wanted && lines.next(line) && !starts_with(line, kRunSummaryTitle)) {
    for (Field& field : fields) {
      if (!field.seen && starts_with(line, field.label)) {
        *field.value = line.substr(field.label.size());
        field.seen = true;
        ++found;
      }
    }
    if (!recorded.genotype_check && starts_with(line, check_label)) {
      const std::string_view value = std::string_view(line).substr(check_label.size());
      recorded.genotype_check = std::string(trim_blanks(value));
      ++found;
    }
  }
  const bool ok = !lines.failed();
  std::fclose(file);
  return ok;
}

}  // namespace grelvantor
