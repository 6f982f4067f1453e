// The program's version banner: on the screen at start-up, and as the first lines of every
// result file. Also the two shared separator texts.
#pragma once

#include <string>

#include "common/output_file.h"

namespace grelvantor {

inline constexpr const char* kVersion = "1.5.0.0";
inline constexpr const char* kBuild = "20240925";

extern std::string prntline;  // 65 '-'
extern std::string blnk82;    // 82 blanks

std::string version_line();  // "Grelvantor, Version 1.5.0.0, Build 20240925"
void ShowVersion();                            // to the screen (process 0)
// The banner at the head of a run's result file, which the report goes on to fill (process 0).
void ShowVersion(OutputFile& report);

}  // namespace grelvantor
