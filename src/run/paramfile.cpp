#include "run/paramfile.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "common/listdirected.h"
#include "common/run_options.h"
#include "common/screen.h"
#include "run/fatal.h"
#include "run/text.h"

namespace grelvantor {

namespace {

constexpr const char* kRoutine = "ReadPara";
constexpr std::size_t kNameLength = 500;    // field of the genotype and output names
constexpr int32_t kSeedLimit = 2147483646;  // a larger |seed| overflows the generator

// The list of the SNP-only layouts, used in two messages of record 20.
constexpr const char* kSnpLayouts =
    "  1: 2-rows\n"
    "  2: 1-column\n"
    "  3: 1-row of bytes\n"
    "  4: Plink .ped format\n"
    "  5: Plink .bed format";

const std::string& layout_text() {
  static const std::string text =
      std::string("Parameter DataForm (0,1,2,3,4,5) = Individual data in\n  0: 1-row\n") +
      kSnpLayouts;
  return text;
}

// Item text of each record (index 1..24), as its messages name it.
const std::array<std::string, 25>& item_texts() {
  static const std::array<std::string, 25> items{
      "",
      "#individuals",
      "#loci",
      "AllSNP",
      "missing allele",
      "random number seed",
      "genotype file name",
      "output file name",
      "parameter Scaling",
      "Parameter K_LOW (Minimum K)",
      "Parameter K_HIGH (Maximum K)",
      "Parameter NumRun (#Replicate runs)",
      "Q update method ",
      "Parameter OutAlleleFre (1/0=output allele frequency=Y/N)",
      "Parameter PopDataQ (1/0=population data available=Y/N)",
      "Parameter PopFlagQ (1/0=use population data=Y/N)",
      "parameter Model",
      "Parameter LocusFst (1/0=Estimate locus-specific F-statistics=Y/N)",
      "Parameter UseKMeans (1/0=Use K-means clustering method=Y/N)",
      "Parameter IndivLocQ (1/0=Individual location data available=Y/N)",
      layout_text(),
      "Parameter LocusAdmixQ (0/1: Individual-locus admixture estimation = No/Yes)",
      "Parameter Mthd_R (0/1/2: Compute relatedness = No/Dolv/LynchRitland)",
      "Parameter KinShipQ (0/1: Kinship estimation = No/Yes)",
      "Parameter FrePrior (0/1/2=Undefined/equal/unequal prior allele freq)",
  };
  return items;
}
const std::string& item(int record) { return item_texts()[static_cast<std::size_t>(record)]; }

constexpr const char* kModelItem =
    "Parameter Model (1/2/3/4=Mixture/Admixture/Hybridization/Migration)";

std::string trim(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return std::string(text);
}

[[noreturn]] void stop(const std::string& message) { stoponerror(message, kRoutine); }

[[noreturn]] void stop_unreadable_file() {
  stop("Error opening parameter file, " + options.paraname + "!");
}

// The reading-error message of a record (all but record 22, which does not stop).
[[noreturn]] void stop_reading(int record) {
  if (record == 12) stop("Error reading " + item(12) + "(=0/1/2)");
  if (record == 20) {
    stop("Error reading " + layout_text() + "\nError in input file: " + options.paraname + "!");
  }
  stop("Error reading " + item(record) + " in input file: " + options.paraname + "!");
}

// The 24 values, each the first value of its own line.
class RecordReader {
 public:
  explicit RecordReader(TextLineSource& source) : source_(source) {}

  // Reads record `record` as an integer; a status other than ok is returned for the caller to
  // handle (only record 22 does that), an unreadable file stops.
  ReadStatus try_integer(int32_t& value) {
    ListRecord rec(source_);
    const ReadStatus status = rec.read(value);
    if (status == ReadStatus::read_error) stop_unreadable_file();
    return status;
  }
  int32_t integer(int record) {
    int32_t value = 0;
    if (try_integer(value) != ReadStatus::ok) stop_reading(record);
    return value;
  }
  std::string text(int record) {
    ListRecord rec(source_);
    std::string value;
    const ReadStatus status = rec.read_text(value);
    if (status == ReadStatus::read_error) stop_unreadable_file();
    if (status != ReadStatus::ok) stop_reading(record);
    return value;
  }

