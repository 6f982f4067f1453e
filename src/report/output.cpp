// Output: the frame of the per-run report (section order, screen notes, output size class), the
// checks of every write, and the helpers its sections share.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "common/admixture_result.h"
#include "common/cluster_records.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "report/report_sections.h"
#include "run/text.h"

namespace grelvantor {

namespace {

int32_t size_class_override = -1;
std::function<LocalStamp()> report_clock;
// The report of the run while Output writes it, so that a failed side file drops it too.
OutputFile* pending_report = nullptr;

struct PendingReport {
  explicit PendingReport(OutputFile& report) { pending_report = &report; }
  ~PendingReport() { pending_report = nullptr; }
  PendingReport(const PendingReport&) = delete;
  PendingReport& operator=(const PendingReport&) = delete;
};

// Entry j of a value table: the lead character, then j/1000 with three decimals ("0.250").
std::array<std::string, 1001> value_table(char lead) {
  std::array<std::string, 1001> table;
  for (int32_t j = 0; j <= 1000; ++j) {
    table[static_cast<size_t>(j)] = lead + rtoc(static_cast<double>(j) / 1000.0, "(F6.3)");
  }
  return table;
}

}  // namespace

std::string dashes(size_t count) { return std::string(count, '-'); }

void screen_progress(std::string_view text) {
  std::string line(1, '\r');
  line += text;
  screen_write(line);
}

std::string title_block(std::string_view title, int empty_lines) {
  std::string text(static_cast<size_t>(std::max(empty_lines, 0)), '\n');
  const std::string line = dashes(title.size());
  text += line + "\n";
  text += title;
  text += "\n" + line + "\n";
  return text;
}

// Reads numpop, numindiv (or the test override).
int32_t output_size_class() {
  if (size_class_override >= 0) return size_class_override;
  const double product = static_cast<double>(context.numpop) * static_cast<double>(options.numindiv);
  if (product < 1000000.0) return 0;
  if (product < 100000000.0) return 1;
  return 2;
}

int32_t value_index(double thousandths) {
  if (!(thousandths > 0.0)) return 0;  // also a value that is not a number
  if (thousandths >= 1000.0) return 1000;
  return static_cast<int32_t>(thousandths + 0.5);
}

int32_t permille(double q) { return value_index(1000.0 * q); }

const std::string& value_text_c6(int32_t j) {
  static const std::array<std::string, 1001> table = value_table(' ');
  return table[static_cast<size_t>(std::clamp(j, 0, 1000))];
}

const std::string& value_text_d6(int32_t j) {
  static const std::array<std::string, 1001> table = value_table(',');
  return table[static_cast<size_t>(std::clamp(j, 0, 1000))];
}

// Reads AdmixtureResult (indivq), Partition (ClusterID), numpop, numindiv.
ReportedProportions::ReportedProportions() {
  K_ = std::max(context.numpop, 1);
  const int64_t N = std::max(options.numindiv, 0);
  const Array2<float>& indivq = admixture.indivq;
  if (indivq.extent1() == K_ && indivq.extent2() == N && indivq.allocated()) {
    data_ = indivq.data();
    return;
  }
  partition_based_.assign(static_cast<size_t>(K_ * N), 0.0f);
  for (int64_t i = 1; i <= N; ++i) {
    const int64_t k = partition.ClusterID.size() >= i ? partition.ClusterID(i) : 1;
    if (k >= 1 && k <= K_) partition_based_[static_cast<size_t>((k - 1) + K_ * (i - 1))] = 1.0f;
  }
  data_ = partition_based_.data();
}

void stop_on_failed_write(const std::string& name) {
  if (pending_report != nullptr) pending_report->discard();
  stoponerror("Error writing file " + name +
                  "!\nThe disk may be full. No result file of this run is left in place.",
              "Output");
}

void check_written(OutputFile& file) {
  if (!file.ok()) stop_on_failed_write(file.path());
}

void stop_on_bad_part_file(const std::string& name, std::string_view what, int64_t line) {
  if (pending_report != nullptr) pending_report->discard();
  std::string message = "Error reading file " + name;
  if (line > 0) message += " at line " + itod(static_cast<int32_t>(std::min<int64_t>(line, 2147483647)));
  message += ": ";
  message += what;
  stoponerror(message, "Output");
}

PartFileLines::PartFileLines(const std::string& path) : file_(open_regular_file(path)) {}

PartFileLines::~PartFileLines() {
  if (file_ != nullptr) std::fclose(file_);
  std::free(buffer_);
}

bool PartFileLines::next(std::string& line) {
  if (file_ == nullptr) return false;
  const ssize_t got = ::getline(&buffer_, &capacity_, file_);
  if (got < 0) {
    failed_ = std::ferror(file_) != 0;
    return false;
  }
  ++line_number_;
  size_t length = static_cast<size_t>(got);
  if (length > 0 && buffer_[length - 1] == '\n') --length;
  if (length > 0 && buffer_[length - 1] == '\r') --length;
  line.assign(buffer_, length);
  return true;
}

void set_output_size_class_for_tests(int32_t size_class) { size_class_override = size_class; }
void set_report_clock_for_tests(std::function<LocalStamp()> clock) {
  report_clock = std::move(clock);
}
LocalStamp report_stamp() { return report_clock ? report_clock() : local_stamp(); }

// The sections in file order; the writes are checked after each group, so a full disk stops the
// run before the long sections rather than after them. Called by the run loop after the banner.
void Output(OutputFile& report, int32_t run, int64_t iterations, double best_logl) {
  const PendingReport pending(report);
  screen_line("");
  screen_line(dashes(54));
  screen_line("Saving analysis results : K = " + context.cnumpop + ", Replicate run = " + itod(run));
  screen_line(dashes(54));
  screen_line("Writing to file, parameters...");
  write_parameters_section(report);
  write_run_summary_section(report, run, iterations, best_logl);
  check_written(report);

  const int32_t size_class = output_size_class();
  write_missing_data_section(report);
  write_clusters_section(report, size_class);
  write_cluster_fstats_section(report);
  screen_line("Writing to file, F statistics...");
  write_pairwise_fst_section(report);
  check_written(report);

  const ReportedProportions q;
  write_admixture_section(report, size_class, q);
  check_written(report);
  write_coassignment_section(report, q);
  check_written(report);
  write_hybrid_section(report);
  write_migration_section(report);
  check_written(report);
  if (options.LocusFst == 1) write_locus_fst_section(report);
  if (options.OutAlleleFre == 1) write_allele_frequency_section(report);
  check_written(report);

  write_admix_log();
  screen_line("Results in file: " + context.croutfile);
}

// Reads croutfile. Process 0 only.
void put_report_in_place(OutputFile& report, bool log_written) {
  if (!log_written) {
    report.discard();
    stoponerror("Error writing file " + context.croutfile +
                    ".Log!\nThe disk may be full. No result file of this run is left in place.",
                "formlog");
  }
  if (!report.commit()) {
    stoponerror("Error writing file " + report.path() +
                    "!\nThe disk may be full. No result file of this run is left in place.",
                "Output");
  }
  // Only now is the run finished: a start killed before this point resumes the search and needs
  // every record written so far to rebuild the whole log.
  remove_file(context.croutfile + ".Log1");
}

}  // namespace grelvantor
