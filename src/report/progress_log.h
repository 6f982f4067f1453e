// Progress of the clustering search: the table on the screen and the binary progress records.
//
// At every progress point the annealing search (process 0 only) calls midresult, which prints one
// line of the search table and, unless thinned, stores one record in the buffer log_var. The
// buffer holds up to 20 records and is appended to <croutfile>.Log1 when it is full and at the
// last point of a search. midresulthead prints the heading of the table (unit 6, the screen) or
// starts the text log <croutfile>.Log with its heading line (unit 7); formlog (report.h) turns
// the records of .Log1 into the rows of that text log after the run's report, and
// rebuild_progress_records turns them back into records when a finished search is resumed.
//
// Record of .Log1, little-endian, no padding or marks, 44 + 8K bytes (K = current numpop):
//   0 step (int32), 4 iterate (int64), 12 move rate % (double, at most 99.9999),
//   20 time of day "ss:mm:hh" (8 chars), 28 current logL (double), 36 best logL (double),
//   44 Fst of K clusters (float), 44 + 4K Fis of the same clusters (float).
// The clusters of a record are listed in the order in which individuals 1..N first meet them;
// positions of clusters with no member hold 0.
//
// Vocabulary: "progress point" = one call of midresult; "stored" = the point also becomes a
// record (with more than 100 clusters and more than 102400 iterates only every M-th point is,
// M = nint(2 ln(K + 0.125))).
#pragma once

#include <array>
#include <cstdint>

#include "common/array.h"

namespace grelvantor {

inline constexpr int32_t kLogRecordSlots = 20;

// The record buffer (program-wide; created at the first stored record and never freed).
struct LogVar {
  Array1<int32_t> log_it;                 // (1:20) temperature step
  Array1<int64_t> log_iter;               // (1:20) iterate
  Array1<double> log_rate;                // (1:20) move rate in percent, at most 99.9999
  Array1<std::array<char, 8>> log_c8;     // (1:20) time of day, seconds first
  Array2<double> log_log;                 // (1:2, 1:20) current and best log likelihood
  Array2<float> log_h;                    // (1:2K, 1:20) Fst of the listed clusters, then Fis
  int32_t numlogrec = 0;                  // records in the buffer, 0..20; the search sets 0
};

extern LogVar log_var;

// One progress point of the search. Prints the table line (K, run, step, iterate, rate, time,
// current and best log likelihood, Fst and Fis of up to five clusters), stores the record when
// the thinning rule lets it, and appends the buffer to <croutfile>.Log1 when it reaches 20
// records or when final_call is 1 (the last point of a search, which is always stored).
// counter: progress lines printed so far in this search (0 at the first and the last call).
// Reads RunContext (numpop, cnumpop, Replicate, croutfile), numindiv, ClusterID, Fst, Fis;
// writes log_var. Process 0 only (the caller guards), one thread, no collectives.
void midresult(int32_t step, int64_t iterate, double rate, double current, double best,
               int32_t counter, int32_t final_call);

// Deletes the progress records <croutfile>.Log1 and the text log <croutfile>.Log of the run, for
// a search that starts afresh: the rows of a search that an earlier start abandoned (killed, its
// checkpoint missing, refused or deleted by the skip level) must not become part of this run's
// log. A text log found when a search resumes is then always that very search's. A resumed search
// keeps both and appends. Stops the program when a file under either name cannot be deleted.
// Reads RunContext (croutfile). Process 0 only, no collectives.
void discard_progress_records();

// For a search that resumes from its checkpoint: when <croutfile>.Log1 is absent but the text log
// <croutfile>.Log is there (the search finished and its run was put in place, which deleted the
// records), writes .Log1 anew, whole, from the rows of .Log, so that the resumed search appends
// to every record of the finished one and the next formlog writes each row as it was. Reading
// stops at the first line that is not exactly a row of this run's log (after a heading of this K
// and iterations): the rows before it are kept, and a warning on the screen names that line and
// the number of rows kept. A carriage return before a line feed belongs to the line end.
// Anything already under the name .Log1 (the records of an interrupted search) is left alone.
// Stops the program when .Log cannot be read or .Log1 cannot be written.
// iterations: the checkpoint's move count, which formlog also gave the log.
// Reads RunContext (numpop, cnumpop, Replicate, croutfile). Process 0 only, no collectives.
void rebuild_progress_records(int64_t iterations);

// Heading of the search table. unit 6: prints an empty line and the heading of the screen table
// (min(K, 5) Fst and Fis columns), reusing the heading built last when its columns are unchanged.
// unit 7: replaces <croutfile>.Log with a file holding only the heading line of the text log
// (K Fst and K Fis columns). iterate sets the width of the Iterate column.
// Reads RunContext and the cached integer texts; process 0 only, no collectives.
void midresulthead(int32_t unit, int64_t iterate);

}  // namespace grelvantor