 private:
  TextLineSource& source_;
};

void check_zero_one(int32_t value, int record, const char* suffix) {
  if (value != 0 && value != 1) stop(item(record) + suffix);
}

// Records 6 and 7: a name from the command line wins; either way the directory part is replaced
// by the parameter file's directory. Nothing is cut: an over-long name stops.
void take_name(std::string& field, const std::string& file_value, int record) {
  if (trim(field).empty()) field = trim(file_value);
  field = rebase_name(field, options.prjtpath);
  if (field.size() > kNameLength) {
    stop("The " + item(record) + ", " + field + ", is longer than 500 characters!");
  }
}

}  // namespace

std::string directory_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash + 1));
}

std::string file_name_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string rebase_name(std::string_view name, std::string_view directory) {
  return std::string(directory) + file_name_part(name);
}

void derive_options() {
  options.freprior1 = options.FrePrior;
  if (options.FrePrior != 1 && options.Scaling > 0) options.FrePrior = 1;
  if (options.UseKMeans > 0 || options.qfindmthd > 0 || options.FrePrior <= 0) {
    if (options.Mthd_R < 1) options.Mthd_R = 1;
  } else {
    options.Mthd_R = 0;
  }
}

void ReadPara() {
  namespace fs = std::filesystem;
  const LocalStamp stamp = local_stamp();
  options.date1 = stamp.date;
  options.time1 = stamp.time;
  options.prjtpath.clear();

  if (trim(options.paraname).empty()) stop("Parameter file is missing!");
  std::error_code ec;
  if (!fs::exists(options.paraname, ec)) {
    stop("Parameter file, " + options.paraname + ", does not exist!");
  }
  // The program runs on Linux: the separator is '/' whatever PATH holds.
  options.platformslash = '/';
  options.prjtpath = directory_part(options.paraname);
  screen_line("Reading parameter file: " + options.paraname);

  // Only a regular file: a directory cannot be read, and a device such as /dev/zero would be
  // read for ever.
  if (!fs::is_regular_file(options.paraname, ec)) stop_unreadable_file();
  TextLineSource source(options.paraname);
  if (!source.is_open()) stop_unreadable_file();
  RecordReader file(source);

  // 1, 2: sizes of the data.
  int32_t value = file.integer(1);
  if (options.numindiv == 0) options.numindiv = value;
  options.cnumindiv = itod(options.numindiv);
  if (options.numindiv < 1) stop("#individuals, " + options.cnumindiv + ", is too small!");

  value = file.integer(2);
  if (options.NumLoci == 0) options.NumLoci = value;
  options.cnumloci = itod(options.NumLoci);
  if (options.NumLoci < 1) stop("#NumLoci, " + options.cnumloci + ", is too small!");

  // 3, 4: SNP data and the missing-allele code (three characters, left-justified).
  options.AllSNP = file.integer(3);
  if (options.AllSNP != 0 && options.AllSNP != 1) stop("Parameter AllSNP must be 1/0 (Y/N)");

  std::string missing = file.text(4).substr(0, 3);
  missing.resize(3, ' ');
  const std::size_t first = missing.find_first_not_of(' ');
  options.missing = first == std::string::npos ? missing : missing.substr(first) +
                                                                std::string(first, ' ');

  // 5: the seed. A positive seed starts the generator from its negative.
  value = file.integer(5);
  if (value < -kSeedLimit || value > kSeedLimit) stop_reading(5);
  if (options.idum == 0) options.idum = value;
  options.iseed = options.idum;
  if (options.idum > 0) options.idum = -options.idum;

  // 6, 7: genotype and output names, beside the parameter file.
  const std::string data_value = file.text(6);
  take_name(options.dataname, data_value, 6);
  if (!fs::exists(options.dataname, ec)) {
    stop("Data file, " + options.dataname + ", does not exist!");
  }
  const std::string out_value = file.text(7);
  take_name(options.outfile, out_value, 7);

  // 8 to 11: scaling, the K range and the replicate runs (the final values are checked).
  value = file.integer(8);
  if (options.Scaling == -1) options.Scaling = value;
  if (options.Scaling < 0 || options.Scaling > 4) {
    stop("Parameter Scaling must be 4/3/2/1/0 for very_strong/strong/medium/weak/no scaling!");
  }

  value = file.integer(9);
  if (options.K_LOW == 0) options.K_LOW = value;
  if (options.K_LOW < 1) {
    stop(item(9) + ", " + itod(options.K_LOW) + ", is too low! The minimum value is 1");
  }
  if (options.K_LOW > options.numindiv) {
    stop(item(9) + ", " + itod(options.K_LOW) + ", is too high! The maximum value is " +
         options.cnumindiv);
  }

  value = file.integer(10);
  if (options.K_HIGH == 0) options.K_HIGH = value;
  if (options.K_HIGH < options.K_LOW) {
    stop(item(10) + ", " + itod(options.K_HIGH) + ", is too low! It cannot be smaller than K_LOW");
  }
  if (options.K_HIGH > options.numindiv) {
    stop(item(10) + ", " + itod(options.K_HIGH) + ", is too high! The maximum value is " +
         options.cnumindiv);
  }

  value = file.integer(11);
  if (options.NumRun == 0) options.NumRun = value;
  if (options.NumRun < 1) stop(item(11) + " is too low! The minimum value is 1");

  // 12 to 15: search criterion, outputs and population data.
  options.qfindmthd = file.integer(12);
  if (options.qfindmthd < 0 || options.qfindmthd > 2) {
    stop(item(12) + "must be =0/1/2 for using assignment_prob/relatedness/mixed(both)");
  }
  options.OutAlleleFre = file.integer(13);
  check_zero_one(options.OutAlleleFre, 13, " is out of range!");
  options.PopDataQ = file.integer(14);
  check_zero_one(options.PopDataQ, 14, " is out of range!");
  options.PopFlagQ = file.integer(15);
  check_zero_one(options.PopFlagQ, 15, " is out of range!");
  if (options.PopFlagQ == 1 && options.PopDataQ == 0) {
    stop("Population data flag cannot be used because population data are unavailable!");
  }

  // 16: the model; migration needs one fixed K and population data.
  value = file.integer(16);
  if (options.Model == 0) options.Model = value;
  if (options.Model < 1 || options.Model > 4) {
    stop(std::string(kModelItem) + " is out of range {1,2,3,4}!");
  }
  if (options.Model == 4) {
    if (options.K_HIGH != options.K_LOW) {
      stop("For migration model, #(assumed populations) must be fixed and equal to #(sampling "
           "locations) or #(known populations)!");
    }
    if (options.PopDataQ == 0) {
      stop("For migration model, population data must be available in genotype data!");
    }
  }

  // 17 to 19.
  options.LocusFst = file.integer(17);
  check_zero_one(options.LocusFst, 17, " is out of range {0,1}!");
  options.UseKMeans = file.integer(18);
  check_zero_one(options.UseKMeans, 18, " is out of range {0,1}!");
  options.IndivLocQ = file.integer(19);
  check_zero_one(options.IndivLocQ, 19, " is out of range {0,1}!");

  // 20: the genotype file layout. Layouts 1 to 5 hold SNPs only; the binary and PLINK layouts
  // (3 to 5) carry no population labels, flags or locations, which would be left unfilled.
  options.DataForm = file.integer(20);
  if (options.DataForm < 0 || options.DataForm > 5) {
    stop(layout_text() + "\nData format out of range {0,1,2,3,4,5}!");
  }
  if (options.DataForm >= 1 && options.AllSNP != 1) {
    stop(std::string("When individual data are formatted in\n") + kSnpLayouts +
         ",\nall loci must be SNPs (#allele/locus < 3)!");
  }
  if (options.DataForm >= 3) {
    const std::array<std::pair<int32_t, int>, 3> extras{
        {{options.PopDataQ, 14}, {options.PopFlagQ, 15}, {options.IndivLocQ, 19}}};
    for (const auto& [flag, record] : extras) {
      if (flag == 1) {
        stop(item(record) + " must be 0 with DataForm " + itod(options.DataForm) +
             ": this genotype file layout holds no such data!");
      }
    }
  }

  // 21.
  value = file.integer(21);
  check_zero_one(value, 21, " is out of range {0,1}!");
  options.LocusAdmixQ = value == 1;

  // 22: an unreadable estimator is no reason to stop; the default 1 is assumed.
  if (file.try_integer(value) != ReadStatus::ok) {
    screen_line("Error reading " + item(22) + "!\nThe default Mthd_R = 1 is assumed");
    value = 1;
  }
  if (value < 0 || value > 2) stop(item(22) + " is out of range {0,1,2}!");
  if (options.Mthd_R == -1) options.Mthd_R = value;

  // 23, 24: the file values are checked even when the command line replaced them.
  value = file.integer(23);
  check_zero_one(value, 23, " is out of range {0,1}!");
  if (options.KinShipQ == -1) options.KinShipQ = value;

  value = file.integer(24);
  if (value < 0 || value > 2) stop(item(24) + " is out of range {0,1,2}!");
  if (options.FrePrior == -1) options.FrePrior = value;

  derive_options();
}

}  // namespace grelvantor
