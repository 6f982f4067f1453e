#include "run/output_names.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/run_context.h"
#include "common/run_options.h"
#include "run/fatal.h"
#include "run/paramfile.h"
#include "run/text.h"

namespace grelvantor {

namespace {

// Reads a decimal number at the front of `text`; false when there is none or it is out of range.
bool take_number(std::string_view& text, int low, int high) {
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
  return value >= low && value <= high;
}

bool take(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Nothing left, or only the temporary companion's ending.
bool whole_or_temporary(std::string_view rest) { return rest.empty() || take(rest, ".tmp."); }

std::string file_name_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

bool split_temporary_name(const std::string& file_name, std::string& final_name, long& process) {
  const size_t mark = file_name.rfind(".tmp.");
  if (mark == std::string::npos || mark == 0) return false;
  std::string_view rest = std::string_view(file_name).substr(mark + 5);
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view pid = rest.substr(0, dot), counter = rest.substr(dot + 1);
  auto all_digits = [](std::string_view text) {
    return !text.empty() && text.size() <= 10 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!all_digits(pid) || !all_digits(counter)) return false;
  final_name = file_name.substr(0, mark);
  process = std::stol(std::string(pid));
  return true;
}

void remove_leftover_temporaries() {
  const std::string folder = directory_part(options.outfile);
  const std::string base = file_name_part(options.outfile);
  const long self = static_cast<long>(::getpid());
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
    std::string final_name;
    long process = 0;
    if (!split_temporary_name(name, final_name, process)) continue;
    if (!is_output_name(final_name, base, options.K_LOW, options.K_HIGH, options.NumRun,
                        layout.numthreads)) {
      continue;
    }
    struct stat info {};
    if (::lstat(entry->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (still_running(process)) continue;
    ::unlink(entry->path().c_str());
  }
}

}  // namespace grelvantor
