// outputsum: the summary across K and replicate runs, <OutFile>.K, read back from the reports
// of every (K, run) of the batch, with the two estimates of the best K (DLK2 and FST/FIS).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/output_file.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "report/free_format.h"
#include "report/report.h"
#include "run/fatal.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {

namespace {

// A report is scanned for its anchors in the first 29 characters of each line, and the lines it
// is read from hold a few short values; longer lines (the command line, long labels) are cut
// there, so a damaged file without line ends cannot fill the memory.
constexpr size_t kAnchorColumns = 29;
constexpr size_t kMaxReportLine = 4096;

// What the summary takes from the report of one run.
struct RunFigures {
  double logl = 0.0;        // LogL(C)
  int64_t iter_c = 0;       // Iter(C)
  int32_t time_c = 0;       // Time(C), seconds
  double tol = 0.0;         // Tol(A)
  int64_t iter_a = 0;       // Iter(A)
  int32_t time_a = 0;       // Time(A), seconds
  int32_t populated = 0;    // m: clusters with at least 2 members
  double fst_sum = 0.0;     // sums of |Fst| and |Fis| over those clusters
  double fis_sum = 0.0;
  double weighted = 0.0;    // v(r) = LogL(C) x W
};

// What the summary derives for one K from the runs whose reports could be read.
struct KFigures {
  int32_t K = 0;
  int32_t reports = 0;            // runs read; a K without any shows "-"
  int32_t best = 0, worst = 0;    // run numbers (1-based)
  double logl_mean = 0.0;         // of the unweighted log likelihoods
  double spread = 1.0;            // S(K)
  double fst_mean = 0.0, fis_mean = 0.0;  // F1(K), F2(K)
  std::optional<double> dlk1, dlk2, fst_fis;
};

std::string report_name(int32_t K, int32_t run) {
  return options.outfile + "_K_" + itod(K) + "_R_" + itod(run);
}

// A file name in a column of .K: its control characters (from the output name) written visibly,
// so that every row stays on its line.
std::string quoted(const std::string& text) {
  std::string field(1, '"');
  field += visible_text(text);
  field += '"';
  return field;
}

bool words_are(const std::vector<std::string>& values,
               std::initializer_list<std::string_view> words) {
  size_t at = 0;
  for (std::string_view word : words) {
    if (values[at++] != word) return false;
  }
  return true;
}

// One report, read as the clustering and admixture lines of its run summary and the K rows of
// its F-statistics table. Each step either succeeds or leaves in problem_ what is wrong and
// where; nothing is read past the end of the file.
class ReportReader {
 public:
  ReportReader(std::FILE* file, int32_t K) : lines_(file, kMaxReportLine), reader_(lines_), K_(K) {}

  bool read(RunFigures& run) {
    if (!reader_.find_line("LogL, NumIter", kAnchorColumns)) {
      return missing("has no line \"LogL, NumIter\"");
    }
    if (!read_result("LogL", run.logl, run.iter_c, "the clustering log likelihood") ||
        !read_time(run.time_c, "the clustering time")) {
      return false;
    }
    if (!take(1, "\"Admixture analysis:\"")) return false;
    if (v_[0] != "Admixture") return bad("\"Admixture analysis:\"");
    if (!read_result("Tol", run.tol, run.iter_a, "the admixture tolerance")) return false;
    if (!read_time(run.time_a, "the admixture time")) return false;

    if (!reader_.find_line("#Members", kAnchorColumns)) {
      return missing("has no F-statistics table (line \"#Members\")");
    }
    if (!take(1, "the F-statistics table")) return false;  // the header line itself
    for (int32_t k = 1; k <= K_; ++k) {
      const std::string row = "row " + itod(k) + " of the F-statistics table";
      if (!take(4, row)) return false;
      int32_t cluster = 0, members = 0;
      if (!parse_integer(v_[0], cluster) || cluster != k || !parse_integer(v_[1], members)) {
        return bad(row);
      }
      if (members < 2) continue;
      double fst = 0.0, fis = 0.0;
      if (!parse_real(v_[2], fst) || !parse_real(v_[3], fis)) return bad(row);
      run.populated += 1;
      run.fst_sum += std::fabs(fst);
      run.fis_sum += std::fabs(fis);
    }
    return true;
  }

  const std::string& problem() const { return problem_; }

