#include <gtest/gtest.h>

#include "support/process.h"

namespace grelvantor::testing {
namespace {

const char* kBanner =
    "-----------------------------------------------------------------\n"
    "Grelvantor, Version 1.5.0.0, Build 20240925\n"
    "-----------------------------------------------------------------\n";

TEST(Banner, SerialProgramPrintsTheBanner) {
  const auto r = run_process({program_path("serial")});
  EXPECT_EQ(r.out.substr(0, std::string(kBanner).size()), kBanner);
}

}  // namespace
}  // namespace grelvantor::testing
