// Mutation fuzzing of every kind of input the program reads.
//
// For each input kind a small valid seed (a parameter file and a simulated genotype file, and for
// the checkpoint kinds the checkpoint of a finished run) is mutated at random: bytes flipped,
// inserted, deleted, duplicated, lines swapped, values replaced by awkward ones, files cut short.
// Each mutant is run by the program under test (normally the sanitizer build) and classified:
//   crash         ended by a signal, or a sanitizer report on standard error
//   hang          no end within the time limit, twice (the second time with three times the limit),
//                 and no replicate run finished in the second try that the first had not finished
//   accepted bad  a mutation that certainly makes the input invalid (a binary file cut short, a
//                 count replaced by letters) and yet the program ended with status 0
// A job that is still finishing new replicate runs when the second try is stopped is valid work
// that only takes long (RUN:2147483647 asks for two billion runs): it is counted as a long job, not
// kept. A program stuck anywhere, even after some runs, finishes no new run in the second try: the
// runs it had finished are skipped or redone, and it sticks at the same place again.
// The kind "shares" mutates nothing: each of its cases is a random small valid sample whose
// loci leave some shares of 2 or 3 MPI processes without variation or without loci, run on the
// serial program and on the MPI programs beside it (fuzz_shares.h); an MPI run that crashes,
// hangs, or ends otherwise than the serial run (exit status, stop message, K = 1 log likelihood)
// is a finding ("differs"). Its cases start four programs each, so it is not among the default
// kinds: --kinds names it (then it takes its turn with the kinds listed), and --share-runs N adds
// N share cases after the mutants.
// Every finding is kept in <work>/findings/ with its inputs and output. The exit status is 0 when
// nothing was found.
//
// The program is run with allocator_may_return_null=1 added to ASAN_OPTIONS: an allocation beyond
// the machine then fails as in the release build, and the program's own out-of-memory stop is
// what is checked, not the sanitizer's abort.
//
//   fuzz_inputs <program> <work folder> [--runs N] [--seconds S] [--seed X] [--timeout T]
//               [--kinds k1,k2,...] [--share-runs N]
//   --runs N        runs of the kinds listed, in turn (a share case counts as one); default 300
//   --seconds S     the kinds listed for S seconds instead of a count of runs
//   --kinds         the kinds to run in turn; default every kind but "shares"
//   --share-runs N  N share cases after the runs of the kinds listed; default 0
//   --timeout T     seconds a run may take before a second try with 3 T; default 60
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/startup_fixture.h"
#include "fuzz/fuzz_findings.h"
#include "fuzz/fuzz_shares.h"
#include "support/process.h"
#include "support/relatedness_file.h"
#include "support/sim_sample.h"

namespace fs = std::filesystem;
using namespace grelvantor::testing;

