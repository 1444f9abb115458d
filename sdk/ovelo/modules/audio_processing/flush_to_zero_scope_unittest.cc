#include "modules/audio_processing/flush_to_zero_scope.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace {

// Read straight from the hardware, not through the class under test. On x86
// the six low bits are sticky exception flags, which the arithmetic of the
// tests sets; they are not control bits.
uint32_t HardwareControlRegister() {
#if defined(__x86_64__) || defined(__i386__)
  uint32_t value;
  asm volatile("stmxcsr %0" : "=m"(value));
  return value & ~0x3Fu;
#elif defined(__aarch64__)
  uint64_t value;
  asm volatile("mrs %0, fpcr" : "=r"(value));
  return static_cast<uint32_t>(value);
#endif
}

// A rounding-mode bit: another control bit a test can flip harmlessly.
#if defined(__x86_64__) || defined(__i386__)
constexpr uint32_t kRoundingBit = 1u << 13;
#elif defined(__aarch64__)
constexpr uint32_t kRoundingBit = 1u << 22;
#endif

bool FlushBitSet() {
  return (HardwareControlRegister() & FlushToZeroScope::kFlushToZeroBit) != 0;
}

// A product whose exact result is denormal; volatile keeps the compiler from
// folding it.
float DenormalProduct() {
  volatile float small = 1e-30f;
  volatile float factor = 1e-10f;
  return small * factor;
}

// Leaves the thread's register as the test found it.
class FlushToZeroScopeTest : public ::testing::Test {
 protected:
  void SetUp() override { original_ = FlushToZeroScope::ReadControlRegister(); }
  void TearDown() override { FlushToZeroScope::WriteControlRegister(original_); }
  uint32_t original_ = 0;
};

TEST_F(FlushToZeroScopeTest, SetsTheBitOnlyWhileAlive) {
  FlushToZeroScope::WriteControlRegister(original_ & ~FlushToZeroScope::kFlushToZeroBit);
  const uint32_t before = HardwareControlRegister();
  EXPECT_NE(DenormalProduct(), 0.0f);
  {
    FlushToZeroScope scope;
    EXPECT_TRUE(FlushBitSet());
    EXPECT_EQ(DenormalProduct(), 0.0f);
    // Only the flush bit changed: denormals-are-zero and the rest stay.
    EXPECT_EQ(HardwareControlRegister(), before | FlushToZeroScope::kFlushToZeroBit);
  }
  EXPECT_EQ(HardwareControlRegister(), before);
  EXPECT_NE(DenormalProduct(), 0.0f);
}

TEST_F(FlushToZeroScopeTest, NestedScopesRestoreAtTheOutermost) {
  FlushToZeroScope::WriteControlRegister(original_ & ~FlushToZeroScope::kFlushToZeroBit);
  const uint32_t before = HardwareControlRegister();
  {
    FlushToZeroScope outer;
    {
      FlushToZeroScope inner;
      EXPECT_TRUE(FlushBitSet());
    }
    EXPECT_TRUE(FlushBitSet());
  }
  EXPECT_FALSE(FlushBitSet());
  EXPECT_EQ(HardwareControlRegister(), before);
}

TEST_F(FlushToZeroScopeTest, LeavesARegisterWithTheBitSetAlone) {
  FlushToZeroScope::WriteControlRegister(original_ | FlushToZeroScope::kFlushToZeroBit);
  const uint32_t before = HardwareControlRegister();
  {
    FlushToZeroScope scope;
    EXPECT_EQ(HardwareControlRegister(), before);
    // A change made inside the scope survives it: the guard restores nothing.
    FlushToZeroScope::WriteControlRegister(before ^ kRoundingBit);
  }
  EXPECT_EQ(HardwareControlRegister(), before ^ kRoundingBit);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
