// The posterior stream croutfile + ".Hybrid": written block by block by hybridclass (process 0,
// more than 1000 individuals), read back block by block by migration and by the report.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "common/hybrid_migration_result.h"
#include "common/output_file.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "hybrid/hybrid_internal.h"
#include "report/binary_fields.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {

namespace {

constexpr size_t kRecordBytes = 4 * kNumHybridClasses;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Makes sure process 0's posterior buffer holds the columns a block needs.
void ensure_buffer(int32_t columns) {
  Array2<float>& h = hybrids.hybrid;
  if (h.extent1() != kNumHybridClasses || h.extent2() < columns) {
    h.resize(1, kNumHybridClasses, 1, columns);
  }
}

}  // namespace

std::string hybrid_file_name() { return context.croutfile + ".Hybrid"; }

namespace hybrid {

// Creates the temporary file beside the stream's name (process 0, inside hybridclass); a
// failed creation shows at the first write.
PosteriorStreamWriter::PosteriorStreamWriter() : file_(hybrid_file_name()) {}

// Reads rows 1..count of hybrids.hybrid; writes them to the stream in class order, row after row.
void PosteriorStreamWriter::write_rows(int32_t count) {
  ByteBuffer bytes;
  bytes.reserve(kRecordBytes * static_cast<size_t>(count));
  for (int32_t r = 1; r <= count; ++r) {
    const float* row = hybrids.hybrid.column(r);
    for (int32_t c = 0; c < kNumHybridClasses; ++c) put_f32(bytes, row[c]);
  }
  file_.write(bytes);
  if (!file_.ok()) stop("Error writing file " + file_.path() + ".");
}

void PosteriorStreamWriter::finish() {
  if (!file_.commit()) stop("Error writing file " + file_.path() + ".");
}

void PosteriorStreamWriter::stop(const std::string& message) {
  file_.discard();
  stoponerror(message, "hybridclass");
}

}  // namespace hybrid

// Reads numindiv, croutfile and, for N <= 1000, hybrid; for N > 1000 it writes the block's
// columns of hybrid. Process 0 (migration, Output); no collectives.
void for_each_posterior_block(std::string_view routine,
                              const std::function<void(int32_t first, int32_t count)>& visit,
                              const std::function<void()>& before_stop) {
  const int32_t N = options.numindiv;
  if (N <= kHybridBlock) {
    visit(1, N);
    return;
  }
  const std::string name = hybrid_file_name();
  auto stop = [&](const std::string& message) {
    if (before_stop) before_stop();
    stoponerror(message, routine);
  };
  std::unique_ptr<std::FILE, FileCloser> file(open_regular_file(name));
  if (!file) stop("Error openning file " + name + " to read.");
  ensure_buffer(kHybridBlock);
  std::string bytes(kRecordBytes * kHybridBlock, '\0');
  for (int32_t first = 1; first <= N; first += kHybridBlock) {
    const int32_t count = std::min(kHybridBlock, N - first + 1);
    const size_t want = kRecordBytes * static_cast<size_t>(count);
    const size_t got = std::fread(bytes.data(), 1, want, file.get());
    if (got != want) {
      const int32_t missing_from = first + static_cast<int32_t>(got / kRecordBytes);
      stop("Error reading file " + name + ": it ends before the hybrid-class posteriors of " +
           "individual " + itod(missing_from) + " of " + itod(N) + ".");
    }
    for (int32_t r = 1; r <= count; ++r) {
      float* row = hybrids.hybrid.column(r);
      const char* p = bytes.data() + kRecordBytes * static_cast<size_t>(r - 1);
      for (int32_t c = 0; c < kNumHybridClasses; ++c) row[c] = get_f32(p + 4 * c);
    }
    visit(first, count);
  }
}

}  // namespace grelvantor
