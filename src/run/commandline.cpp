#include "run/commandline.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "common/listdirected.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "run/text.h"

namespace grelvantor {

namespace {

constexpr int kMaxArguments = 999;
constexpr std::size_t kArgumentLength = 599;  // longer arguments are refused, not cut
constexpr std::size_t kNameLength = 500;      // field of the genotype and output names
constexpr int32_t kSeedLimit = 2147483646;    // a larger |seed| overflows the generator
// Threads per process: far above any machine's cores, and far below the counts at which the
// OpenMP runtime fails to create a team (it crashes instead of reporting an error).
constexpr int32_t kMaxThreads = 1024;

enum class Kind { text, integer };

struct OptionRule {
  const char* code;
  Kind kind;
  int32_t low;   // accepted integer range
  int32_t high;
};

constexpr int32_t kAny = INT32_MAX;

// Searched in this order; the position is the option's number.
constexpr std::array<OptionRule, 18> kOptions{{
    {"INP", Kind::text, 0, 0},
    {"OUT", Kind::text, 0, 0},
    {"RAN", Kind::integer, -kSeedLimit, kSeedLimit},
    {"LOC", Kind::integer, 1, kAny},
    {"IND", Kind::integer, 1, kAny},
    {"K_1", Kind::integer, 1, kAny},
    {"K_2", Kind::integer, 1, kAny},
    {"GEN", Kind::text, 0, 0},
    {"RUN", Kind::integer, 1, kAny},
    {"SCA", Kind::integer, 0, 4},
    {"MPI", Kind::integer, 0, 2},
    {"SKI", Kind::integer, 0, 2},
    {"OMP", Kind::integer, 1, kMaxThreads},
    {"KIN", Kind::integer, 0, 1},
    {"RAL", Kind::integer, 0, 2},
    {"FRE", Kind::integer, 0, 2},
    {"COP", Kind::integer, 0, 2},
    {"LON", Kind::integer, 0, 1},
}};

std::string_view trim_right(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}
std::string_view trim(std::string_view text) {
  text = trim_right(text);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

bool is_help_word(std::string_view word) {
  constexpr std::string_view help = "-help";
  if (word.size() != help.size()) return false;
  for (std::size_t i = 0; i < help.size(); ++i) {
    const char c = word[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != help[i]) return false;
  }
  return true;
}

// An integer read from the first 12 characters of the value, blanks ignored: an optional sign
// and digits; only blanks read as 0.
bool read_option_integer(std::string_view value, int32_t& result) {
  std::string digits;
  for (const char c : value.substr(0, 12)) {
    if (c != ' ') digits += c;
  }
  if (digits.empty()) {
    result = 0;
    return true;
  }
  return parse_list_integer(digits, result);
}

// The field that an integer option sets; nullptr for MPI and OMP when they are not stored.
int32_t* integer_field(std::string_view code, bool store_parallel_options) {
  if (code == "RAN") return &options.idum;
  if (code == "LOC") return &options.NumLoci;
  if (code == "IND") return &options.numindiv;
  if (code == "K_1") return &options.K_LOW;
  if (code == "K_2") return &options.K_HIGH;
  if (code == "RUN") return &options.NumRun;
  if (code == "SCA") return &options.Scaling;
  if (code == "MPI") return store_parallel_options ? &options.mpirun : nullptr;
  if (code == "SKI") return &options.skip;
  if (code == "OMP") return store_parallel_options ? &layout.ompthd : nullptr;
  if (code == "KIN") return &options.KinShipQ;
  if (code == "RAL") return &options.Mthd_R;
  if (code == "FRE") return &options.FrePrior;
  if (code == "COP") return &options.outcoassign;
  return &options.longrun;  // LON
}

std::string* text_field(std::string_view code) {
  if (code == "INP") return &options.paraname;
  if (code == "OUT") return &options.outfile;
  return &options.dataname;  // GEN
}

// Start values: every field the parameter file can also set at its "not given" sentinel.
void reset_options() {
  options = RunOptions{};
  options.keyinfor.clear();
  options.keystop = 0;
  options.keyerror = 0;
  options.paraname.clear();
  options.dataname.clear();
  options.outfile.clear();
  options.numindiv = options.NumLoci = options.K_LOW = options.K_HIGH = options.NumRun = 0;
  options.idum = 0;
  options.Model = 0;
  options.Scaling = -1;
  options.mpirun = 0;
  options.skip = 2;
  options.KinShipQ = -1;
  options.Mthd_R = -1;
  options.FrePrior = -1;
  options.outcoassign = 1;
  options.longrun = -1;
  layout.thd0q = true;
  layout.ompthd = 1;
}

// The messages and the command-line echo show each argument with its control characters made
// visible: an argument holding a line end would otherwise add a line of its own to the screen and
// to the result file, where it could pass for a run parameter.
void append_repeated(std::string_view argument) {
  options.keyinfor += "\nRepeated parameter values from keyboard!";
  options.keyinfor += "\n  Original input: \"" + visible_text(argument) + "\".";
  options.keyinfor += "\n  The command is ignored!";
}

void append_invalid(std::string_view code, std::string_view value, const char* reason) {
  options.keyinfor += "\nInvalid parameters from keyboard!";
  options.keyinfor += "\n  Original input: \"" + std::string(code) + ":" + visible_text(value) + "\"";
  if (reason != nullptr) options.keyinfor += "\n  " + std::string(reason);
  options.keyinfor += "\n  The command is ignored!";
}

void append_unrecognised(std::string_view argument) {
  options.keyinfor += "\nRun option \"" + visible_text(argument) + "\" unrecognized: ignored!";
}

void append_too_long(std::string_view argument) {
  options.keyinfor += "\nRun option \"" + visible_text(argument.substr(0, 40)) +
                      "...\" is longer than 599 characters: ignored!";
}

// An argument after the empty one that ended the command line, named as the other messages name
// it (an over-long one by its start).
void append_after_empty(std::string_view argument) {
  const std::string shown = argument.size() > kArgumentLength
                                ? visible_text(argument.substr(0, 40)) + "..."
                                : visible_text(trim_right(argument));
  options.keyinfor += "\nRun option \"" + shown + "\" after an empty argument: ignored!";
}

}  // namespace

const std::string& help_text() {
  static const std::string text =
      "Command Line Arguments:\n"
      "  IND:[Number of individuals]\n"
      "  LOC:[Number of loci]\n"
      "  K_1:[Minimum K]\n"
      "  K_2:[Maximum K]\n"
      "  RAN:[Random number seed]\n"
      "  INP:[Input parameter file name]\n"
      "  RUN:[Number of replicate runs per K value]\n"
      "  OUT:[Output file name]\n"
      "  GEN:[Genotype file name]\n"
      "  SCA:[Scaling (0/1/2/3)]\n"
      "  SKI:[Skip level (0/1/2)]\n"
      "  MPI:[MPI run (0/1)]\n"
      "  OMP:[Number of OpenMP threads]\n"
      "  KIN:[Estimate kinship (0/1)]\n"
      "  RAL:[Relatedness estimator (0/1/2)]\n"
      "  FRE:[Frequency prior (0/1/2)]\n"
      "  COP:[Output co-assign-prb (0/1)]\n"
      "  LON:[Standard or long clustering analysis (0/1)]\n"
      "\n"
      "Details of the software in user manual, README.md";
  return text;
}

void getcommands(int argc, const char* const* argv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
  getcommands(words, par_built_with_mpi());
}

void getcommands(const std::vector<std::string>& words, bool store_parallel_options) {
  reset_options();
  options.commandline = words.empty() ? std::string() : visible_text(trim_right(words[0]));

  std::array<int, kOptions.size()> occurrences{};
  int errors = 0;
  const int last = std::min<int>(kMaxArguments, static_cast<int>(words.size()) - 1);
  for (int i = 1; i <= last; ++i) {
    const std::string_view raw = words[static_cast<std::size_t>(i)];
    if (trim(raw).empty()) {
      // An empty argument ends the command line. The arguments after it are not read, but named
      // (a quoted empty variable in a script would otherwise drop them without a word); empty
      // ones among them have nothing to name. As everywhere, arguments past 999 are not seen.
      for (int j = i + 1; j <= last; ++j) {
        const std::string_view ignored = words[static_cast<std::size_t>(j)];
        if (trim(ignored).empty()) continue;
        ++errors;
        append_after_empty(ignored);
      }
      break;
    }

    options.commandline += ' ';
    options.commandline += visible_text(trim(raw));
    if (raw.size() > kArgumentLength) {
      ++errors;
      append_too_long(raw);
      continue;
    }
    const std::string_view argument = trim_right(raw);

    std::size_t number = kOptions.size();
    if (argument.size() >= 4 && argument[3] == ':') {
      for (std::size_t k = 0; k < kOptions.size(); ++k) {
        if (argument.substr(0, 3) == kOptions[k].code) {
          number = k;
          break;
        }
      }
    }
    if (number == kOptions.size()) {
      if (is_help_word(argument)) {
        // The messages collected so far end without a line feed (each begins with one); the
        // help text, also the second time, starts a line of its own.
        if (!options.keyinfor.empty()) options.keyinfor += '\n';
        options.keyinfor += help_text();
        options.keystop = 1;
      } else {
        ++errors;
        append_unrecognised(argument);
      }
      continue;
    }

    const OptionRule& rule = kOptions[number];
    if (++occurrences[number] > 1) {
      ++errors;
      append_repeated(argument);
      continue;
    }
    const std::string_view value = trim(argument.substr(4));
    if (rule.kind == Kind::text) {
      const std::string_view code = rule.code;
      if (code != "INP" && value.size() > kNameLength) {
        ++errors;
        append_invalid(rule.code, value, "The name is longer than 500 characters!");
        continue;
      }
      *text_field(code) = std::string(value);
      continue;
    }
    int32_t parsed = 0;
    if (!read_option_integer(value, parsed) || parsed < rule.low || parsed > rule.high) {
      ++errors;
      append_invalid(rule.code, value, nullptr);
      continue;
    }
    if (int32_t* field = integer_field(rule.code, store_parallel_options)) *field = parsed;
  }
  options.keyerror = errors > 0 ? 1 : 0;
}

}  // namespace grelvantor