namespace {

constexpr int kIndividuals = 12;
constexpr int kLoci = 40;

const std::vector<std::string> kMutationKinds = {
    "parameters", "commandline", "layout0",  "layout1",         "layout2",
    "layout3",    "ped",         "bed",      "checkpoint-text", "checkpoint-partition",
    "relatedness", "bed-sidecars"};
const std::string kShares = "shares";

struct Options {
  std::string program;
  fs::path work;
  int64_t runs = 300;
  double seconds = 0.0;
  uint64_t seed = 1;
  int timeout = 60;
  std::vector<std::string> kinds = kMutationKinds;
  int64_t share_runs = 0;
};

// The seed files of one kind: file name -> bytes, the file that is mutated, the arguments.
struct Seed {
  std::map<std::string, std::string> files;
  std::string target;
  std::vector<std::string> args;
};

std::string file_bytes(const fs::path& path) { return read_file(path); }

// Records of the parameter file (1-based) for a data layout and an output name "out".
std::string parameters(int form, const std::string& data, std::map<int, std::string> more = {}) {
  std::map<int, std::string> lines = {
      {1, std::to_string(kIndividuals)}, {2, std::to_string(kLoci)},
      {3, form == 0 ? "0" : "1"},       {6, data},
      {20, std::to_string(form)},        {22, "0"},
      {24, "1"}};
  for (const auto& [record, text] : more) lines[record] = text;
  return parameter_text(lines);
}

Seed make_seed(const std::string& kind, const fs::path& scratch, const std::string& program) {
  SimSpec spec;
  spec.numindiv = kIndividuals;
  spec.numloci = kLoci;
  spec.seed = 11;
  const SimSample s = simulate_snp_sample(spec);
  fs::create_directories(scratch);
  Seed seed;
  seed.args = {"INP:run.par"};
  auto keep = [&](const std::string& name) { seed.files[name] = file_bytes(scratch / name); };
  auto text_layout = [&](int form, const std::string& name) {
    if (form == 0) write_layout0(s, scratch / name);
    if (form == 1) write_layout1(s, scratch / name);
    if (form == 2) write_layout2(s, scratch / name);
    seed.files["run.par"] = parameters(form, name);
    keep(name);
    seed.target = name;
  };
  if (kind == "parameters" || kind == "commandline" || kind == "layout0") {
    text_layout(0, "geno.txt");
    if (kind == "parameters") seed.target = "run.par";
    if (kind == "commandline") seed.target = "";
  } else if (kind == "layout1") {
    text_layout(1, "geno.txt");
  } else if (kind == "layout2") {
    text_layout(2, "geno.txt");
  } else if (kind == "layout3") {
    write_layout3(s, scratch / "geno.bin");
    seed.files["run.par"] = parameters(3, "geno.bin");
    keep("geno.bin");
    seed.target = "geno.bin";
  } else if (kind == "ped") {
    write_ped(s, scratch / "geno.ped");
    seed.files["run.par"] = parameters(4, "geno.ped");
    keep("geno.ped");
    seed.target = "geno.ped";
  } else if (kind == "bed" || kind == "bed-sidecars") {
    write_bed(s, scratch / "geno.bed", kind == "bed-sidecars");
    seed.files["run.par"] = parameters(5, "geno.bed");
    keep("geno.bed");
    seed.target = "geno.bed";
    if (kind == "bed-sidecars") {
      keep("geno.fam");
      keep("geno.bim");
      seed.target = "geno.bim";
    }
  } else if (kind == "relatedness") {
    write_layout0(s, scratch / "geno.txt");
    seed.files["run.par"] = parameters(0, "geno.txt", {{12, "1"}});
    keep("geno.txt");
    write_relatedness_values(scratch / "out.Relatedness1",
                             upper_triangle(kIndividuals, [](int32_t i, int32_t j) {
                               return static_cast<int16_t>(i == j ? 32767 : ((i + j) % 2 ? 8000 : -900));
                             }));
    keep("out.Relatedness1");
    seed.target = "out.Relatedness1";
  } else {  // the checkpoint kinds: a finished run at K = 2 leaves its checkpoint pair
    write_layout0(s, scratch / "geno.txt");
    seed.files["run.par"] = parameters(0, "geno.txt", {{9, "2"}});
    write_file(scratch / "run.par", seed.files["run.par"]);
    keep("geno.txt");
    setenv("GRELVANTOR_SKIP_PAUSES", "1", 1);
    const ProcessResult r = run_process({program, "INP:run.par"}, scratch, 600);
    if (r.status != 0) {
      std::fprintf(stderr, "the seed run of %s failed:\n%s%s\n", kind.c_str(), r.out.c_str(),
                   r.err.c_str());
      std::exit(2);
    }
    keep("out_K_2_R_1.MidResult");
    keep("out_K_2_R_1.MidResult1");
    // Without the report the run is not skipped but resumed from its checkpoint.
    seed.target = kind == "checkpoint-text" ? "out_K_2_R_1.MidResult" : "out_K_2_R_1.MidResult1";
  }
  return seed;
}

// Awkward values for a field of a text file or an option.
const std::vector<std::string> kAwkward = {
    "0",  "-1", "1", "2", "3", "99999999999", "2147483647", "2147483648", "-2147483649",
    "1e999", "nan", "inf", "", "abc", "'", "\"", ",", "0.5", "-0", "1.", "//", "../x",
    std::string(600, 'x'), "\t", "\r", "*", "1*2"};

struct Mutant {
  std::string bytes;
  bool certainly_bad = false;
  std::string how;
};

Mutant mutate(const std::string& original, bool binary, bool count_field_first, std::mt19937_64& rng) {
  Mutant m{original, false, ""};
  std::string& b = m.bytes;
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  const int choice = static_cast<int>(rng() % 9);
  switch (choice) {
    case 0:  // flip bits of a few bytes
      for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n && !b.empty(); ++k) {
        b[pick(b.size())] ^= static_cast<char>(1u << (rng() % 8));
      }
      m.how = "bit flips";
      break;
    case 1:  // a random byte inserted
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), static_cast<char>(rng() % 256));
      m.how = "byte inserted";
      break;
    case 2: {  // a range deleted
      const size_t at = pick(b.size());
      b.erase(at, 1 + pick(std::min<size_t>(64, b.size() - at)));
      m.how = "range deleted";
      break;
    }
    case 3: {  // a range duplicated
      const size_t at = pick(b.size());
      const size_t n = 1 + pick(std::min<size_t>(64, b.size() - at));
      b.insert(at, b.substr(at, n));
      m.how = "range duplicated";
      break;
    }
    case 4:  // cut short: a binary file then certainly misses data
      b.resize(pick(b.size()));
      m.certainly_bad = binary;
      m.how = "cut short";
      break;
    case 5: {  // two lines swapped
      std::vector<std::string> lines;
      size_t start = 0;
      while (start <= b.size()) {
        const size_t end = b.find('\n', start);
        lines.push_back(b.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
      if (lines.size() > 1) std::swap(lines[pick(lines.size())], lines[pick(lines.size())]);
      b.clear();
      for (size_t k = 0; k < lines.size(); ++k) b += lines[k] + (k + 1 < lines.size() ? "\n" : "");
      m.how = "lines swapped";
      break;
    }
    case 6: {  // a blank-separated field replaced by an awkward value
      const std::string value = kAwkward[pick(kAwkward.size())];
      size_t at = pick(b.size());
      while (at > 0 && b[at - 1] != ' ' && b[at - 1] != '\n') --at;
      size_t end = at;
      while (end < b.size() && b[end] != ' ' && b[end] != '\n') ++end;
      b.replace(at, end - at, value);
      m.how = "field replaced by '" + value.substr(0, 20) + "'";
      break;
    }
    case 7:  // the count of individuals, the first value, made unreadable
      if (count_field_first) {
        const size_t end = b.find_first_of(" \n");
        b.replace(0, end == std::string::npos ? b.size() : end, "abc");
        m.certainly_bad = true;
        m.how = "first value unreadable";
      } else {
        b += static_cast<char>(rng() % 256);
        m.how = "byte appended";
      }
      break;
    default:  // random bytes over a range
      for (size_t at = pick(b.size()), n = 1 + pick(16); n > 0 && at < b.size(); --n, ++at) {
        b[at] = static_cast<char>(rng() % 256);
      }
      m.how = "random bytes";
      break;
  }
  return m;
}

