// Outside tools in tests: a check that needs a program from outside the
// project (tshark, ffmpeg, openssl, coturn, Debian's Python, ...) skips where
// the program is missing on a developer's machine, but fails under CI=true:
// there scripts/install-deps.sh installed every tool, so a missing one means
// the independent check silently stopped running, and a skip reads as a pass.
//
// Example:
//
//   const std::string tshark = test::FindTool("tshark");
//   if (tshark.empty()) {
//     NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
//   }
//
// The argument may stream several parts: NORVANE_SKIP_WITHOUT_TOOL("a" << b).
// Use it only in a test body or fixture SetUp (it returns from the function).

#ifndef TEST_TOOL_CHECK_H_
#define TEST_TOOL_CHECK_H_

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace test {

// True when the environment says the tests run in CI (CI=true).
inline bool OutsideToolsRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace test

#define NORVANE_SKIP_WITHOUT_TOOL(why)                                       \
  do {                                                                       \
    if (::test::OutsideToolsRequired()) {                                    \
      GTEST_FAIL() << "an outside tool this check needs is missing under "   \
                      "CI=true: "                                            \
                   << why;                                                   \
    }                                                                        \
    GTEST_SKIP() << why;                                                     \
  } while (0)

#endif  // TEST_TOOL_CHECK_H_
