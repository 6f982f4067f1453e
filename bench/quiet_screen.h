// Sends the program's screen output to /dev/null while an object lives, so that a benchmark's own
// report on standard output stays readable.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace grelvantor {

struct QuietScreen {
  int saved = -1;
  QuietScreen() {
    std::cout.flush();
    std::fflush(stdout);
    saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      close(null);
    }
  }
  ~QuietScreen() {
    std::cout.flush();
    std::fflush(stdout);
    if (saved >= 0) {
      dup2(saved, 1);
      close(saved);
    }
  }
  QuietScreen(const QuietScreen&) = delete;
  QuietScreen& operator=(const QuietScreen&) = delete;
};

}  // namespace grelvantor
