// Turns fatal stops into exceptions for the duration of a test, so a test can check the message
// and routine of a stop without ending the test program.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "run/fatal.h"

namespace grelvantor::testing {

struct FatalStopError : std::runtime_error {
  FatalStop stop;
  explicit FatalStopError(FatalStop s) : std::runtime_error(s.message), stop(std::move(s)) {}
};

// Installs the throwing handler in its constructor and restores the default in its destructor.
class CaptureFatal {
 public:
  CaptureFatal();
  ~CaptureFatal();
  CaptureFatal(const CaptureFatal&) = delete;
  CaptureFatal& operator=(const CaptureFatal&) = delete;
};

// Runs action and expects it to end in a fatal stop with this message and routine (a gtest
// failure otherwise). Returns the stop that was met, if any.
FatalStop expect_fatal_stop(const std::function<void()>& action, const std::string& message,
                            const std::string& routine);

}  // namespace grelvantor::testing
