// The program's version banner: on the screen at start-up, and as the first lines of every
// result file. Also the two shared separator texts.
#pragma once

#include <string>

namespace grelvantor {

inline constexpr const char* kVersion = "1.5.0.0";
inline constexpr const char* kBuild = "20240925";

extern std::string prntline;  // 65 '-'
extern std::string blnk82;    // 82 blanks

std::string version_line();  // "Grelvantor, Version 1.5.0.0, Build 20240925"
void ShowVersion();                            // to the screen (process 0)
void ShowVersion(const std::string& file);     // replaces file with the banner (process 0)

}  // namespace grelvantor
