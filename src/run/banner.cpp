/*
 * Writes the version banner (dashes, version line, dashes, blank line) either to the screen line
 * by line or to a report file in one write, refilling the shared separators first each time.
 */
#include "run/banner.h"

#include "common/screen.h"

namespace grelvantor {

std::string prntline;
std::string blnk82;

namespace {
// Runs on each call, so both separators have their lengths before any banner text uses them.
void set_separators() {
  prntline.assign(65, '-');
  blnk82.assign(82, ' ');
}
}  // namespace

std::string version_line() {
  return std::string("Grelvantor, Version ") + kVersion + ", Build " + kBuild;
}

void ShowVersion() {
  set_separators();
  screen_line(prntline);
  screen_line(version_line());
  screen_line(prntline);
  screen_line("");
}

void ShowVersion(OutputFile& report) {
  set_separators();
  report.write(prntline + "\n" + version_line() + "\n" + prntline + "\n\n");
}

}  // namespace grelvantor
