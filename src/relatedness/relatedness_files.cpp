#include "relatedness/relatedness_files.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/genotype_store.h"
#include "common/output_file.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "relatedness/relatedness.h"
#include "relatedness/relatedness_internal.h"
#include "run/fatal.h"
#include "run/labels.h"
#include "run/text.h"

namespace grelvantor {

namespace {

constexpr const char* kRoutine = "Relatedness";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string info_name() { return options.rfile1 + ".info"; }

// Reads the whole of a small regular file; false when it is not one or cannot be read.
bool read_small_file(const std::string& name, std::string& content) {
  File f(open_regular_file(name));
  if (!f) return false;
  content.clear();
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) {
    content.append(buffer, got);
    if (content.size() > 65536) return false;
  }
  return std::ferror(f.get()) == 0;
}

// Process 0: reads the N rows of the file, with the progress lines of the check.
bool rows_readable(int32_t N) {
  File f(open_regular_file(options.rfile1));
  if (!f) return false;
  std::vector<int16_t> row(static_cast<size_t>(N));
  bool ok = true;
  for (int32_t i = 1; i <= N && ok; ++i) {
    const auto count = static_cast<size_t>(N - i + 1);
    ok = std::fread(row.data(), sizeof(int16_t), count, f.get()) == count;
    if (ok && i % 1000 == 0) screen_write("\r  Checking line = " + itod(i));
  }
  if (ok && N > 999) screen_line("\r  Finished checking relatedness file");
  return ok;
}

// Process 0: whether the existing binary file may be reused (before any loading).
bool file_fits_this_run(const std::string& info_text) {
  const int64_t N = options.numindiv;
  std::error_code ec;
  const auto size = std::filesystem::file_size(options.rfile1, ec);
  if (ec || !is_regular_file(options.rfile1) || static_cast<int64_t>(size) != N * (N + 1)) return false;
  if (std::filesystem::exists(info_name(), ec) || ec) {
    std::string found;
    if (!read_small_file(info_name(), found) || found != info_text) return false;
  }
  return true;
}

}  // namespace

const char* relatedness_screen_label(int32_t method) { return method == 1 ? "Dolv" : "LynchRitland"; }
const char* relatedness_file_label(int32_t method) { return method == 1 ? "DOLV" : "LynchRitland"; }

std::string relatedness_info_text() {
  return "individuals " + itod(options.numindiv) + "\nloci " + itod(options.NumLoci) +
         "\nestimator " + relatedness_file_label(options.Mthd_R) + "\ngenotypes " +
         genotypes.check_value_unordered + "\n";
}

// Reads options (rfile1, numindiv, qfindmthd), layout. All processes; collectives as in the
// header.
bool reuse_relatedness_file(const std::string& info_text) {
  std::array<int32_t, 2> decision{0, 0};  // file exists, file may be reused
  if (layout.thd0q) {
    std::error_code ec;
    decision[0] = std::filesystem::exists(options.rfile1, ec) ? 1 : 0;
    if (decision[0] == 1) {
      screen_line("\r  Relatedness file exists. Checking validity...");
      decision[1] = file_fits_this_run(info_text) &&
                    (options.qfindmthd >= 1 || rows_readable(options.numindiv));
    }
  }
  par_broadcast(std::span<int32_t>(decision));
  // A matrix in memory belongs to the file as it was; a file that is recomputed replaces it.
  release_relatedness();
  if (decision[0] == 0) return false;
  bool valid = decision[1] == 1;
  if (valid && options.qfindmthd >= 1) {
    int32_t status = 1;
    ReadRelatedness(0, status);
    if (layout.numthreads > 1) status = par_max(status);
    if (status != 0) {
      release_relatedness();
      valid = false;
    }
  }
  screen_line(valid ? "\r  Relatedness file exists. It is valid and no computation needed."
                    : "\r  Relatedness file exists but is invalid/incomplete. Recomputation initiated.");
  return valid;
}

RelatednessWriter::RelatednessWriter(int32_t N, int32_t method)
    : binary_(options.rfile1), text_(options.outfile + ".Relatedness") {
  for (const OutputFile* f : {&binary_, &text_}) {
    if (!f->ok()) stoponerror("Cannot create the relatedness file " + f->path(), kRoutine);
  }
  texts_.reserve(2 * kRelatednessScale + 1);
  for (int32_t v = -kRelatednessScale; v <= kRelatednessScale; ++v) texts_.push_back(itod(v));
  text_.line(std::string("Inferred pairwise relatedness between an individual in a row (i) and an individual ") +
             "in a column (j>=i)");
  text_.line(std::string("  Individuals in both row i and column j are ordered as in the genotype ") +
             "data. Values are r(i,j)*" + itod(kRelatednessScale) + ". Estimator = " +
             relatedness_file_label(method));
  bytes_.reserve(2 * static_cast<size_t>(N));
}

// Reads SampleInfo (labels) through id_idx. Process 0.
void RelatednessWriter::row(int32_t i, std::span<const int16_t> values) {
  bytes_.clear();
  line_ = id_idx(i);
  for (const int16_t v : values) {
    const auto u = static_cast<uint16_t>(v);
    bytes_.push_back(static_cast<char>(u & 0xFFu));
    bytes_.push_back(static_cast<char>(u >> 8));
    line_ += ' ';
    line_ += texts_[static_cast<size_t>(v + kRelatednessScale)];
  }
  binary_.write(bytes_);
  text_.line(line_);
}

// A side file that could not be written would let a later start reuse the matrix unchecked: it
// stops the program like the other two, before the binary file is put in place.
void RelatednessWriter::finish(const std::string& info_text) {
  auto stop = [](const std::string& name) {
    stoponerror("Error in writing relatedness file, " + name + "!", kRoutine);
  };
  if (!text_.commit()) stop(text_.path());
  if (!replace_file(info_name(), info_text)) stop(info_name());
  if (!binary_.commit()) stop(binary_.path());
}

void remove_stale_relatedness_files() {
  for (const std::string& name : {info_name(), options.rfile1}) {
    const std::error_code ec = remove_file(name);
    if (ec) stoponerror("Cannot remove the old relatedness file " + name + ": " + ec.message(), kRoutine);
  }
}

}  // namespace grelvantor