 private:
  // The next free-format read of count values into v_; at the end of the file, a problem.
  bool take(size_t count, const std::string& what) {
    return reader_.read(count, v_) || missing("ends before " + what);
  }
  // "  <name>, NumIter = <value>, <iterations>"
  bool read_result(std::string_view name, double& value, int64_t& iterations,
                   const std::string& what) {
    if (!take(5, what)) return false;
    if (!words_are(v_, {name, "NumIter", "="}) || !parse_real(v_[3], value) ||
        !parse_integer(v_[4], iterations)) {
      return bad(what);
    }
    return true;
  }
  // "  TimeTaken(WallClock second) = <seconds>"
  bool read_time(int32_t& seconds, const std::string& what) {
    if (!take(4, what)) return false;
    if (!words_are(v_, {"TimeTaken(WallClock", "second)", "="}) || !parse_integer(v_[3], seconds)) {
      return bad(what);
    }
    return true;
  }
  bool missing(const std::string& what) {
    problem_ = lines_.failed() ? "could not be read" : what;
    return false;
  }
  bool bad(const std::string& what) {
    problem_ = "line " + itod64(reader_.line_number()) + " does not hold " + what;
    return false;
  }

  TextLines lines_;
  FreeFormatReader reader_;
  int32_t K_;
  std::vector<std::string> v_;
  std::string problem_;
};

// The figures of run `run` at K, or nothing (after a message naming the report and the fault)
// when the report is missing or cannot be read as one.
std::optional<RunFigures> read_run(int32_t K, int32_t run) {
  const std::string path = report_name(K, run);
  std::optional<RunFigures> figures;
  std::string problem;
  if (std::FILE* file = open_regular_file(path)) {
    ReportReader reader(file, K);
    RunFigures read;
    if (reader.read(read)) {
      figures = read;
    } else {
      problem = reader.problem();
    }
    std::fclose(file);
  } else {
    std::error_code error;
    problem = is_regular_file(path)                    ? "cannot be opened"
              : std::filesystem::exists(path, error) ? "is not a regular file"
                                                     : "is missing";
  }
  if (!figures) {
    screen_line("Warning: report " + path + " " + problem + "; the run is left out of the summary");
    return std::nullopt;
  }
  // With Scaling on, a run whose clusters are not all populated (2 members or more) has its
  // log likelihood scaled up a little in magnitude, so it ranks below an equal fully used one.
  const double weight =
      options.Scaling > 0 ? 1.0005 - 0.0005 * figures->populated / static_cast<double>(K) : 1.0;
  figures->weighted = figures->logl * weight;
  return figures;
}

// Best and worst run, mean and spread of the weighted log likelihoods, F1 and F2 of one K.
KFigures summarise_k(int32_t K, const std::vector<std::optional<RunFigures>>& runs) {
  KFigures k;
  k.K = K;
  double smallest = 1e300, largest = -1e300;
  double weighted_sum = 0.0, logl_sum = 0.0, fst_sum = 0.0, fis_sum = 0.0;
  int32_t populated = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    if (!runs[r]) continue;
    const RunFigures& run = *runs[r];
    // Runs within 1e-8 of the value held do not displace it: the earlier run keeps its place.
    // The first run read is both (whatever its value, even beyond the start values).
    const bool first = k.reports == 0;
    if (first || run.weighted < smallest - 1e-8) {
      smallest = run.weighted;
      k.worst = static_cast<int32_t>(r) + 1;
    }
    if (first || run.weighted > largest + 1e-8) {
      largest = run.weighted;
      k.best = static_cast<int32_t>(r) + 1;
    }
    k.reports += 1;
    weighted_sum += run.weighted;
    logl_sum += run.logl;
    fst_sum += run.fst_sum;
    fis_sum += run.fis_sum;
    populated += run.populated;
  }
  if (k.reports == 0) return k;
  const double R = k.reports;
  const double mean = weighted_sum / R;
  double squares = 0.0;
  for (const auto& run : runs) {
    if (run) squares += (run->weighted - mean) * (run->weighted - mean);
  }
  const double sd = std::sqrt(squares / R);
  // The ratio needs no mean when there is no spread (all runs alike, a mean of 0 included).
  const double ratio = sd > 0.0 ? sd / std::fabs(mean) : 0.0;
  k.spread = std::exp(K * std::pow(ratio, 0.25));
  k.logl_mean = logl_sum / R;
  k.fst_mean = fst_sum / (populated + 1e-10);
  k.fis_mean = fis_sum / (populated + 1e-10);
  k.fst_fis = (k.fst_mean + 1e-9) / (k.fis_mean + 1.0) / k.spread;
  return k;
}

