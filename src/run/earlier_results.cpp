#include "run/earlier_results.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/genotype_store.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "genotype/genotype.h"
#include "report/free_format.h"
#include "report/report.h"
#include "run/fatal.h"
#include "run/output_names.h"
#include "run/paramfile.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// The runs (K, run) of this batch whose result file is in the output folder, in the order of the
// loops. The folder is listed once: the batch may name far more runs than exist.
std::vector<std::pair<int, int>> existing_runs_of_batch() {
  const std::string folder = directory_part(options.outfile);
  const std::string base = file_name_part(options.outfile);
  std::vector<std::pair<int, int>> runs;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator entry(folder.empty() ? std::string(".") : folder, ec), end;
       !ec && entry != end; entry.increment(ec)) {
    int K = 0, run = 0;
    if (is_result_file_name(entry->path().filename().string(), base, options.K_LOW,
                            options.K_HIGH, options.NumRun, K, run)) {
      runs.emplace_back(K, run);
    }
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

// One value a result file records of its data, against this start's; differs tells whether the
// two show other data.
struct ComparedValue {
  const char* what;
  std::string recorded, current;
  bool differs;
};

// A number the file records, the blanks around it aside, against this start's: another number or
// a text that is no number is other data. The message shows the number read, so that it never
// names two equal values (an edited file may hold 120 as 0120, +120 or 120 and a blank). A file
// that records no value cannot tell other data.
ComparedValue compared_number(const char* what, const std::string& recorded, int32_t current) {
  const std::string_view text = trim_blanks(recorded);
  if (text.empty()) return {what, {}, itod(current), false};
  int32_t value = 0;
  if (!parse_integer(std::string(text), value)) {
    return {what, visible_text(text), itod(current), true};
  }
  return {what, itod(value), itod(current), value != current};
}

// A name the file records against this start's, both with their control characters made
// visible (as the file writes the name): the names compared are the names shown.
ComparedValue compared_name(const char* what, const std::string& recorded,
                            const std::string& current) {
  const std::string shown = visible_text(recorded);
  const std::string current_shown = visible_text(current);
  return {what, shown, current_shown, !shown.empty() && shown != current_shown};
}

// Reads every result file of the batch that a start at the default skip level would skip or
// summarise; returns the stop message for the first value that differs from this start's, or
// nothing. values_of(recorded) gives the values to compare.
template <typename ValuesOf>
std::string result_file_of_other_data(ValuesOf values_of) {
  if (options.skip < 2) return {};
  for (const auto& [K, run] : existing_runs_of_batch()) {
    const std::string name = options.outfile + "_K_" + itod(K) + "_R_" + itod(run);
    RecordedData recorded;
    if (!read_recorded_data(name, recorded)) continue;
    for (const ComparedValue& value : values_of(recorded)) {
      if (!value.differs) continue;
      return "Output file, " + name + ", was written from other data: its " + value.what +
             " is " + value.recorded + ", that of this analysis " + value.current +
             ". This analysis would skip its run and summarise it with its own.\n"
             "Please give another output name, delete the old output files of this output name, "
             "or start again with SKI:1 or SKI:0: both delete each run's result file and analyse "
             "the new data afresh.";
    }
  }
  return {};
}

constexpr const char* kRoutine = "ReadPara";

}  // namespace

void check_earlier_results() {
  const std::string stop = result_file_of_other_data([](const RecordedData& recorded) {
    // The genotype file lies in the parameter file's folder, like every output, so its name
    // alone tells it: a start from another working folder records another folder part. The
    // result file records the name with its control characters made visible.
    return std::vector<ComparedValue>{
        compared_number("number of individuals", recorded.individuals, options.numindiv),
        compared_number("number of loci", recorded.loci, options.NumLoci),
        compared_name("genotype file", file_name_part(recorded.genotype_file),
                      file_name_part(options.dataname)),
        compared_number("data layout (DataForm)", recorded.data_form, options.DataForm),
    };
  });
  if (!stop.empty()) stoponerror(stop, kRoutine);
}

void check_earlier_genotypes() {
  std::string stop;
  if (layout.thd0q) {
    stop = result_file_of_other_data([](const RecordedData& recorded) {
      // A file without the line was written before the check value was recorded. A value of the
      // earlier form is compared with this data's value of that form: such a value does not see
      // the order of the loci, as it did not when it was written.
      if (!recorded.genotype_check) return std::vector<ComparedValue>{};
      const std::string& value = *recorded.genotype_check;
      return std::vector<ComparedValue>{
          {"genotype check value", value.empty() ? "empty" : visible_text(value),
           check_value_in_form_of(value), !is_check_value_of_these_genotypes(value)}};
    });
  }
  int32_t differs = stop.empty() ? 0 : 1;
  if (layout.numthreads > 1) par_broadcast(std::span<int32_t>(&differs, 1));
  if (differs == 0) return;
  // The stop leaves the folder as the start found it: each process's SNP stream file goes first.
  delete_snp_stream_file();
  par_barrier();
  if (layout.thd0q) stoponerror(stop, kRoutine);
  // The others wait here until process 0's stop ends the job.
  par_barrier();
}

}  // namespace grelvantor
