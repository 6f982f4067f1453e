// Files the program writes and deletes, and the regular-file test of the files it reads.
//
// Every file that is created or rewritten goes through OutputFile: the bytes are written to a new
// temporary file in the same folder (created exclusively, so an existing link, FIFO or device at
// any name is never followed or opened) and renamed onto the final name only when every byte was
// written and the file closed without error. A crash, a kill or a full disk therefore never
// leaves a partial file under a final name, and a link placed at the final name is replaced, not
// followed. Appends (progress records) refuse anything but a regular file with a single name.
//
// No collectives; any process, any thread that owns the object.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace grelvantor {

class OutputFile {
 public:
  // Creates the temporary file beside path; ok() is false when that fails.
  explicit OutputFile(std::string path);
  ~OutputFile();  // an uncommitted temporary file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view bytes);
  void line(std::string_view text);  // text, then a line end
  // False as soon as any step so far failed (creation or a write).
  bool ok() const { return ok_; }
  // Flushes, closes and renames into place; false (and no file under the final name is
  // touched) when any step failed. A second call returns false.
  bool commit();
  // Drops the temporary file without touching the final name.
  void discard();

  const std::string& path() const { return path_; }
  const std::string& temporary_path() const { return temporary_; }

 private:
  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  bool ok_ = false;
};

// The whole of a file in one call, through OutputFile.
bool replace_file(const std::string& path, std::string_view bytes);
// Appends bytes to path, creating it when absent. False when path exists but is not a regular
// file of one name (a link is not followed; a hard link is not written to) or when any byte could
// not be written.
bool append_to_file(const std::string& path, std::string_view bytes);

// Deletes the name path when it is anything but a folder: a file, a link (never what it points
// to), a FIFO. A folder, empty or not, is never deleted: the C library's remove and
// std::filesystem::remove would take an empty one, and a folder under a file name of the program
// is not the program's to delete. Returns no error when the name is gone or was never there, else
// why it stays ("Is a directory" for a folder).
std::error_code remove_file(const std::string& path);

// Whether path names an existing regular file (a link to one counts; a FIFO, a device or a
// folder does not).
bool is_regular_file(const std::string& path);
// Opens path for reading in binary mode only when it is a regular file; nullptr otherwise.
// The test and the open look at the same file: the descriptor is checked after opening, so a
// name swapped in between cannot make the program block on a FIFO.
std::FILE* open_regular_file(const std::string& path);

// --- Test seam ----------------------------------------------------------------------------------
// When set, every OutputFile whose final name ends with `suffix` fails its writes as a full disk
// would; an empty suffix turns the failure off.
void set_output_failure_for_tests(std::string suffix);
// The environment variable GRELVANTOR_KILL_BEFORE_RENAME, when set to a suffix, makes the program
// kill itself (SIGKILL) at the moment a complete OutputFile whose final name ends with it would be
// renamed into place: what a kill at that moment leaves, for the end-to-end tests.

}  // namespace grelvantor
