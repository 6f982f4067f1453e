// ReadData: the frame of the genotype reader, in its fixed order of steps (see reader_internal.h
// for the steps and the files that hold them).
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "common/genotype_store.h"
#include "common/listdirected.h"
#include "common/parallel.h"
#include "common/run_context.h"
#include "common/run_options.h"
#include "common/sample_info.h"
#include "common/screen.h"
#include "genotype/genotype.h"
#include "genotype/packed.h"
#include "genotype/population.h"
#include "genotype/reader_internal.h"
#include "genotype/text_input.h"
#include "run/fatal.h"
#include "run/labels.h"
#include "run/text.h"

namespace grelvantor {

namespace {

constexpr std::string_view kOutOfMemory = "Too many individuals and too many loci. Out of memory!";


// Step 4: the genotype arrays of the encoding in use, and the per-locus arrays.
void allocate_genotype_store(int32_t NW) {
  const RunOptions& o = options;
  GenotypeStore& g = genotypes;
  const int64_t N = o.numindiv;
  const int64_t mkl1 = layout.mkl1;
  const int64_t mkl2 = layout.mkl2;
  if (o.AllSNP == 1) {
    const int64_t MB = std::llround(static_cast<double>(N) * (NW + 1) * 4e-6);
    const uint32_t preset = o.DataForm == 0 ? packed::kAllHom2 : 0u;
    allocate_or_stop([&] { g.IndivGtype2.resize_large(0, NW, 1, N, static_cast<int32_t>(preset)); },
                     std::string(kOutOfMemory) + "\nAllocating maxtrix IndivGtype2 requires " +
                         std::to_string(MB) + " MB of RAM!", "ReadData");
    if (o.DataForm == 0) {
      g.rawsnpid.resize(2 * mkl1 - 1, 2 * mkl2, AlleleName{' ', ' ', ' '});
    } else {
      g.rawsnpid.resize(1, 2, AlleleName{' ', ' ', ' '});
    }
  } else {
    allocate_or_stop(
        [&] {
          g.indivgtype.resize(1, 2, mkl1, mkl2, 1, N);
          g.rawalleleid.assign(static_cast<size_t>(std::max<int64_t>(mkl2 - mkl1 + 1, 0)), {});
          for (auto& names : g.rawalleleid) names.reserve(2);
        },
        std::string(kOutOfMemory), "ReadData");
    g.numallele3.resize(mkl1, mkl2, 0);
  }
  g.numallele.resize(mkl1, mkl2, 0);
}

// Layouts 3-5 carry no population labels, flags or coordinates: population data cannot be
// asked for with them.
void refuse_population_options_without_labels() {
  const RunOptions& o = options;
  if (o.DataForm >= 3 && (o.PopDataQ == 1 || o.PopFlagQ == 1)) {
    stoponerror("Genotype file layout " + itod(o.DataForm) +
                    " holds no population data: PopDataQ and PopFlagQ must be 0 with it!",
                "ReadData");
  }
}

// The population steps size popdata and PopFlag; make sure the entries the text layouts write
// exist whatever they chose.
void ensure_population_fields() {
  const RunOptions& o = options;
  const size_t N = static_cast<size_t>(o.numindiv);
  if (o.PopDataQ == 1 && sample.popdata.size() < N) sample.popdata.resize(N);
  if (o.PopFlagQ == 1 && (sample.PopFlag.lo() != 1 || sample.PopFlag.hi() < o.numindiv)) {
    sample.PopFlag.resize(1, o.numindiv, 0);
  }
}

// Opens the data file as a descriptor (binary layouts) and closes it on every way out.
struct DataDescriptor {
  int fd = -1;
  explicit DataDescriptor(const std::string& name) : fd(open(name.c_str(), O_RDONLY)) {}
  ~DataDescriptor() {
    if (fd >= 0) close(fd);
  }
  DataDescriptor(const DataDescriptor&) = delete;
  DataDescriptor& operator=(const DataDescriptor&) = delete;
};

[[noreturn]] void open_error() {
  stoponerror("Error in opening data file, " + options.dataname + "!", "ReadData");
}

// Step 9: the line that announces the reading, once the file is open.
void announce_reading(int32_t form) {
  screen_line(std::string("  Reading genotype data for ") +
              (form == 2 || form == 5 ? "locus:" : "individual:"));
}

// Steps 8 and 9: open the data file, announce and read the layout; returns the short genotype
// lines of layouts 1 and 2 (none for the others). Only a regular file is read:
// every process reads the whole file on its own (and the binary layouts seek in it), so a
// directory, a device such as /dev/zero (an endless file) or a pipe (whose lines would be
// shared out among the processes) is refused as a file that cannot be opened.
reader::ShortLines read_genotype_file(int32_t NW) {
  const int32_t form = options.DataForm;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(options.dataname, ec) || ec) open_error();
  if (form == 3 || form == 5) {
    DataDescriptor file(options.dataname);
    if (file.fd < 0) open_error();
    announce_reading(form);
    if (form == 3) {
      reader::read_layout3(file.fd);
    } else {
      reader::check_bed_file(file.fd);
      reader::read_layout5(file.fd);
    }
    return {};
  }
  if (form == 4) {
    LineReader in(options.dataname);
    if (!in.is_open()) open_error();
    announce_reading(form);
    reader::read_layout4(in);
    return {};
  }
  TextLineSource in(options.dataname);
  if (!in.is_open()) open_error();
  announce_reading(form);
  switch (form) {
    case 0: reader::read_layout0(in); return {};
    case 1: return reader::read_layout1(in, NW);
    default: return reader::read_layout2(in);
  }
}

// Step 1: the label cache of small integers.
void build_label_cache() {
  sample.maxcind = std::max(std::min(options.numindiv, 99999), options.K_HIGH);
  if (layout.threadid == 0) build_cind();
}

}  // namespace

