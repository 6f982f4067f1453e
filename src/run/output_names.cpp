#include "run/output_names.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "common/output_file.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/fatal.h"
#include "run/paramfile.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// Reads a decimal number at the front of `text` (into `read` when given); false when there is none
// or it is out of range.
bool take_number(std::string_view& text, long long low, long long high, long long* read = nullptr) {
  size_t digits = 0;
  long long value = 0;
  while (digits < text.size() && digits < 10 && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + (text[digits] - '0');
    ++digits;
  }
  // The program writes numbers without leading zeros: "07" is not a number it writes.
  if (digits == 0 || (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ||
      (digits > 1 && text[0] == '0')) {
    return false;
  }
  text.remove_prefix(digits);
  if (read != nullptr) *read = value;
  return value >= low && value <= high;
}

bool take(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Nothing left, or only the temporary companion's ending.
bool whole_or_temporary(std::string_view rest) { return rest.empty() || take(rest, ".tmp."); }

// One above the largest process id that Linux can be set to hand out (PID_MAX_LIMIT on 64-bit
// systems): whatever the system's own limit, no process has a larger id.
constexpr long kLargestProcessLimit = 4194304;

// The whole of `rest`, after the output base name, is a name that the program writes through a
// temporary file (an OutputFile): the files of a run, its part files by rank, the SNP stream
// files, the relatedness files, the K summary and the K-means files. The run's progress records
// (.Log1) are appended to in place, but rebuilt whole, through a temporary, from the text log of
// a finished search that a later start resumes.
bool is_written_through_temporary(std::string_view rest, int k_low, int k_high, int runs,
                                  int ranks) {
  for (std::string_view file : {".Relatedness1.info", ".Relatedness1", ".Relatedness", ".K"}) {
    if (rest == file) return true;
  }
  if (take(rest, "_G_")) return take_number(rest, 0, ranks - 1) && rest.empty();
  if (!take(rest, "_K_") || !take_number(rest, k_low, k_high)) return false;
  if (rest == ".KMeans") return true;
  if (!take(rest, "_R_") || !take_number(rest, 1, runs)) return false;
  for (std::string_view run_file : {"", ".Q", ".Log", ".Log1", ".Admix.Log", ".MidResult",
                                    ".MidResult1", ".IndLocAdmix", ".Kinship", ".Hybrid"}) {
    if (rest == run_file) return true;
  }
  for (std::string_view part_file : {".Freq.", ".F."}) {
    std::string_view after = rest;
    if (take(after, part_file)) return take_number(after, 0, ranks - 1) && after.empty();
  }
  return false;
}

struct Identity {
  std::string name;
  dev_t device;
  ino_t inode;
};

}  // namespace

bool is_output_name(const std::string& file_name, const std::string& base, int k_low, int k_high,
                    int runs, int ranks) {
  std::string_view rest = file_name;
  if (!take(rest, base)) return false;
  for (std::string_view program_file : {".Relatedness1.info", ".Relatedness1", ".Relatedness", ".K"}) {
    std::string_view after = rest;
    if (take(after, program_file) && whole_or_temporary(after)) return true;
  }
  std::string_view after = rest;
  if (take(after, "_G_")) return take_number(after, 0, ranks - 1) && whole_or_temporary(after);
  if (!take(rest, "_K_") || !take_number(rest, k_low, k_high)) return false;
  if (take(rest, ".KMeans")) return whole_or_temporary(rest);
  // Every file of a run begins with the run's name.
  return take(rest, "_R_") && take_number(rest, 1, runs) &&
         (rest.empty() || rest.front() == '.');
}

bool is_result_file_name(const std::string& file_name, const std::string& base, int k_low,
                         int k_high, int runs, int& K, int& run) {
  std::string_view rest = file_name;
  long long k_read = 0, run_read = 0;
  if (!take(rest, base) || !take(rest, "_K_") || !take_number(rest, k_low, k_high, &k_read) ||
      !take(rest, "_R_") || !take_number(rest, 1, runs, &run_read) || !rest.empty()) {
    return false;
  }
  K = static_cast<int>(k_read);
  run = static_cast<int>(run_read);
  return true;
}

std::string longest_output_name(const std::string& base, int k_high, int runs, int ranks) {
  // The temporary companion of a file: process ids and the counter each fit in ten digits.
  const std::string temporary = ".tmp.1234567890.1234567890";
  const std::string run = base + "_K_" + itod(k_high) + "_R_" + itod(runs);
  const std::vector<std::string> names = {
      run + ".MidResult1", run + ".IndLocAdmix", run + ".Admix.Log",
      run + ".Freq." + itod(ranks - 1), base + ".Relatedness1.info",
      base + "_K_" + itod(k_high) + ".KMeans", base + "_G_" + itod(ranks - 1)};
  std::string longest;
  for (const std::string& name : names) {
    if (name.size() + temporary.size() > longest.size()) longest = name + temporary;
  }
  return longest;
}

void check_output_names() {
  const std::string folder = directory_part(options.outfile);
  const std::string base = file_name_part(options.outfile);
  const std::string folder_or_here = folder.empty() ? std::string(".") : folder;
  const int ranks = layout.numthreads;

  const std::string longest = longest_output_name(base, options.K_HIGH, options.NumRun, ranks);
  errno = 0;
  const long name_max = ::pathconf(folder_or_here.c_str(), _PC_NAME_MAX);
  const long path_max = ::pathconf(folder_or_here.c_str(), _PC_PATH_MAX);
  const long name_limit = name_max > 0 ? name_max : 255;
  const long path_limit = path_max > 0 ? path_max : 4096;
  if (static_cast<long>(longest.size()) > name_limit ||
      static_cast<long>(folder.size() + longest.size()) >= path_limit) {
    stoponerror("Output name, " + options.outfile + ", is too long: the file name " + longest +
                    " that a run writes has " + itod(static_cast<int32_t>(longest.size())) +
                    " characters, more than the " + itod(static_cast<int32_t>(name_limit)) +
                    " that the file system allows.",
                "ReadPara");
  }

  std::vector<Identity> inputs;
  std::vector<std::string> input_names = {options.paraname, options.dataname};
  if (options.DataForm == 5 && options.dataname.size() > 4 &&
      options.dataname.compare(options.dataname.size() - 4, 4, ".bed") == 0) {
    const std::string prefix = options.dataname.substr(0, options.dataname.size() - 4);
    input_names.push_back(prefix + ".fam");
    input_names.push_back(prefix + ".bim");
  }
  for (const std::string& name : input_names) {
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0) inputs.push_back({name, info.st_dev, info.st_ino});
  }

  // Every entry of the output folder under an output name, links and hard links included.
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator entry(folder_or_here, ec), end; !ec && entry != end;
       entry.increment(ec)) {
    const std::string name = entry->path().filename().string();
    if (!is_output_name(name, base, options.K_LOW, options.K_HIGH, options.NumRun, ranks)) continue;
    struct stat info {};
    if (::stat(entry->path().c_str(), &info) != 0) continue;
    for (const Identity& input : inputs) {
      if (input.device == info.st_dev && input.inode == info.st_ino) {
        stoponerror("The input file " + input.name + " is also the output file " + folder + name +
                        " of this analysis, which would overwrite or delete it. Please choose "
                        "another output name.",
                    "ReadPara");
      }
    }
  }
}

