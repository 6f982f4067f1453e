// The command line: options of the form CODE:value and the help word.
//
// getcommands resets RunOptions to its sentinels and defaults, applies the options and collects
// every message in options.keyinfor without printing anything (the process layout does not exist
// yet); options.keyerror tells that an option was rejected and options.keystop that the help word
// was given. The driver shows the messages after the banner. Nothing here stops the program.
//
// Options (the code is three characters, upper case, compared byte for byte):
//   INP OUT GEN  texts (file names; GEN and OUT at most 500 characters)
//   RAN          integer seed, |seed| at most 2147483646 (0 = not given)
//   LOC IND K_1 K_2 RUN   integers, at least 1;  OMP 1..1024
//   SCA 0..4  MPI 0..2  SKI 0..2  KIN 0..1  RAL 0..2  FRE 0..2  COP 0..2  LON 0..1
// Each code may be given once; a repeated, invalid or unrecognised argument is ignored with a
// message. An argument longer than 599 characters is refused whole, never cut. An empty or
// all-blank argument ends the command line: each non-empty argument after it is ignored with a
// message naming it.
#pragma once

#include <string>
#include <vector>

namespace grelvantor {

// Reads the program's arguments (argv[0] is the program name). Writes options (RunOptions) and
// layout.ompthd / layout.thd0q. Every process calls it, before InitializeThreads; no collectives.
// The MPI: and OMP: values are stored only in a build with MPI (the serial program checks them
// but keeps one process and one thread).
void getcommands(int argc, const char* const* argv);

// The same on a list of words (words[0] is the program name); store_parallel_options chooses
// whether MPI: and OMP: values are stored. For tests and for the entry above.
void getcommands(const std::vector<std::string>& words, bool store_parallel_options);

// The help text appended to keyinfor for the help word.
const std::string& help_text();

}  // namespace grelvantor
