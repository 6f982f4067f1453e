#include "report/checkpoint.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cluster_records.h"
#include "common/genotype_store.h"
#include "common/output_file.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "genotype/genotype.h"
#include "report/binary_fields.h"
#include "report/free_format.h"
#include "run/text.h"
#include "run/text_fields.h"

namespace grelvantor {

namespace {

// A checkpoint step lies between 0 (a search with no temperature step: K = 1 or K = N) and the
// search's limit of 200 temperature steps.
constexpr int32_t kMaxTemperatureSteps = 200;
// The text file holds 14 short lines; anything much larger is not a checkpoint of ours.
constexpr long kMaxCheckpointTextBytes = 1 << 20;

std::string text_path() { return context.croutfile + ".MidResult"; }
std::string partition_path() { return context.croutfile + ".MidResult1"; }

// Reads a whole file of at most max_bytes bytes; nullopt when absent, unreadable or larger.
std::optional<std::string> read_small_file(const std::string& path, long max_bytes) {
  std::FILE* file = open_regular_file(path);
  if (file == nullptr) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  size_t got = 0;
  bool ok = true;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.append(chunk, got);
    if (static_cast<long>(bytes.size()) > max_bytes) {
      ok = false;
      break;
    }
  }
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  if (!ok) return std::nullopt;
  return bytes;
}

// The state of a checkpoint as read, committed to the caller only when complete and usable.
struct SavedSearch {
  int32_t step = 0;
  double temperature = 0.0;
  int32_t failures[2] = {0, 0};
  int64_t iterate = 0;
  int32_t position = 0;
  int64_t successes = 0;
  double tpair[2] = {0.0, 0.0};
  int32_t layout = 0;
};

// The line after the one that held the 13th value: none, or the check value of these genotypes
// (blanks around it aside).
bool recorded_genotypes_fit(TextLines& lines) {
  std::string line;
  if (!lines.next(line)) return true;
  return is_check_value_of_these_genotypes(trim_blanks(line));
}

// The text file; false at the first value that is missing, does not parse, or (lines 1-5 and
// 14) differs from the current data. A checkpoint written by an earlier version ends after line
// 13: it has no check value of its genotypes and is taken on its five values alone. A 14th line
// is the check value, whatever it holds: an empty or damaged one is another value.
bool read_checkpoint_text(std::string_view text, SavedSearch& saved) {
  TextLines lines(text);
  FreeFormatReader reader(lines);
  std::vector<std::string> v;
  const int32_t identity[5] = {options.numindiv, context.numpop, options.NumLoci,
                               genotypes.nallallelet, options.Scaling};
  for (int32_t expected : identity) {
    int32_t value = 0;
    if (!reader.read(1, v) || !parse_integer(v[0], value) || value != expected) return false;
  }
  return reader.read(1, v) && parse_integer(v[0], saved.step) &&
         reader.read(1, v) && parse_real(v[0], saved.temperature) &&
         reader.read(2, v) && parse_integer(v[0], saved.failures[0]) &&
         parse_integer(v[1], saved.failures[1]) &&
         reader.read(1, v) && parse_integer(v[0], saved.iterate) &&
         reader.read(1, v) && parse_integer(v[0], saved.position) &&
         reader.read(1, v) && parse_integer(v[0], saved.successes) &&
         reader.read(2, v) && parse_real(v[0], saved.tpair[0]) && parse_real(v[1], saved.tpair[1]) &&
         reader.read(1, v) && parse_integer(v[0], saved.layout) && recorded_genotypes_fit(lines);
}

// Values the search could not continue from (they would index its step histories out of range
// or run its counters backwards); files written by writemidresult never hold them.
// Counters beyond what a search can reach would overflow once the resumed search counts on
// (a crafted or damaged file), and a temperature that is not positive has no meaning: either
// gives a fresh start. A search makes far fewer than 2^53 moves; counts of failed or kept moves
// never exceed the moves made.
constexpr int64_t kMaxMoves = int64_t{1} << 53;
constexpr int32_t kMaxMoveIndex = int32_t{1} << 30;

bool usable(const SavedSearch& saved) {
  return saved.step >= 0 && saved.step <= kMaxTemperatureSteps && saved.temperature > 0.0 &&
         saved.iterate >= 0 && saved.iterate <= kMaxMoves && saved.failures[0] >= 0 &&
         saved.failures[0] <= kMaxMoveIndex && saved.failures[0] <= saved.iterate + 1 &&
         saved.failures[1] >= 0 && saved.failures[1] <= kMaxMoveIndex &&
         saved.failures[1] <= saved.iterate + 1 && saved.position >= 1 &&
         saved.position <= kMaxMoveIndex && saved.successes >= 0 &&
         saved.successes <= saved.iterate + 1 && saved.layout >= -1 && saved.layout <= 1;
}

// The first N cluster numbers of the binary file, each within 1..K; false when the file is
// absent, shorter than 4N bytes or holds a number outside 1..K. Extra bytes are ignored.
bool read_checkpoint_partition(std::vector<int32_t>& ids) {
  const int32_t N = options.numindiv;
  const int32_t K = context.numpop;
  if (N < 0) return false;
  std::FILE* file = open_regular_file(partition_path());
  if (file == nullptr) return false;
  std::vector<char> bytes(4 * static_cast<size_t>(N));
  const bool complete = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  std::fclose(file);
  if (!complete) return false;
  ids.resize(static_cast<size_t>(N));
  for (size_t i = 0; i < ids.size(); ++i) {
    ids[i] = get_i32(bytes.data() + 4 * i);
    if (ids[i] < 1 || ids[i] > K) return false;
  }
  return true;
}

}  // namespace

