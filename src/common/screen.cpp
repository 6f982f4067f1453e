/*
 * Both writers return at once on any process but 0; otherwise they write to stdout and flush it.
 */
#include "common/screen.h"

#include <cstdio>

#include "common/run_context.h"

namespace grelvantor {

void screen_write(std::string_view text) {
  if (!layout.thd0q) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void screen_line(std::string_view text) {
  if (!layout.thd0q) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The line end is written before the flush, so each line appears whole.
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace grelvantor