// DLK1 and DLK2 over the Ks; a statistic is left undefined where a K it needs has no run.
void relative_changes(std::vector<KFigures>& ks,
                      const std::vector<std::vector<std::optional<RunFigures>>>& grid) {
  const auto best_logl = [&](size_t i) -> std::optional<double> {
    if (ks[i].reports == 0) return std::nullopt;
    return grid[i][static_cast<size_t>(ks[i].best - 1)]->weighted;
  };
  for (size_t i = 1; i < ks.size(); ++i) {
    const std::optional<double> now = best_logl(i), before = best_logl(i - 1);
    if (now && before) {
      ks[i].dlk1 = (*now - *before) / (0.5 * (std::fabs(*now) + std::fabs(*before)));
    }
  }
  for (size_t i = 1; i + 1 < ks.size(); ++i) {
    if (ks[i].dlk1 && ks[i + 1].dlk1) {
      const double here = *ks[i].dlk1, next = *ks[i + 1].dlk1;
      ks[i].dlk2 = (here - next) / (0.5 * (std::fabs(here) + std::fabs(next))) / ks[i].spread;
    }
  }
}

// The best K by DLK2: the smallest K of the largest value; K_LOW when no value exists (fewer
// than three K) or none beats it. A value that is not a number is never taken.
std::optional<int32_t> best_by_dlk2(const std::vector<KFigures>& ks) {
  if (ks.empty()) return std::nullopt;
  size_t best = 0;
  double held = -1e300;
  for (size_t i = 1; i + 1 < ks.size(); ++i) {
    if (ks[i].dlk2 && *ks[i].dlk2 > held) {
      held = *ks[i].dlk2;
      best = i;
    }
  }
  if (ks[best].reports == 0) return std::nullopt;
  return ks[best].K;
}

// The best K by FST/FIS. K = 1 is a candidate only when no larger K has a value: the
// F-statistics of a single cluster are clamped to |Fst| = 1, so FST/FIS(1) would outweigh every
// larger K whatever the structure of the sample.
std::optional<int32_t> best_by_fst_fis(const std::vector<KFigures>& ks) {
  std::optional<int32_t> best;
  double held = -1e300;
  for (const KFigures& k : ks) {
    if (k.K > 1 && k.fst_fis && *k.fst_fis > held) {
      held = *k.fst_fis;
      best = k.K;
    }
  }
  if (!best && !ks.empty() && ks.front().K == 1 && ks.front().fst_fis) best = 1;
  return best;
}

std::string real_or_dash(const std::optional<double>& value, std::string_view format,
                         int32_t width) {
  return value ? format_real(*value, format) : text_field("-", width);
}

std::string k_table(const std::vector<KFigures>& ks,
                    const std::vector<std::vector<std::optional<RunFigures>>>& grid) {
  const int32_t wK = decimal_width(options.K_HIGH);
  int32_t longest = 0;
  for (const KFigures& k : ks) {
    for (int32_t r = 1; r <= options.NumRun; ++r) {
      longest = std::max(longest, static_cast<int32_t>(visible_text(report_name(k.K, r)).size()));
    }
  }
  const int32_t wB = longest + 3;
  std::string text = text_field("K", wK) + text_field("BestRun", wB) + text_field("LogL_Mean", 18) +
                     text_field("LogL_Min", 18) + text_field("LogL_Max", 18) +
                     text_field("DLK1", 14) + text_field("DLK2", 14) + text_field("FST/FIS", 14) +
                     "\n";
  for (size_t i = 0; i < ks.size(); ++i) {
    const KFigures& k = ks[i];
    text += int_field(k.K, wK);
    if (k.reports > 0) {
      const auto& runs = grid[i];
      text += text_field(quoted(report_name(k.K, k.best)), wB) +
              format_real(k.logl_mean, "(ES18.10)") +
              format_real(runs[static_cast<size_t>(k.worst - 1)]->logl, "(ES18.10)") +
              format_real(runs[static_cast<size_t>(k.best - 1)]->logl, "(ES18.10)");
    } else {
      text += text_field("-", wB) + text_field("-", 18) + text_field("-", 18) + text_field("-", 18);
    }
    text += real_or_dash(k.dlk1, "(ES14.6)", 14) + real_or_dash(k.dlk2, "(ES14.6)", 14) +
            real_or_dash(k.fst_fis, "(ES14.6)", 14) + "\n";
  }
  const auto best_text = [](const std::optional<int32_t>& K) {
    return K ? int_field(*K, 12) : text_field("-", 12);
  };
  text += '\n';
  text += text_field("Method", 12) + text_field("Best_K", 12) + "\n";
  text += text_field("DLK2", 12) + best_text(best_by_dlk2(ks)) + "\n";
  text += text_field("FST/FIS", 12) + best_text(best_by_fst_fis(ks)) + "\n";
  return text;
}