void writemidresult(int32_t step, double temperature, std::span<const int32_t, 2> failures,
                    int64_t iterate, int32_t position, int64_t successes,
                    std::span<const double, 2> tpair, int32_t layout) {
  const std::string text = itod(options.numindiv) + "\n" + itod(context.numpop) + "\n" +
                           itod(options.NumLoci) + "\n" + itod(genotypes.nallallelet) + "\n" +
                           itod(options.Scaling) + "\n" + itod(step) + "\n" +
                           rtoc(temperature, "(ES18.8)") + "\n" + itod(failures[0]) + " " +
                           itod(failures[1]) + "\n" + itod64(iterate) + "\n" + itod(position) +
                           "\n" + itod64(successes) + "\n" + rtoc(tpair[0], "(ES18.8)") + " " +
                           rtoc(tpair[1], "(ES18.8)") + "\n" + itod(layout) + "\n" +
                           genotypes.check_value + "\n";
  ByteBuffer ids;
  const int32_t N = options.numindiv;
  ids.reserve(4 * static_cast<size_t>(N > 0 ? N : 0));
  for (int32_t i = 1; i <= N; ++i) {
    put_i32(ids, i <= partition.ClusterID.hi() ? partition.ClusterID(i) : 0);
  }

  // Both files are complete under temporary names before either replaces the old pair. The old
  // text file goes first: were the program stopped between the two renames, the run would find
  // no checkpoint and start afresh, never a partition paired with the state of another moment.
  const std::string text_file = text_path(), ids_file = partition_path();
  OutputFile text_out(text_file), ids_out(ids_file);
  text_out.write(text);
  ids_out.write(ids);
  bool ok = text_out.ok() && ids_out.ok();
  if (ok) {
    remove_file(text_file);
    ok = ids_out.commit() && text_out.commit();
  }
  if (!ok) {
    screen_line("Warning: the checkpoint could not be written to " + text_file);
  }
}

void readmidresult(int32_t& flag, int32_t& step, double& temperature,
                   std::span<int32_t, 2> failures, int64_t& iterate, int32_t& position,
                   int64_t& successes, std::span<double, 2> tpair, int32_t& layout) {
  flag = 0;
  const std::optional<std::string> text = read_small_file(text_path(), kMaxCheckpointTextBytes);
  if (!text) return;
  SavedSearch saved;
  if (!read_checkpoint_text(*text, saved) || !usable(saved)) return;
  std::vector<int32_t> ids;
  if (!read_checkpoint_partition(ids)) return;

  step = saved.step;
  temperature = saved.temperature;
  failures[0] = saved.failures[0];
  failures[1] = saved.failures[1];
  iterate = saved.iterate;
  position = saved.position;
  successes = saved.successes;
  tpair[0] = saved.tpair[0];
  tpair[1] = saved.tpair[1];
  layout = saved.layout;
  const int32_t N = options.numindiv;
  if (partition.ClusterID.lo() != 1 || partition.ClusterID.size() != N) {
    partition.ClusterID.resize(1, N);
  }
  for (int32_t i = 1; i <= N; ++i) partition.ClusterID(i) = ids[static_cast<size_t>(i - 1)];
  flag = 1;
}

}  // namespace grelvantor
