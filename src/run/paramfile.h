// The parameter file: 24 values in a fixed order, one per line, read free-format (see
// common/listdirected.h: the first value of a line is taken, the rest of the line is a comment,
// empty lines are passed over).
//
// ReadPara lets an option given on the command line take a value's place (the file value must
// still be readable), checks every value, stops on the first bad one through stoponerror, puts
// the parameter file's directory in front of the genotype and output names, and derives
// iseed, freprior1, the Scaling rule for FrePrior and the rule for Mthd_R.
//
// Paths: the separator is always '/'. The directory part of the genotype and output names is
// dropped and the parameter file's directory (prjtpath) put in front, so every file the program
// reads or writes lies beside the parameter file.
#pragma once

#include <string>
#include <string_view>

namespace grelvantor {

// Reads options.paraname; writes the fields of RunOptions that the file sets and the derived
// ones. Every process calls it after InitializeThreads; process 0 alone prints. No collectives:
// every process reads the same file and takes the same decisions (and stops at the same record).
void ReadPara();

// The directory part of a path up to and including its last '/' (empty when it holds none).
std::string directory_part(std::string_view path);
// The file name of a path: what follows its last '/' (the whole path when it holds none).
std::string file_name_part(std::string_view path);
// name with its directory part replaced by directory.
std::string rebase_name(std::string_view name, std::string_view directory);

// The derivations that follow the 24 records: freprior1, the Scaling rule for FrePrior and the
// rule for Mthd_R (reads and writes options).
void derive_options();

}  // namespace grelvantor
