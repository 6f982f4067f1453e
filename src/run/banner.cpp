#include "run/banner.h"

#include <fstream>

#include "common/screen.h"
#include "run/fatal.h"

namespace grelvantor {

std::string prntline;
std::string blnk82;

namespace {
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

void ShowVersion(const std::string& file) {
  set_separators();
  std::ofstream out(file, std::ios::out | std::ios::trunc);
  out << prntline << '\n' << version_line() << '\n' << prntline << '\n' << '\n';
  out.close();
  if (!out) stoponerror("Error writing result file, " + file + "!", "ShowVersion");
}

}  // namespace grelvantor
