// How the fuzzer judges a run and keeps a finding, shared by the mutation kinds and the share
// cases.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace grelvantor::testing {

// Errors only: with allocator_may_return_null=1 the address sanitizer also writes a warning
// ("WARNING: AddressSanitizer failed to allocate ...") for an allocation it refuses, and the
// program then stops with its own out-of-memory message, which is right.
inline bool sanitizer_report(const std::string& err) {
  return err.find("ERROR: AddressSanitizer") != std::string::npos ||
         err.find("runtime error:") != std::string::npos ||
         err.find("ERROR: LeakSanitizer") != std::string::npos ||
         err.find("terminate called") != std::string::npos;
}

// One run for the finding's notes: its command, exit status and output.
inline std::string run_record(const std::vector<std::string>& args, const ProcessResult& r) {
  std::string command;
  for (const std::string& a : args) command += " '" + a + "'";
  return "program" + command + "\nstatus " + std::to_string(r.status) + "\n--- stdout\n" + r.out +
         "\n--- stderr\n" + r.err;
}

// Copies the run folder (with its subfolders) to <findings>/<name> and writes the notes beside
// it in FINDING.txt.
inline void keep_finding(const std::filesystem::path& from, const std::filesystem::path& findings,
                         const std::string& name, const std::string& notes) {
  const std::filesystem::path to = findings / name;
  std::filesystem::create_directories(to);
  std::error_code ec;
  std::filesystem::copy(from, to,
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::overwrite_existing,
                        ec);
  write_file(to / "FINDING.txt", notes);
}

}  // namespace grelvantor::testing
