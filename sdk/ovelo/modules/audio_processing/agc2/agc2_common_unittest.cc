// The gain controllers' shared definitions as the engine sees them: the
// SDK's level conversions and microphone gain table, and the engine's CPU
// feature probe.
#include "modules/audio_processing/agc2/agc2_common.h"

#include <cmath>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "modules/audio_processing/agc/internal/gain_map.h"
#include "modules/audio_processing/agc2/cpu_features.h"

namespace vrtc {
namespace ovelo {
namespace {

TEST(OveloAgc2CommonTest, FloatS16ToDbfs) {
  const struct {
    float level;
    float dbfs;
  } kCases[] = {{0.0f, -90.309f}, {0.5f, -90.309f}, {1.0f, -90.309f}, {32768.0f, 0.0f},
                {16384.0f, -6.0206f}, {10.0f, -70.309f}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    EXPECT_NEAR(FloatS16ToDbfs(c.level), c.dbfs, 1e-3f);
  }
  EXPECT_EQ(FloatS16ToDbfs(1.0f), -90.30899810791016f);
}

TEST(OveloAgc2CommonTest, DbToRatio) {
  EXPECT_FLOAT_EQ(DbToRatio(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(DbToRatio(20.0f), 10.0f);
  EXPECT_NEAR(DbToRatio(-6.0206f), 0.5f, 1e-5f);
}

TEST(OveloAgc2CommonTest, VolumeGainMap) {
  EXPECT_EQ(kGainMapSize, 256);
  EXPECT_EQ(kGainMap[0], -56);
  EXPECT_EQ(kGainMap[48], 0);
  EXPECT_EQ(kGainMap[49], 0);
  EXPECT_EQ(kGainMap[255], 64);
  for (int volume = 1; volume < kGainMapSize; ++volume) EXPECT_GE(kGainMap[volume], kGainMap[volume - 1]);
}

TEST(OveloAgc2CommonTest, CpuFeaturesMatchTheHost) {
  const AvailableCpuFeatures features = GetAvailableCpuFeatures();
#if defined(__x86_64__)
  EXPECT_TRUE(features.sse2);
  EXPECT_FALSE(features.neon);
  // The kernel's own view of the processor, independent of the compiler's.
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  bool listed = false;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) == 0) {
      listed = (line + " ").find(" avx2 ") != std::string::npos;
      break;
    }
  }
  EXPECT_EQ(features.avx2, listed);
#elif defined(__aarch64__)
  EXPECT_FALSE(features.sse2);
  EXPECT_FALSE(features.avx2);
  EXPECT_TRUE(features.neon);
#endif
  EXPECT_EQ(AvailableCpuFeatures{}.ToString(), "SSE2: no, AVX2: no, NEON: no");
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
