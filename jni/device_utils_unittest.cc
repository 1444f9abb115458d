/*
 * Checks the device utilities' text-to-figure helpers against fixed inputs, including empty,
 * malformed and zero ones.
 */
#include "jni/device_utils.h"

#include <string>

#include "gtest/gtest.h"

namespace vexo {
namespace android {
namespace {

TEST(JniDeviceUtilsTest, DerivedValues) {
  struct Case {
    const char* freq;
    const char* cores;
    const char* ability;
  };
  // CPU ability is frequency times cores, as in 2.5 × 4 = 10. The cases show an unreadable
  // frequency ("" or "abc") and a negative core count each counting as 1.
  for (const Case& c : {Case{"", "8", "8.000000"}, Case{"2.5", "4", "10.000000"},
                        Case{"abc", "-3", "1.000000"}, Case{"1800000", "8", "14400000.000000"}}) {
    EXPECT_EQ(internal::CpuAbilityFromTexts(c.freq, c.cores), c.ability) << c.freq << c.cores;
  }
  // 3000 / 1024 = 2.9297, printed to two decimals as 2.93.
  EXPECT_EQ(internal::MemoryCapacityFromText("3000"), "2.93");
  EXPECT_EQ(internal::MemoryCapacityFromText(""), "0.00");
  EXPECT_EQ(internal::CpuBrandFromName("Qualcomm,SM8550,Snapdragon"),
            "Qualcomm_SM8550_Snapdragon");
  // The second statm field gives the pages: 2560 × 4096 bytes = 10485760 bytes = 10 MB. A missing
  // field or a zero page size gives "0".
  EXPECT_EQ(internal::ProcessMemoryMBFromStatm("9000 2560 12 0 0 0 0\n", 4096), "10");
  EXPECT_EQ(internal::ProcessMemoryMBFromStatm("9000", 4096), "0");
  EXPECT_EQ(internal::ProcessMemoryMBFromStatm("9000 2560", 0), "0");
  EXPECT_EQ(GetNetType(), "");
  // The process's own figure is a plain non-negative number.
  EXPECT_EQ(GetProcessMemoryMB().find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace android
}  // namespace vexo
