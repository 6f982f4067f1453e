// Results reports, progress logs and the summary across K and runs (process 0).
//
// The result file of a run, <croutfile>, is built whole in one OutputFile: the banner, the body
// (Output), then, once its side files .Q and .Admix.Log and the text progress log .Log are
// written, it is renamed into place (put_report_in_place). The run loop treats an existing result
// file as a finished run, so it must never appear incomplete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/output_file.h"

namespace grelvantor {

// Appends the body of the run's result file to report (which holds the banner), writes the side
// files <croutfile>.Q and <croutfile>.Admix.Log, and merges and deletes the part files of the
// processes (locus F-statistics .F.<rank>, allele frequencies .Freq.<rank>). A file that cannot
// be written, or a part file that is missing or malformed, stops the program with a message
// naming it, and the report is dropped.
// Reads RunOptions, ParallelLayout, RunContext, SampleInfo, GenotypeStore, InbreedingSummary,
// Partition, AdmixtureResult (and through the hybrid and migration sections their result).
// Process 0 only, one thread, no collectives.
void Output(OutputFile& report, int32_t run, int64_t iterations, double best_logl);
// Writes the text progress log <croutfile>.Log from the records of .Log1, which it keeps; false
// when the log could not be written.
bool formlog(int64_t iterations);
// Renames the finished report into place once the text log is written (log_written), then
// deletes the progress records .Log1. Otherwise, or when the rename fails, drops the report and
// stops naming the file that failed; the records stay for the next start.
// Process 0 only, no collectives.
void put_report_in_place(OutputFile& report, bool log_written);
void outputsum();

// What an existing result file records of the data its run was computed from: the texts after
// the labels of the number of individuals, the number of all loci, the genotype file and the
// data layout in its run parameters, each empty when the file holds no such line; and the check
// value of the genotypes without the blanks around it, absent when the file holds no such line
// (result files of earlier versions) and empty when the line holds no value.
struct RecordedData {
  std::string individuals, loci, genotype_file, data_form;
  std::optional<std::string> genotype_check;
};
// Reads the run parameters of the result file `path`; false when it is no regular file that can
// be read. Any process, no collectives.
bool read_recorded_data(const std::string& path, RecordedData& recorded);
// Writes file whole with the allele-frequency blocks of this process's loci (a file left by an
// interrupted attempt is replaced). Every process calls it together: with more than one process
// it makes one all-reduce (minimum of one 32-bit integer) so that a failed write on any process
// stops all of them with the same message.
void wrtallelefre(const std::string& file);

}  // namespace grelvantor
