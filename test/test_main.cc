// main() of every unit-test binary: death tests run in a fresh process
// ("threadsafe" style) because the code under test starts threads.
#include "gtest/gtest.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
