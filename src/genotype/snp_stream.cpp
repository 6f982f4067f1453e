// The per-process SNP stream file: written once by the reader, read back by readgtype, which
// swaps the packed words between their normal and transposed layouts through it.
//
// File format: IndivGtype2 as it lies in memory, individual 1 first, words 0..NW of each as
// little-endian signed 32-bit integers; no header, no padding; 4 (NW + 1) numindiv bytes.
#include <bit>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/genotype_store.h"
#include "common/output_file.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "genotype/genotype.h"
#include "genotype/packed.h"
#include "genotype/reader_internal.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {

// The file holds the words exactly as they lie in memory.
static_assert(std::endian::native == std::endian::little,
              "the SNP stream file is little-endian; add byte swapping for this platform");

namespace {

// The stream file opened for reading, closed on every way out; only a regular file is opened, so
// nothing swapped in under the name can make the program wait.
struct StreamReader {
  std::FILE* f = nullptr;
  explicit StreamReader(const std::string& name) : f(open_regular_file(name)) {}
  ~StreamReader() {
    if (f != nullptr) std::fclose(f);
  }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
};

[[noreturn]] void stream_read_error(std::string_view caller) {
  stoponerror("Error in reading SNP genotype file, " + options.snpgfile +
                  ": it is missing or shorter than the genotypes it should hold!",
              caller);
}

constexpr std::string_view kOutOfMemory = "Too many individuals and too many loci. Out of memory!";

void read_words(std::FILE* f, int32_t* into, int64_t count, std::string_view caller) {
  if (count <= 0) return;
  if (std::fread(into, sizeof(int32_t), static_cast<size_t>(count), f) !=
      static_cast<size_t>(count)) {
    stream_read_error(caller);
  }
}

}  // namespace

namespace reader {

int32_t snp_block_size(int64_t NW, int32_t numindiv) {
  const int64_t per_block = std::max<int64_t>(5000000 / (NW + 1), 4);
  return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(per_block, numindiv), 1));
}

// Reads: IndivGtype2, numindiv, snpgfile, thd0q. Writes: blksnp and the file. All processes.
void write_snp_stream() {
  GenotypeStore& g = genotypes;
  const int32_t N = options.numindiv;
  const int64_t NW = g.IndivGtype2.hi1();
  const int64_t words = NW + 1;
  g.blksnp = snp_block_size(NW, N);
  const int64_t block = g.blksnp;
  const int64_t W = words * block;
  const int64_t rest = N % block;
  const bool show_blocks = W >= 1000000;

  // Written through the common output layer: an exclusive temporary beside the name, renamed into
  // place once complete, so no reader ever meets half a file and nothing placed under either name
  // (a link, a FIFO) is followed or opened.
  const std::string& name = options.snpgfile;
  remove_file(name);

  screen_write(show_blocks ? "\nSaving SNP genotype data in binary format, Indiv="
                           : "\nSaving SNP genotype data in binary format...");
  if (show_blocks) screen_line("");
  auto words_of = [](const int32_t* first, int64_t count) {
    return std::string_view(reinterpret_cast<const char*>(first),
                            static_cast<size_t>(count) * sizeof(int32_t));
  };
  OutputFile out(name);
  const int64_t full_blocks = (N - rest) / block;
  for (int64_t b = 1; out.ok() && b <= full_blocks; ++b) {
    out.write(words_of(g.IndivGtype2.column((b - 1) * block + 1), W));
    if (show_blocks) progress_item((b - 1) * block + 1);
  }
  if (rest >= 1) out.write(words_of(g.IndivGtype2.column(N - rest + 1), words * rest));
  if (!out.commit()) stoponerror("Error in writing SNP genotype file, " + name + "!", "ReadData");
  screen_line(std::string(show_blocks ? "\r" : "\n") + "  Done for individuals 1~" +
              options.cnumindiv + ".");
}

}  // namespace reader

// Reads: snpgfile, numindiv, blksnp, thd0q. Writes: IndivGtype2 / indivgtype1 (one released
// before the other is allocated). All processes, each its own file; no collectives.
void readgtype(int32_t mode, std::string_view caller) {
  GenotypeStore& g = genotypes;
  const int32_t N = options.numindiv;
  StreamReader in(options.snpgfile);
  if (in.f == nullptr) stream_read_error(caller);
  // A caller that has already released the transposed words (the relatedness estimates keep
  // the genotypes in a form of their own) gets the normal layout back at the slice's width.
  const int64_t NW = mode == 1                    ? g.IndivGtype2.hi1()
                     : g.indivgtype1.allocated() ? g.indivgtype1.hi2()
                                                 : (layout.mkl3 - layout.mkl1) / packed::kLociPerWord;
  const int64_t words = NW + 1;
  const int64_t block = g.blksnp > 0 ? g.blksnp : reader::snp_block_size(NW, N);
  const int64_t rest = N % block;
  const int64_t full_blocks = (N - rest) / block;

  if (mode == 1) {
    g.IndivGtype2.clear();
    try {
      g.indivgtype1.resize_large(1, N, 0, NW);
    } catch (const std::bad_alloc&) {
      stoponerror(kOutOfMemory, caller);
    } catch (const std::length_error&) {
      stoponerror(kOutOfMemory, caller);
    }
    screen_write("\nRe-reading and reformatting SNP data for faster access...");
    Array2<int32_t> buffer(0, NW, 1, block);
    auto transpose = [&](int64_t first_individual, int64_t count) {
      for (int64_t j = 1; j <= count; ++j) {
        const int32_t* column = buffer.column(j);
        for (int64_t w = 0; w <= NW; ++w) g.indivgtype1(first_individual + j - 1, w) = column[w];
      }
    };
    for (int64_t b = 0; b < full_blocks; ++b) {
      read_words(in.f, buffer.data(), words * block, caller);
      transpose(b * block + 1, block);
    }
    if (rest > 0) {
      read_words(in.f, buffer.data(), words * rest, caller);
      transpose(N - rest + 1, rest);
    }
  } else {
    g.indivgtype1.clear();
    try {
      g.IndivGtype2.resize_large(0, NW, 1, N);
    } catch (const std::bad_alloc&) {
      stoponerror(kOutOfMemory, caller);
    } catch (const std::length_error&) {
      stoponerror(kOutOfMemory, caller);
    }
    screen_write("\nRe-reading and reformatting SNP data for faster access...");
    for (int64_t b = 0; b < full_blocks; ++b) {
      read_words(in.f, g.IndivGtype2.column(b * block + 1), words * block, caller);
    }
    if (rest > 0) read_words(in.f, g.IndivGtype2.column(N - rest + 1), words * rest, caller);
  }
  screen_line(" Done.\n");
}

// A failure to delete is worth a note but not a failed run.
void delete_snp_stream_file() {
  if (options.AllSNP != 1 || options.snpgfile.empty()) return;
  const std::error_code ec = remove_file(options.snpgfile);
  if (ec) {
    const std::string note = "Warning: the temporary file " + options.snpgfile +
                             " could not be deleted: " + ec.message();
    if (layout.thd0q) {
      screen_line(note);
    } else {
      std::fprintf(stderr, "[rank %d] %s\n", layout.threadid, note.c_str());
    }
  }
}

}  // namespace grelvantor
