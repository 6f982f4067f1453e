// Pieces shared by the sections of the per-run report, and the report's test seams. Not for other
// subsystems (they use report.h and report_sections.h).
//
// Vocabulary: "the report" is the pending OutputFile of the run's result file, which appears under
// its name only when the run's files are complete; "a section" is one titled part of its body;
// "a part file" is a file of one process that the report merges and deletes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/output_file.h"
#include "run/fatal.h"

namespace grelvantor {

// --- Texts --------------------------------------------------------------------------------------
// nint of a value in thousandths (halves away from zero), kept within 0..1000: the index of its
// text in the value tables of report_sections.h.
int32_t value_index(double thousandths);
std::string dashes(size_t count);
// A progress text on the screen: a carriage return, then text, without a line end (process 0).
void screen_progress(std::string_view text);
// A title block: `empty_lines` empty lines, a dash line as long as the title, the title, the dash
// line again; every line ended.
std::string title_block(std::string_view title, int empty_lines);

// The admixture proportions that the report prints, Q(k, i), k = 1..K, i = 1..N, cluster index
// fastest. They are the estimate's indivq; a run for which the estimate left no proportions of
// this K and N is reported with every individual wholly in its maximum-likelihood cluster.
class ReportedProportions {
 public:
  ReportedProportions();  // reads AdmixtureResult, Partition, numpop, numindiv
  float operator()(int64_t k, int64_t i) const { return data_[(k - 1) + K_ * (i - 1)]; }
  std::span<const float> column(int64_t i) const {
    return {data_ + K_ * (i - 1), static_cast<size_t>(K_)};
  }
  int64_t K() const { return K_; }

 private:
  std::vector<float> partition_based_;
  const float* data_ = nullptr;
  int64_t K_ = 0;
};

// Labels of the run parameters that describe the data of the run; read back by
// read_recorded_data.
inline constexpr std::string_view kIndividualsLabel = "  Number of individuals = ";
inline constexpr std::string_view kAllLociLabel = "  Number all loci = ";
inline constexpr std::string_view kGenotypeFileLabel = "  Genotype file = ";
inline constexpr std::string_view kDataFormLabel = "  DataForm = ";
// The last line of the run parameters: the check value of the genotypes the run analysed.
inline constexpr std::string_view kGenotypeCheckLabel = "  Genotype check value = ";
// The title of the run summary, which follows the run parameters.
inline constexpr std::string_view kRunSummaryTitle = "Summary of analyses of Run = ";

// --- Sections, in file order (each appends its lines to the report; process 0, one thread) ----
void write_parameters_section(OutputFile& report);
void write_run_summary_section(OutputFile& report, int32_t run, int64_t iterations,
                               double best_logl);
void write_missing_data_section(OutputFile& report);
void write_clusters_section(OutputFile& report, int32_t size_class);
void write_cluster_fstats_section(OutputFile& report);
void write_pairwise_fst_section(OutputFile& report);
// Also writes <croutfile>.Q.
void write_admixture_section(OutputFile& report, int32_t size_class, const ReportedProportions& q);
void write_coassignment_section(OutputFile& report, const ReportedProportions& q);
void write_locus_fst_section(OutputFile& report);
void write_allele_frequency_section(OutputFile& report);
// <croutfile>.Admix.Log, after the body.
void write_admix_log();

// --- Pieces exposed for tests -----------------------------------------------------------------
// Display position p(i) of every individual (entry i - 1), clusters in turn, within a cluster
// its most typical members first.
std::vector<int32_t> display_order(const ReportedProportions& q, std::span<const int32_t> cluster);
// One row of the co-assignment matrix in its run-length form, without the label: for each run of
// equal values along j, " v" (one value) or " n*v".
std::string coassignment_runs(std::span<const int32_t> values);
// The allele-frequency blocks of this process's loci, as wrtallelefre writes them; `sink`
// receives the text in pieces of whole lines.
void write_frequency_blocks(const std::function<void(std::string_view)>& sink);

// --- Files ---------------------------------------------------------------------------------------
// Stops the program because `name` could not be written: the pending report of the run (if any)
// is dropped first, so nothing is left under the result file's name.
[[noreturn]] void stop_on_failed_write(const std::string& name);
// Stops on a write that has failed so far.
void check_written(OutputFile& file);
// Stops because part file `name` is missing or malformed; `what` says how, `line` where (0: the
// file as a whole).
[[noreturn]] void stop_on_bad_part_file(const std::string& name, std::string_view what,
                                        int64_t line);

// The lines of a part file, read from a regular file only.
class PartFileLines {
 public:
  explicit PartFileLines(const std::string& path);
  ~PartFileLines();
  PartFileLines(const PartFileLines&) = delete;
  PartFileLines& operator=(const PartFileLines&) = delete;
  bool is_open() const { return file_ != nullptr; }
  // The next line without its line end; false at the end of the file (or a read error, which
  // failed() then tells).
  bool next(std::string& line);
  bool failed() const { return failed_; }
  int64_t line_number() const { return line_number_; }

 private:
  std::FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  int64_t line_number_ = 0;
  bool failed_ = false;
};

// --- Test seams ----------------------------------------------------------------------------------
// The output size class used instead of the one of K x N (-1: computed).
void set_output_size_class_for_tests(int32_t size_class);
// The local date and time the run summary prints as "Finished" (empty: the system clock).
void set_report_clock_for_tests(std::function<LocalStamp()> clock);
LocalStamp report_stamp();

}  // namespace grelvantor
