/*
 * Checks LeadingInt32 on edge inputs, then checks the provider and VDeviceInfoImp against fixed
 * device facts and a recording configuration store. The facts are keyed by their platform getter
 * names. The device-id override is process-wide, so the fixture clears it after each test. The
 * last test compares "memMB" with the kernel's resident-set figure.
 */
#include "vexo_native/VexoEngine/VContext/VDeviceInfoImp.h"

#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"

namespace VexoEngine {
namespace {

TEST(LeadingInt32Test, ReadsTheLeadingNumber) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // Covers a stop at the dot, leading blanks, a sign with no digit, the exact int32 bounds, one
  // past the maximum, and a digit run long enough to trip the early exit.
  const Case cases[] = {{"12.7", 12},        {"  -3x", -3},        {"+8", 8},
                        {"", 0},             {"abc", 0},           {"- 4", 0},
                        {"2147483647", 2147483647},                {"2147483648", 0},
                        {"-2147483648", INT32_MIN},                {"99999999999999999999", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(LeadingInt32(c.text), c.value) << "\"" << c.text << "\"";
  }
}

class DeviceInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    facts_.values = {{"getDeviceType", "phone"},     {"getSdkVersion", "33"},
                     {"getUniqueDeviceId", "java-id"}, {"getDeviceMode", "Pixel"},
                     {"getOsType", "android"},       {"getOsVersion", "13"},
                     {"getSdkType", "native"},       {"getCpuMaxFreq", "2.5"},
                     {"getCpuCoreCount", "8"},       {"getCpuName", "Arm,Cortex,A78"},
                     {"getTotalMemory", "8192"},     {"getDataDirectory", "/data/x"}};
    // "roomid" exists only in the store, so asking for it exercises the fallthrough for unknown
    // keys.
    store_.base_info["roomid"] = "r9";
  }
  // Without this, an id set by one test would leak into every later test; a throwaway
  // VDeviceInfoImp is built just to reach setDeviceId.
  void TearDown() override { VDeviceInfoImp(&facts_).setDeviceId(""); }

  std::string Provide(const std::string& key) { return DeviceInfoProviderValue(key, &facts_, &store_); }

  engine_test::FixedDeviceFacts facts_;
  engine_test::RecordingConfigStore store_;
};

TEST_F(DeviceInfoTest, ProviderKeys) {
  // Facts of 2.5 and 8 give a cpuability of 20.000000, and 8192 gives a memcapacity of 8.00. The
  // commas of the CPU name come back as underscores. "DeviceType" misses the exact key, falls to
  // the store, and comes back empty.
  const std::pair<const char*, const char*> cases[] = {
      {"deviceType", "phone"},      {"deviceId", "java-id"},
      {"deviceModel", "Pixel"},     {"osType", "android"},
      {"osVersion", "13"},          {"sdkType", "native"},
      {"sdkVersion", "33"},         {"cpuUtilization", "2.5"},
      {"cpuCoreCount", "8"},        {"cpuSystem", "Arm,Cortex,A78"},
      {"cpuModelInfo", "Arm,Cortex,A78"}, {"totalMemMB", "8192"},
      {"cpuability", "20.000000"},  {"memcapacity", "8.00"},
      {"cpubrandstring", "Arm_Cortex_A78"}, {"netType", ""},
      {"roomid", "r9"},             {"unknownKey", ""},
      {"DeviceType", ""},  // keys are case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(Provide(c.first), c.second) << c.first;
}

TEST_F(DeviceInfoTest, CpuAbilityFallsBackToOneForMissingTexts) {
  facts_.values["getCpuMaxFreq"] = "";
  // An empty frequency and a negative core count drive cpuability to its fallback of 1.000000.
  facts_.values["getCpuCoreCount"] = "-2";
  EXPECT_EQ(Provide("cpuability"), "1.000000");
}

TEST_F(DeviceInfoTest, OperatingSystemVersionIsTheJavaOsVersion) {
  VDeviceInfoImp info(&facts_);
  EXPECT_EQ(info.getOsVersion(), "13");
  EXPECT_EQ(info.getOsVersion(), Provide("osVersion"));
  EXPECT_EQ(info.getSdkVersion(), "33");
}

TEST_F(DeviceInfoTest, DeviceIdOverrideIsSharedAndClearable) {
  VDeviceInfoImp info(&facts_);
  VDeviceInfoImp other(&facts_);
  // The override set through one object is seen by the other object and by the provider; clearing
  // it restores the Java id for both.
  info.setDeviceId("abc");
  EXPECT_EQ(info.getDeviceId(), "abc");
  EXPECT_EQ(other.getDeviceId(), "abc");
  EXPECT_EQ(Provide("deviceId"), "abc");
  info.setDeviceId("");
  EXPECT_EQ(info.getDeviceId(), "java-id");
  EXPECT_EQ(Provide("deviceId"), "java-id");
}

TEST_F(DeviceInfoTest, CpuIntegers) {
  VDeviceInfoImp info(&facts_);
  facts_.values["getCpuMaxFreq"] = "12.7";
  // "12.7" stops at the dot and gives 12. "Arm" has no leading digit, so getCpuSystem gives 0.
  facts_.values["getCpuName"] = "Arm";
  EXPECT_EQ(info.getCpuUtilization(), 12);
  EXPECT_EQ(info.getCpuSystem(), 0);
}

// "memMB" against the kernel's own figure: VmRSS of /proc/self/status is in
// kB; both read the same resident set, so they agree within a few MiB.
TEST_F(DeviceInfoTest, MemoryMatchesVmRss) {
  std::ifstream status("/proc/self/status");
  ASSERT_TRUE(status.good());
  std::string line;
  long vm_rss_kb = -1;
  while (std::getline(status, line)) {
    // substr(6) drops the "VmRSS:" label; std::stol skips the blanks and stops before " kB".
    if (line.rfind("VmRSS:", 0) == 0) vm_rss_kb = std::stol(line.substr(6));
  }
  ASSERT_GT(vm_rss_kb, 0);
  const long mem_mb = std::stol(Provide("memMB"));
  // The kB figure is divided by 1024 to get MiB. A 4 MiB tolerance allows for memory that changes
  // between the two reads.
  EXPECT_NEAR(static_cast<double>(mem_mb), vm_rss_kb / 1024.0, 4.0);
}

}  // namespace
}  // namespace VexoEngine
