#include "run/earlier_results.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/run_options.h"
#include "report/report.h"
#include "run/fatal.h"
#include "run/paramfile.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// The genotype file lies in the parameter file's folder, like every output, so its name alone
// tells it: a start from another working folder writes the same file with another folder part.
std::string file_name_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void stop_for_other_data(const std::string& result_file, const std::string& what,
                         const std::string& recorded, const std::string& current) {
  stoponerror("Output file, " + result_file + ", was written from other data: its " + what +
                  " is " + recorded + ", that of this analysis " + current +
                  ". This analysis would skip its run and summarise it with its own.\n"
                  "Please give another output name, or delete the old output files of this "
                  "output name.",
              "ReadPara");
}

// The runs (K, run) of this batch whose result file name is in the output folder, in the order
// of the loops. The folder is listed once: the batch may name far more runs than exist.
std::vector<std::pair<int32_t, int32_t>> existing_runs_of_batch() {
  const std::string folder = directory_part(options.outfile);
  const std::string head = file_name_part(options.outfile) + "_K_";
  std::vector<std::pair<int32_t, int32_t>> runs;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator entry(folder.empty() ? std::string(".") : folder, ec), end;
       !ec && entry != end; entry.increment(ec)) {
    const std::string name = entry->path().filename().string();
    if (name.compare(0, head.size(), head) != 0) continue;
    const char* const last = name.data() + name.size();
    int32_t K = 0, run = 0;
    const auto k_end = std::from_chars(name.data() + head.size(), last, K);
    if (k_end.ec != std::errc() || last - k_end.ptr < 3 ||
        std::string_view(k_end.ptr, 3) != "_R_") {
      continue;
    }
    const auto run_end = std::from_chars(k_end.ptr + 3, last, run);
    if (run_end.ec != std::errc() || run_end.ptr != last) continue;
    // Only the names the program writes: no leading zeros, no sign.
    if (name != head + itod(K) + "_R_" + itod(run)) continue;
    if (K < options.K_LOW || K > options.K_HIGH || run < 1 || run > options.NumRun) continue;
    runs.emplace_back(K, run);
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

}  // namespace

void check_earlier_results() {
  if (options.skip < 2) return;
  const std::string data_form = itod(options.DataForm);
  const std::string genotype_file = file_name_part(options.dataname);
  for (const auto& [K, run] : existing_runs_of_batch()) {
    const std::string name = options.outfile + "_K_" + itod(K) + "_R_" + itod(run);
    RecordedData recorded;
    if (!read_recorded_data(name, recorded)) continue;
    if (!recorded.individuals.empty() && recorded.individuals != options.cnumindiv) {
      stop_for_other_data(name, "number of individuals", recorded.individuals, options.cnumindiv);
    }
    if (!recorded.loci.empty() && recorded.loci != options.cnumloci) {
      stop_for_other_data(name, "number of loci", recorded.loci, options.cnumloci);
    }
    if (!recorded.genotype_file.empty() &&
        file_name_part(recorded.genotype_file) != genotype_file) {
      stop_for_other_data(name, "genotype file", file_name_part(recorded.genotype_file),
                          genotype_file);
    }
    if (!recorded.data_form.empty() && recorded.data_form != data_form) {
      stop_for_other_data(name, "data layout (DataForm)", recorded.data_form, data_form);
    }
  }
}

}  // namespace grelvantor
