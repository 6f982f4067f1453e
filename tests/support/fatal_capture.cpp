/*
 * Lets a test meet a fatal stop as a thrown FatalStopError while a CaptureFatal is alive, then
 * checks the stop's message and routine.
 */
#include "support/fatal_capture.h"

#include <gtest/gtest.h>

namespace grelvantor::testing {

CaptureFatal::CaptureFatal() {
  set_fatal_handler([](const FatalStop& stop) { throw FatalStopError(stop); });
}

CaptureFatal::~CaptureFatal() { set_fatal_handler({}); }

FatalStop expect_fatal_stop(const std::function<void()>& action, const std::string& message,
                            const std::string& routine) {
  CaptureFatal capture;
  try {
    action();
  } catch (const FatalStopError& e) {
    EXPECT_EQ(e.stop.message, message);
    EXPECT_EQ(e.stop.routine, routine);
    return e.stop;
  }
  // Reached only when action returned normally; an exception of any other type passes through
  // uncaught.
  ADD_FAILURE() << "expected a fatal stop: " << message;
  return {};
}

}  // namespace grelvantor::testing