std::string run_table(const std::vector<KFigures>& ks,
                      const std::vector<std::vector<std::optional<RunFigures>>>& grid) {
  int32_t time_c = 0, time_a = 0;
  int64_t iter_c = 0;
  for (const auto& runs : grid) {
    for (const auto& run : runs) {
      if (!run) continue;
      time_c = std::max(time_c, run->time_c);
      time_a = std::max(time_a, run->time_a);
      iter_c = std::max(iter_c, run->iter_c);
    }
  }
  const int32_t w1 = decimal_width(options.K_HIGH);
  const int32_t w2 = std::max(4, decimal_width(options.NumRun) + 1);
  const int32_t w3 = static_cast<int32_t>(visible_text(options.outfile).size()) +
                     decimal_width(options.K_HIGH) + decimal_width(options.NumRun) + 9;
  const int32_t w4 = std::max(8, decimal_width(time_c) + 1);
  const int32_t w5 = std::max(8, decimal_width(iter_c) + 1);
  const int32_t w7 = std::max(8, decimal_width(time_a) + 1);

  std::string text = "\n\nSummary of clustering & admixture analyses of each run: " +
                     itod(options.NumRun) + " replicates for K = " + itod(options.K_LOW) +
                     " to " + itod(options.K_HIGH) + "\n";
  text += text_field("K", w1) + text_field("Run", w2) + text_field("File", w3) +
          text_field("Time(C)", w4) + text_field("Iter(C)", w5) + text_field("LogL(C)", 18) +
          text_field("Time(A)", w7) + text_field("Iter(A)", 8) + text_field("Tol(A)", 18) + "\n";
  for (size_t i = 0; i < ks.size(); ++i) {
    for (int32_t r = 1; r <= options.NumRun; ++r) {
      text += int_field(ks[i].K, w1) + int_field(r, w2) +
              text_field(quoted(report_name(ks[i].K, r)), w3);
      if (const auto& run = grid[i][static_cast<size_t>(r - 1)]) {
        text += int_field(run->time_c, w4) + int_field(run->iter_c, w5) +
                format_real(run->logl, "(ES18.10)") + int_field(run->time_a, w7) +
                int_field(run->iter_a, 8) + format_real(run->tol, "(ES18.10)");
      } else {
        text += text_field("-", w4) + text_field("-", w5) + text_field("-", 18) +
                text_field("-", w7) + text_field("-", 8) + text_field("-", 18);
      }
      text += "\n";
    }
  }
  text +=
      "\nNotes of columns:\n"
      "K: Assumed K value\n"
      "Run: Replicate # for a given K\n"
      "File: Output file name\n"
      "Time(C): Running time of clustering analysis in seconds\n"
      "Iter(C): #Iterates of clustering analysis\n"
      "LogL(C): Log(likelihood) of clustering analysis\n"
      "Time(A): Running time of admixture analysis in seconds\n"
      "Iter(A): #Iterates of admixture analysis\n"
      "Tol(A) : Tolerance of admixture analysis\n";
  return text;
}

}  // namespace

// Reads the report of every run K_LOW..K_HIGH x 1..NumRun (a missing or unreadable one is named
// on the screen and left out of its K), writes <outfile>.K and prints its name. A .K that cannot
// be written stops the program. Reads RunOptions (K_LOW, K_HIGH, NumRun, Scaling, outfile).
// Called by the main program once, after the K loop, on process 0 only; no collectives.
void outputsum() {
  std::vector<std::vector<std::optional<RunFigures>>> grid;
  std::vector<KFigures> ks;
  for (int32_t K = options.K_LOW; K <= options.K_HIGH; ++K) {
    std::vector<std::optional<RunFigures>> runs;
    for (int32_t r = 1; r <= options.NumRun; ++r) runs.push_back(read_run(K, r));
    ks.push_back(summarise_k(K, runs));
    grid.push_back(std::move(runs));
  }
  relative_changes(ks, grid);

  const std::string path = options.outfile + ".K";
  OutputFile file(path);
  file.write(k_table(ks, grid));
  file.write(run_table(ks, grid));
  if (!file.commit()) stoponerror("Error in writing file " + path, "outputsum");
  screen_line("");
  screen_line("Estimates of K output to file: " + path);
}

}  // namespace grelvantor