BatchOutputs batch_outputs() {
  BatchOutputs batch;
  batch.base = file_name_part(options.outfile);
  batch.k_low = options.K_LOW;
  batch.k_high = options.K_HIGH;
  batch.runs = options.NumRun;
  batch.ranks = layout.numthreads;
  batch.checkpoint_deleted = options.skip == 0;
  batch.locus_admixture = options.LocusAdmixQ;
  batch.kinship = options.KinShipQ == 1;
  batch.hybrid_stream = options.Model >= 3 && options.numindiv > 1000;
  batch.locus_fst_parts = options.LocusFst == 1;
  batch.frequency_parts = options.OutAlleleFre == 1 && layout.numthreads > 1;
  return batch;
}

bool is_name_a_run_writes(const std::string& file_name, const BatchOutputs& batch,
                          std::string& run) {
  std::string_view rest = file_name;
  run.clear();
  if (!take(rest, batch.base)) return false;
  if (rest == ".K") return true;
  if (!take(rest, "_K_") || !take_number(rest, batch.k_low, batch.k_high) || !take(rest, "_R_") ||
      !take_number(rest, 1, batch.runs)) {
    return false;
  }
  run = file_name.substr(0, file_name.size() - rest.size());
  const struct {
    std::string_view suffix;
    bool written;
  } files[] = {{"", true},
               {".Q", true},
               {".Log", true},
               {".Log1", true},
               {".Admix.Log", true},
               {".MidResult", batch.checkpoint_deleted},
               {".MidResult1", batch.checkpoint_deleted},
               {".IndLocAdmix", batch.locus_admixture},
               {".Kinship", batch.kinship},
               {".Hybrid", batch.hybrid_stream}};
  for (const auto& file : files) {
    if (rest == file.suffix) return file.written;
  }
  const struct {
    std::string_view prefix;
    bool written;
  } parts[] = {{".F.", batch.locus_fst_parts}, {".Freq.", batch.frequency_parts}};
  for (const auto& part : parts) {
    std::string_view number = rest;
    if (take(number, part.prefix)) {
      return part.written && take_number(number, 0, batch.ranks - 1) && number.empty();
    }
  }
  return false;
}