// Options of the command line with mutated values.
std::vector<std::string> mutate_arguments(std::mt19937_64& rng) {
  static const std::vector<std::string> codes = {"INP", "OUT", "RAN", "LOC", "IND", "K_1",
                                                 "K_2", "GEN", "RUN", "SCA", "MPI", "SKI",
                                                 "OMP", "KIN", "RAL", "FRE", "COP", "LON", "XYZ"};
  std::vector<std::string> args = {"INP:run.par"};
  const int n = static_cast<int>(rng() % 4);
  for (int k = 0; k < n; ++k) {
    std::string code = codes[rng() % codes.size()];
    std::string value = kAwkward[rng() % kAwkward.size()];
    if (code == "INP" && rng() % 2) value = "run.par";
    if (code == "GEN" && rng() % 2) value = "geno.txt";
    if (code == "OMP" || code == "LOC" || code == "IND") value = value.substr(0, 12);
    args.push_back(rng() % 10 == 0 ? code + value : code + ":" + value);
  }
  if (rng() % 20 == 0) args.push_back("-HeLp");
  return args;
}

struct Tally {
  int64_t runs = 0, completed = 0, refused = 0, crashes = 0, hangs = 0, accepted_bad = 0,
          long_jobs = 0, differs = 0;
};

// The reports of the replicate runs a job has finished: files <output name>_K_<K>_R_<run>.
std::set<std::string> finished_runs(const fs::path& dir) {
  static const std::regex report(".*_K_[0-9]+_R_[0-9]+");
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && std::regex_match(name, report)) names.insert(name);
  }
  return names;
}

