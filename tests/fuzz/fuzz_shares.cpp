#include "fuzz/fuzz_shares.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/startup_fixture.h"
#include "fuzz/fuzz_findings.h"
#include "support/process.h"
#include "support/sim_sample.h"

namespace grelvantor::testing {

namespace {

namespace fs = std::filesystem;

int below(std::mt19937_64& rng, int n) {
  return static_cast<int>(rng() % static_cast<uint64_t>(n));
}

// Loci first..last set, for every individual, to one code: 1 or 2 the homozygote of allele 1 or
// 2, 0 missing.
struct Block {
  int32_t first = 1;
  int32_t last = 0;
  int code = 0;
};

struct ShareCase {
  SimSpec spec;
  int form = 0;  // genotype file layout 0..5
  std::vector<Block> blocks;
  std::map<int, std::string> records;  // the parameter file's values by record number
  bool popdata = false;
  std::string data;  // genotype file name
  std::string description;
};

// A block over whole shares of 2 or 3 processes, split as the programs split the loci (q = L / P
// loci a share, one more for each of the first L mod P shares), or, one time in three or when the
// shares drawn hold no locus, over any loci.
Block draw_block(int32_t loci, std::mt19937_64& rng) {
  Block b;
  b.code = below(rng, 3);
  if (below(rng, 3) > 0) {
    const int32_t processes = 2 + below(rng, 2);
    const int32_t q = loci / processes, r = loci % processes;
    const auto first_of = [&](int32_t p) { return 1 + p * q + std::min(p, r); };
    const int32_t p1 = below(rng, processes);
    const int32_t p2 = below(rng, 3) == 0 ? p1 + below(rng, processes - p1) : p1;
    b.first = first_of(p1);
    b.last = first_of(p2 + 1) - 1;
  }
  if (b.last < b.first) {
    b.first = 1 + below(rng, loci);
    b.last = b.first + below(rng, loci - b.first + 1);
  }
  return b;
}

ShareCase draw_case(std::mt19937_64& rng) {
  ShareCase c;
  c.spec.numindiv = 8 + below(rng, 53);
  // One time in four fewer loci than (or as many as) the processes of some layout.
  c.spec.numloci = below(rng, 4) == 0 ? 1 + below(rng, 3) : 4 + below(rng, 77);
  c.spec.numpops = 2;
  c.spec.fst = 0.05 * (1 + below(rng, 6));
  c.spec.missing = std::vector<double>{0.0, 0.02, 0.1, 0.3}[static_cast<size_t>(below(rng, 4))];
  c.spec.monomorphic = std::vector<double>{0.0, 0.05, 0.3}[static_cast<size_t>(below(rng, 3))];
  c.spec.seed = rng();
  // Layout 0 twice: with AllSNP 0 (alleles by name, monomorphic loci kept) and with AllSNP 1.
  const int choice = below(rng, 7);
  c.form = choice == 0 ? 0 : choice - 1;
  const bool allsnp = choice != 0;
  for (int n = below(rng, 4); n > 0; --n) c.blocks.push_back(draw_block(c.spec.numloci, rng));

  const char* names[] = {"geno.txt", "geno.txt", "geno.txt", "geno.bin", "geno.ped", "geno.bed"};
  c.data = names[c.form];
  c.popdata = c.form <= 2 && below(rng, 3) == 0;
  // The migration model needs K_LOW = K_HIGH = the number of sampling populations: no K = 1 run.
  const bool migration = c.popdata && below(rng, 2) == 0;
  const int model =
      migration ? 4 : std::vector<int>{1, 2, 2, 3}[static_cast<size_t>(below(rng, 4))];
  const int k_low = migration ? 2 : 1;
  const int k_high = migration ? 2 : 1 + below(rng, 2);
  const bool kmeans = below(rng, 4) == 0;
  const int mthd_r = kmeans ? 1 + below(rng, 2) : below(rng, 3);
  const int q_update = std::vector<int>{0, 0, 0, 1, 2}[static_cast<size_t>(below(rng, 5))];
  const int freprior = below(rng, 3);
  const auto flag = [&] { return below(rng, 3) == 0 ? 1 : 0; };
  const int allele_fre = flag(), locus_fst = flag(), locus_admix = flag(), kinship = flag();
  c.records = {{1, std::to_string(c.spec.numindiv)},
               {2, std::to_string(c.spec.numloci)},
               {3, allsnp ? "1" : "0"},
               {4, "-9"},
               {5, std::to_string(1 + below(rng, 100000))},
               {6, c.data},
               {7, "out"},
               {8, "0"},
               {9, std::to_string(k_low)},
               {10, std::to_string(k_high)},
               {11, "1"},
               {12, std::to_string(q_update)},
               {13, std::to_string(allele_fre)},
               {14, c.popdata ? "1" : "0"},
               {15, "0"},
               {16, std::to_string(model)},
               {17, std::to_string(locus_fst)},
               {18, kmeans ? "1" : "0"},
               {19, "0"},
               {20, std::to_string(c.form)},
               {21, std::to_string(locus_admix)},
               {22, std::to_string(mthd_r)},
               {23, std::to_string(kinship)},
               {24, std::to_string(freprior)}};

  std::ostringstream d;
  d << c.spec.numindiv << " individuals, " << c.spec.numloci << " loci, layout " << c.form
    << " (AllSNP " << (allsnp ? 1 : 0) << "), missing " << c.spec.missing << ", monomorphic "
    << c.spec.monomorphic << ", blocks";
  static const char* kCodes[] = {"missing", "allele 1", "allele 2"};
  if (c.blocks.empty()) d << " none";
  for (size_t k = 0; k < c.blocks.size(); ++k) {
    const Block& b = c.blocks[k];
    d << (k == 0 ? " " : ", ") << b.first << "-" << b.last << " " << kCodes[b.code];
  }
  d << "; K " << k_low << ".." << k_high << ", Model " << model << ", Q update " << q_update
    << ", FrePrior " << freprior;
  if (c.popdata) d << ", PopDataQ";
  if (allele_fre) d << ", OutAlleleFre";
  if (locus_fst) d << ", LocusFst";
  if (kmeans) d << ", UseKMeans with Mthd_R " << mthd_r;
  if (locus_admix) d << ", LocusAdmixQ";
  if (kinship) d << ", KinShipQ";
  c.description = d.str();
  return c;
}

void write_case(const ShareCase& c, const fs::path& dir) {
  fs::create_directories(dir);
  SimSample s = simulate_snp_sample(c.spec);
  for (const Block& b : c.blocks) {
    for (int32_t i = 1; i <= s.numindiv; ++i) {
      for (int32_t l = b.first; l <= b.last; ++l) {
        s.codes[static_cast<size_t>((i - 1) * s.numloci + (l - 1))] = static_cast<uint8_t>(b.code);
      }
    }
  }
  TextFields fields;
  fields.popdata = c.popdata;
  const fs::path data = dir / c.data;
  if (c.form == 0) write_layout0(s, data, fields);
  if (c.form == 1) write_layout1(s, data, fields);
  if (c.form == 2) write_layout2(s, data, fields);
  if (c.form == 3) write_layout3(s, data);
  if (c.form == 4) write_ped(s, data);
  if (c.form == 5) write_bed(s, data);
  write_file(dir / "run.par", parameter_text(c.records));
}

// The K = 1 log likelihood line of the result file ("  LogL, NumIter = ..."), or what is
// missing.
std::string logl_line(const fs::path& dir) {
  const fs::path report = dir / "out_K_1_R_1";
  if (!fs::exists(report)) return "(no K = 1 result file)";
  for (const std::string& line : lines_of(read_file(report))) {
    if (line.rfind("  LogL, NumIter", 0) == 0) return line;
  }
  return "(no LogL line in the K = 1 result file)";
}

// The first line of the stop message on the serial program's screen: the block of lines before
// the closing "Program stopped in subroutine ..." (the last block, for a stop without a routine).
std::string stop_message(const std::string& out) {
  const std::vector<std::string> lines = lines_of(out);
  size_t end = lines.size();
  while (end > 0 && lines[end - 1].empty()) --end;
  if (end > 0 && lines[end - 1].rfind("Program stopped in subroutine", 0) == 0) {
    --end;
    while (end > 0 && lines[end - 1].empty()) --end;
  }
  size_t begin = end;
  while (begin > 0 && !lines[begin - 1].empty()) --begin;
  return begin < end ? lines[begin] : "";
}

// True when an MPI job says the message: process 0 on the screen, any other process on standard
// error after "[rank N] ". Which of them gets it out first is a race of the processes' stops (an
// abort of another process may end process 0 before it prints), so any of them counts.
bool says_stop_message(const ProcessResult& r, const std::string& message) {
  for (const std::string& line : lines_of(r.out)) {
    if (line == message) return true;
  }
  for (const std::string& line : lines_of(r.err)) {
    const size_t after = line.find("] ");
    if (line.rfind("[rank ", 0) == 0 && after != std::string::npos &&
        line.compare(after + 2, message.size(), message) == 0) {
      return true;
    }
  }
  return false;
}

// A process ended by a signal or by an MPI error, as the MPI libraries and launchers tell it
// (the job then ends with a status of the launcher's own, or not at all: a process of MPICH's
// UCX layer that catches a signal can leave the job waiting).
bool mpi_crash_report(const std::string& text) {
  return text.find("exited on signal") != std::string::npos ||                 // Open MPI
         text.find("An error occurred in MPI_") != std::string::npos ||        // Open MPI
         text.find("TERMINATED WITH THE EXIT STRING") != std::string::npos ||  // MPICH
         text.find("Fatal error in ") != std::string::npos ||                  // MPICH
         text.find("Caught signal") != std::string::npos;                      // UCX
}

struct Run {
  std::string name;  // the folder: serial, mpich-2, openmpi-2, openmpi-3
  std::vector<std::string> args;
  ProcessResult result;
  bool hung = false;
};

// Runs a program on a fresh copy of the case; once more with three times the limit when it did
// not end in time.
Run run_in_copy(const std::string& name, const std::vector<std::string>& args,
                const fs::path& run_dir, int timeout_seconds) {
  Run run{name, args, {}, false};
  const fs::path dir = run_dir / name;
  for (const int limit : {timeout_seconds, 3 * timeout_seconds}) {
    fs::remove_all(dir);
    fs::copy(run_dir / "case", dir, fs::copy_options::recursive);
    run.result = run_process(args, dir, limit);
    run.hung = run.result.err.find("[timed out]") != std::string::npos;
    if (!run.hung) break;
  }
  return run;
}

}  // namespace

std::vector<ShareLayout> share_layouts(const std::string& serial_program) {
  struct Library {
    const char* flavour;
    const char* program;
    std::vector<int> processes;
  };
  const Library libraries[] = {{"mpich", "grelvantor-mpi", {2}},
                               {"openmpi", "grelvantor-openmpi", {2, 3}}};
  const fs::path folder = fs::path(serial_program).parent_path();
  std::vector<ShareLayout> layouts;
  for (const Library& library : libraries) {
    const fs::path program = folder / library.program;
    const std::string mpiexec = mpiexec_words(library.flavour, 2).front();
    if (!fs::exists(program)) {
      std::printf("shares: no %s in %s, its runs are skipped\n", library.program, folder.c_str());
      continue;
    }
    if (!fs::exists(mpiexec)) {
      std::printf("shares: no %s, the runs of %s are skipped\n", mpiexec.c_str(), library.program);
      continue;
    }
    for (const int processes : library.processes) {
      if (mpi_too_slow_here(library.flavour, processes)) {
        std::printf("shares: %d MPICH processes need %d CPUs, %d are available: skipped\n",
                    processes, processes, available_cpus());
        continue;
      }
      layouts.push_back({library.flavour, program.string(), processes});
    }
  }
  std::fflush(stdout);
  return layouts;
}

ShareOutcome run_share_case(const std::string& serial_program,
                            const std::vector<ShareLayout>& layouts, const fs::path& run_dir,
                            std::mt19937_64& rng, int timeout_seconds) {
  const ShareCase c = draw_case(rng);
  fs::remove_all(run_dir);
  write_case(c, run_dir / "case");

  std::vector<Run> runs = {
      run_in_copy("serial", {serial_program, "INP:run.par"}, run_dir, timeout_seconds)};
  const Run serial = runs.front();
  ShareOutcome outcome;
  outcome.serial_status = serial.hung ? -1 : serial.result.status;
  std::vector<std::string> crashes, hangs, differences;
  // False, with the problem noted, for a run that crashed or did not end (a run stopped for
  // the time limit has the status of that kill).
  const auto judge_end = [&](const Run& run) {
    const ProcessResult& r = run.result;
    if (sanitizer_report(r.err) || mpi_crash_report(r.out + r.err) ||
        (!run.hung && r.status >= 128)) {
      crashes.push_back(run.name + ": crash, " +
                        (run.hung ? std::string("then no end within the time limit")
                                  : "exit status " + std::to_string(r.status)));
      return false;
    }
    if (run.hung) {
      hangs.push_back(run.name + ": no end within the time limit, twice");
      return false;
    }
    return true;
  };
  const int serial_status = serial.result.status;
  const bool serial_ended = judge_end(serial);
  if (serial_ended && serial_status != 0 && serial_status != 1) {
    differences.push_back("serial: exit status " + std::to_string(serial_status) +
                          ", neither 0 nor 1");
  }
  if (serial_ended && (serial_status == 0 || serial_status == 1)) {
    const std::string serial_logl = logl_line(run_dir / "serial");
    const std::string message = stop_message(serial.result.out);
    for (const ShareLayout& l : layouts) {
      const std::string name = l.flavour + "-" + std::to_string(l.processes);
      const auto job = [&](const char* skip_pauses) {
        std::vector<std::string> args = mpiexec_words(l.flavour, l.processes);
        args.insert(args.end(), {"env", std::string("GRELVANTOR_SKIP_PAUSES=") + skip_pauses,
                                 l.program, "MPI:1", "OMP:1", "INP:run.par"});
        return args;
      };
      runs.push_back(run_in_copy(name, job("1"), run_dir, timeout_seconds));
      // When every process meets the stop at once, the first abort may end the job before the
      // launcher has passed on the lines process 0 wrote (MPICH drops them): without the
      // program's two-second pause at a stop the message can be lost. Such a run is tried once
      // more with the pause, as a user's job stops.
      if (serial_status == 1 && !runs.back().hung && runs.back().result.status == 1 &&
          !says_stop_message(runs.back().result, message)) {
        runs.back() = run_in_copy(name, job("0"), run_dir, timeout_seconds);
      }
      const Run& run = runs.back();
      if (!judge_end(run)) continue;
      if (run.result.status != serial_status) {
        differences.push_back(run.name + ": exit status " + std::to_string(run.result.status) +
                              ", the serial program's " + std::to_string(serial_status));
      } else if (serial_status == 1 && !says_stop_message(run.result, message)) {
        differences.push_back(run.name + ": no stop message \"" + message + "\"");
      } else if (serial_status == 0 && logl_line(run_dir / run.name) != serial_logl) {
        differences.push_back(run.name + ": K = 1 \"" + logl_line(run_dir / run.name) +
                              "\", the serial program's \"" + serial_logl + "\"");
      }
    }
  }

  if (!crashes.empty()) {
    outcome.finding = "crash";
  } else if (!hangs.empty()) {
    outcome.finding = "hang";
  } else if (!differences.empty()) {
    outcome.finding = "differs";
  }
  if (outcome.finding.empty()) return outcome;
  std::string problems;
  for (const auto* list : {&crashes, &hangs, &differences}) {
    for (const std::string& p : *list) problems += (problems.empty() ? "" : "; ") + p;
  }
  outcome.summary = problems;
  outcome.notes = "share case: " + c.description + "\n" + problems + "\n";
  for (const Run& run : runs) {
    outcome.notes += "\n=== in " + run.name + "/\n" + run_record(run.args, run.result);
  }
  return outcome;
}

}  // namespace grelvantor::testing