void check_output_folders() {
  const std::string folder = directory_part(options.outfile);
  const BatchOutputs batch = batch_outputs();
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator entry(folder.empty() ? std::string(".") : folder, ec), end;
       !ec && entry != end; entry.increment(ec)) {
    const std::string name = entry->path().filename().string();
    std::string run;
    if (!is_name_a_run_writes(name, batch, run)) continue;
    // A link is replaced or deleted like a file; only a folder itself stays in the way.
    std::error_code status_error;
    if (!fs::is_directory(entry->symlink_status(status_error)) || status_error) continue;
    if (!run.empty() && options.skip == 2 && is_regular_file(folder + run)) continue;
    stoponerror("Output file, " + folder + name + ", is a directory: this analysis must write " +
                    "a file under that name.\nPlease move the directory away, or give another " +
                    "output name.",
                "ReadPara");
  }
}

bool is_own_temporary(const std::string& file_name, const std::string& base, int k_low,
                      int k_high, int runs, int ranks, long process_limit, long& process) {
  const size_t mark = file_name.rfind(".tmp.");
  if (mark == std::string::npos) return false;
  std::string_view final_name = std::string_view(file_name).substr(0, mark);
  if (!take(final_name, base) ||
      !is_written_through_temporary(final_name, k_low, k_high, runs, ranks)) {
    return false;
  }
  // "<process>.<counter>", as OutputFile writes them: a process id and an unsigned 32-bit count.
  std::string_view rest = std::string_view(file_name).substr(mark + 5);
  long long id = 0;
  if (!take_number(rest, 1, process_limit - 1, &id) || !take(rest, ".") ||
      !take_number(rest, 0, 4294967295LL) || !rest.empty()) {
    return false;
  }
  process = static_cast<long>(id);
  return true;
}

long process_id_limit(const std::string& pid_max_file) {
  std::ifstream in(pid_max_file);
  long limit = 0;
  if (in >> limit && limit > 1) return limit;
  return kLargestProcessLimit;
}

void remove_leftover_temporaries() {
  const std::string folder = directory_part(options.outfile);
  const std::string base = file_name_part(options.outfile);
  const long self = static_cast<long>(::getpid());
  const long process_limit = process_id_limit();
  // A process that exists (kill with signal 0 succeeds, or is refused for want of permission)
  // may still be writing its temporary; only one that is gone has certainly left it behind.
  auto still_running = [self](long process) {
    if (process == self) return false;
    if (process <= 0 || ::kill(static_cast<pid_t>(process), 0) == 0) return true;
    return errno != ESRCH;
  };
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator entry(folder.empty() ? std::string(".") : folder, ec), end;
       !ec && entry != end; entry.increment(ec)) {
    const std::string name = entry->path().filename().string();
    long process = 0;
    if (!is_own_temporary(name, base, options.K_LOW, options.K_HIGH, options.NumRun,
                          layout.numthreads, process_limit, process)) {
      continue;
    }
    struct stat info {};
    if (::lstat(entry->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (still_running(process)) continue;
    ::unlink(entry->path().c_str());
  }
}

}  // namespace grelvantor