// Adds allocator_may_return_null=1 to the address sanitizer's options of the programs run.
void let_allocations_fail() {
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string asan = given == nullptr ? "" : given;
  if (asan.find("allocator_may_return_null") != std::string::npos) return;
  asan += (asan.empty() ? "" : ":") + std::string("allocator_may_return_null=1");
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
}

Options parse(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s <program> <work folder> [--runs N] [--seconds S] [--seed X] "
                 "[--timeout T] [--kinds k1,k2,...] [--share-runs N]\n",
                 argv[0]);
    std::exit(2);
  }
  Options o;
  o.program = fs::absolute(argv[1]).string();
  o.work = fs::absolute(argv[2]);
  for (int k = 3; k + 1 < argc; k += 2) {
    const std::string flag = argv[k], value = argv[k + 1];
    if (flag == "--runs") o.runs = std::stoll(value);
    else if (flag == "--seconds") o.seconds = std::stod(value);
    else if (flag == "--seed") o.seed = std::stoull(value);
    else if (flag == "--timeout") o.timeout = std::stoi(value);
    else if (flag == "--share-runs") o.share_runs = std::stoll(value);
    else if (flag == "--kinds") {
      o.kinds.clear();
      size_t start = 0;
      while (start <= value.size()) {
        const size_t end = value.find(',', start);
        o.kinds.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      std::exit(2);
    }
  }
  // With a time budget the runs are not counted.
  if (o.seconds > 0.0) o.runs = INT64_MAX;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  setenv("GRELVANTOR_SKIP_PAUSES", "1", 1);
  setenv("OMP_WAIT_POLICY", "passive", 1);
  let_allocations_fail();
  fs::create_directories(o.work);
  std::map<std::string, Seed> seeds;
  bool shares = o.share_runs > 0;
  for (const std::string& kind : o.kinds) {
    if (kind == kShares) {
      shares = true;
      continue;
    }
    if (std::find(kMutationKinds.begin(), kMutationKinds.end(), kind) == kMutationKinds.end()) {
      std::fprintf(stderr, "unknown input kind %s\n", kind.c_str());
      return 2;
    }
    seeds[kind] = make_seed(kind, o.work / ("seed-" + kind), o.program);
  }
  const std::vector<ShareLayout> layouts =
      shares ? share_layouts(o.program) : std::vector<ShareLayout>{};
  std::mt19937_64 rng(o.seed);
  std::map<std::string, Tally> tallies;
  const auto start = std::chrono::steady_clock::now();
  const fs::path run_dir = o.work / "run";
  const auto share_case = [&](int64_t n) {
    const ShareOutcome c = run_share_case(o.program, layouts, run_dir, rng, o.timeout);
    Tally& t = tallies[kShares];
    ++t.runs;
    if (c.serial_status == 0) ++t.completed;
    if (c.serial_status == 1) ++t.refused;
    if (c.finding == "crash") ++t.crashes;
    if (c.finding == "hang") ++t.hangs;
    if (c.finding == "differs") ++t.differs;
    if (!c.finding.empty()) {
      keep_finding(run_dir, o.work / "findings", kShares + "-" + std::to_string(n), c.notes);
      std::printf("FINDING %s: %s (%s)\n", kShares.c_str(), c.finding.c_str(), c.summary.c_str());
      std::fflush(stdout);
    }
  };
  int64_t n = 0;
  for (; n < o.runs; ++n) {
    if (o.seconds > 0.0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > o.seconds) {
      break;
    }
    const std::string& kind = o.kinds[static_cast<size_t>(n) % o.kinds.size()];
    if (kind == kShares) {
      share_case(n);
      continue;
    }
    const Seed& seed = seeds[kind];
    fs::remove_all(run_dir);
    fs::create_directories(run_dir);
    for (const auto& [name, bytes] : seed.files) write_file(run_dir / name, bytes);
    std::vector<std::string> args = {o.program};
    Mutant m;
    if (kind == "commandline") {
      const std::vector<std::string> more = mutate_arguments(rng);
      args.insert(args.end(), more.begin(), more.end());
      m.how = "arguments";
    } else {
      args.insert(args.end(), seed.args.begin(), seed.args.end());
      const bool binary = kind == "layout3" || kind == "bed" || kind == "checkpoint-partition" ||
                          kind == "relatedness";
      m = mutate(seed.files.at(seed.target), binary, kind == "parameters", rng);
      // A checkpoint cut short is no checkpoint: the run starts afresh, which is right.
      if (kind == "checkpoint-partition" || kind == "relatedness") m.certainly_bad = false;
      write_file(run_dir / seed.target, m.bytes);
    }
    ProcessResult r = run_process(args, run_dir, o.timeout);
    Tally& t = tallies[kind];
    ++t.runs;
    if (r.status == 0) ++t.completed;
    if (r.status == 1) ++t.refused;
    std::string finding;
    bool long_job = false;  // stopped by the fuzzer: its status is that of the kill
    if (r.err.find("[timed out]") != std::string::npos) {
      const std::set<std::string> finished_first = finished_runs(run_dir);
      for (const auto& [name, bytes] : seed.files) {
        if (name != seed.target) write_file(run_dir / name, bytes);
      }
      r = run_process(args, run_dir, 3 * o.timeout);
      if (r.err.find("[timed out]") != std::string::npos) {
        const std::set<std::string> finished = finished_runs(run_dir);
        const bool advancing =
            std::any_of(finished.begin(), finished.end(),
                        [&](const std::string& name) { return finished_first.count(name) == 0; });
        if (advancing) {
          ++t.long_jobs;
          long_job = true;
          std::string command;
          for (size_t k = 1; k < args.size(); ++k) command += " " + args[k];
          std::printf("long job %s (%s):%s\n", kind.c_str(), m.how.c_str(), command.c_str());
          std::fflush(stdout);
        } else {
          ++t.hangs;
          finding = "hang";
        }
      }
    }
    if (finding.empty() && ((r.status >= 128 && !long_job) || sanitizer_report(r.err))) {
      ++t.crashes;
      finding = "crash";
    } else if (finding.empty() && m.certainly_bad && r.status == 0) {
      ++t.accepted_bad;
      finding = "accepted bad input";
    }
    if (!finding.empty()) {
      keep_finding(run_dir, o.work / "findings", kind + "-" + std::to_string(n),
                   finding + " (" + kind + ": " + m.how + ")\n" + run_record(args, r));
      std::printf("FINDING %s: %s (%s)\n", kind.c_str(), finding.c_str(), m.how.c_str());
      std::fflush(stdout);
    }
  }
  for (int64_t k = 0; k < o.share_runs; ++k) share_case(n + k);
  Tally total;
  // completed: status 0; refused: a fatal stop with its message (status 1); long jobs: valid work
  // still under way when stopped (not findings); differs: an MPI run of a share case that ended
  // otherwise than the serial one. A share case counts as completed or refused by its serial run.
  const auto row = [](const std::string& name, const Tally& t) {
    std::printf("%-22s %8lld %10lld %8lld %8lld %8lld %13lld %9lld %8lld\n", name.c_str(),
                static_cast<long long>(t.runs), static_cast<long long>(t.completed),
                static_cast<long long>(t.refused), static_cast<long long>(t.crashes),
                static_cast<long long>(t.hangs), static_cast<long long>(t.accepted_bad),
                static_cast<long long>(t.long_jobs), static_cast<long long>(t.differs));
  };
  std::printf("%-22s %8s %10s %8s %8s %8s %13s %9s %8s\n", "input kind", "runs", "completed",
              "refused", "crashes", "hangs", "accepted bad", "long jobs", "differs");
  for (const auto& [kind, t] : tallies) {
    row(kind, t);
    total.runs += t.runs;
    total.completed += t.completed;
    total.refused += t.refused;
    total.crashes += t.crashes;
    total.hangs += t.hangs;
    total.accepted_bad += t.accepted_bad;
    total.long_jobs += t.long_jobs;
    total.differs += t.differs;
  }
  row("all", total);
  return total.crashes + total.hangs + total.accepted_bad + total.differs == 0 ? 0 : 1;
}