// Reads the genotype file into the genotype store and the sample record. Reads: the options and
// the layout (mkl1, mkl2, numthdmk, threadid, numthreads, ompthd). Writes: GenotypeStore,
// SampleInfo, mkl2 (lowered by the compaction) and mkl3, the SNP stream file. All processes;
// collectives: barriers, the all-reductions of the allele statistics and, for layout 2, the sum
// that gathers the short locus lines (more than one process).
void ReadData() {
  const RunOptions& o = options;
  const int64_t N = o.numindiv;
  build_label_cache();
  if (layout.numthreads > 1) par_barrier();

  genotypes.nlocus128 = 0;
  genotypes.locus128.clear();
  sample.IndivID.clear();
  if (reader::keeps_labels()) sample.IndivID.assign(static_cast<size_t>(N), std::string());
  const int32_t NW = (layout.mkl2 - layout.mkl1) / 16;
  allocate_genotype_store(NW);

  std::error_code ec;
  if (!std::filesystem::exists(o.dataname, ec)) {
    stoponerror("Data file, " + o.dataname + ", does not exist!", "ReadData");
  }
  refuse_population_options_without_labels();
  screen_line("Reading file " + o.dataname + ", genotypes of " + o.cnumindiv +
              " individuals at " + o.cnumloci + " loci");
  allocate_population_arrays();
  ensure_population_fields();
  if (layout.numthreads > 1) par_barrier();

  const reader::ShortLines short_lines = read_genotype_file(NW);
  if ((o.DataForm == 3 || o.DataForm == 5) && reader::keeps_labels()) {
    for (int64_t i = 1; i <= N; ++i) {
      std::string label(1, 'X');
      label += std::to_string(i);
      sample.IndivID[static_cast<size_t>(i - 1)] = std::move(label);
    }
  }
  if (o.DataForm >= 3) reader::scan_polymorphism();
  if (o.DataForm >= 1) reader::finish_snp_allele_counts();
  reader::compact_monomorphic_snps();
  assign_population_indices();
  screen_line("\r  Finished reading genotype data of " + o.cnumindiv + " individuals at " +
              o.cnumloci + " loci.");
  reader::report_short_lines(short_lines);
  check_population_data();
  const std::array<int64_t, 4> statistics = reader::gather_allele_statistics();
  if (o.AllSNP == 1) reader::write_snp_stream();
  if (layout.numthreads > 1) par_barrier();
  for (int k = 1; k <= 4; ++k) genotypes.markers(k) = statistics[static_cast<size_t>(k - 1)];
  reader::print_data_summary();
}

}  // namespace grelvantor
