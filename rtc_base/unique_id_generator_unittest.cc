/*
 * Exercises the three generators. A scripted random source drives UniqueRandomIdGenerator through
 * its retry loop. The counter tests check that known numbers are skipped and that the fatal check
 * stops at the type's largest value. The string tests check which texts AddKnownId accepts and how
 * recorded numbers shift GenerateString.
 */
#include "rtc_base/unique_id_generator.h"

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/checks.h"
#include "rtc_base/helpers.h"

namespace rtc {
namespace {

// Hands out 32-bit ids in order.
class IdSequence : public RandomGenerator {
 public:
  explicit IdSequence(std::vector<uint32_t> ids) : ids_(std::move(ids)) {}
  bool Init(const void*, size_t) override { return true; }
  // Only 4-byte requests are served, one queued id each; ids_.at throws std::out_of_range once the
  // script runs out, so a script must hold every value the code under test will draw.
  bool Generate(void* buf, size_t len) override {
    if (len != sizeof(uint32_t)) return false;
    memcpy(buf, &ids_.at(next_++), len);
    return true;
  }

 private:
  std::vector<uint32_t> ids_;
  size_t next_ = 0;
};

TEST(UniqueRandomIdGeneratorTest, SkipsZeroAndKnownIds) {
  // Traced as the test expects: the leading 0 is passed over and 5 returned; the second call draws
  // 5 again, which is known, then 0, then returns 7, and 7 is now recorded so AddKnownId(7) is
  // false.
  IdSequence sequence({0, 5, 5, 0, 7});
  SetRandomGeneratorForTesting(&sequence);
  UniqueRandomIdGenerator generator;
  EXPECT_EQ(generator.GenerateId(), 5u);
  EXPECT_EQ(generator.GenerateId(), 7u);
  EXPECT_FALSE(generator.AddKnownId(7));
  // The scripted source lives on this stack frame, so it is unhooked before the test ends.
  SetRandomGeneratorForTesting(nullptr);
}

TEST(UniqueRandomIdGeneratorTest, NeverRepeatsOrReturnsKnownIds) {
  UniqueRandomIdGenerator generator;
  std::set<uint32_t> known;
  // Multiples of 7919 up to 791900 are distinct, non-zero and well inside 32 bits.
  for (uint32_t id = 1; id <= 100; ++id) {
    EXPECT_TRUE(generator.AddKnownId(id * 7919));
    known.insert(id * 7919);
  }
  EXPECT_FALSE(generator.AddKnownId(7919));
  std::set<uint32_t> generated;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t id = generator.GenerateId();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(known.count(id), 0u);
    EXPECT_TRUE(generated.insert(id).second);
  }
}

TEST(UniqueNumberGeneratorTest, CountsUpSkippingKnownNumbers) {
  UniqueNumberGenerator<uint32_t> generator;
  EXPECT_TRUE(generator.AddKnownId(1));
  EXPECT_TRUE(generator.AddKnownId(3));
  EXPECT_FALSE(generator.AddKnownId(3));
  // Counting starts at 0 and steps past the known 1 and 3; handed-out numbers are recorded too, so
  // 4 cannot be added afterwards.
  EXPECT_EQ(generator.GenerateNumber(), 0u);
  EXPECT_EQ(generator.GenerateNumber(), 2u);
  EXPECT_EQ(generator(), 4u);
  EXPECT_FALSE(generator.AddKnownId(4));

  UniqueNumberGenerator<uint32_t> from_hundred(100);
  EXPECT_EQ(from_hundred.GenerateNumber(), 100u);
}

TEST(UniqueNumberGeneratorDeathTest, LargestValueIsNeverHandedOut) {
  check_internal::SetFatalPauseMsForTesting(0);
  UniqueNumberGenerator<uint32_t> generator(0xFFFFFFFEu);
  EXPECT_EQ(generator.GenerateNumber(), 0xFFFFFFFEu);
  // The counter now equals the largest uint32_t, which the check refuses before anything is handed
  // out.
  EXPECT_DEATH(generator.GenerateNumber(),
               "counter_ < std::numeric_limits<TIntegral>::max\\(\\)");
  // Known numbers just below the limit run into it too.
  UniqueNumberGenerator<uint8_t> small(253);
  small.AddKnownId(253);
  small.AddKnownId(254);
  // Traced: 253 and 254 are taken and found known, the counter reaches 255, the uint8_t maximum,
  // and the check fails.
  EXPECT_DEATH(small.GenerateNumber(), "counter_ < std::numeric_limits<TIntegral>::max\\(\\)");
}

TEST(UniqueStringGeneratorTest, KnownTextsAreSkipped) {
  UniqueStringGenerator generator;
  EXPECT_FALSE(generator.AddKnownId("abc"));
  EXPECT_TRUE(generator.AddKnownId("5"));
  EXPECT_FALSE(generator.AddKnownId("5"));
  std::vector<std::string> generated;
  for (int i = 0; i < 8; ++i) generated.push_back(generator.GenerateString());
  EXPECT_EQ(generated,
            (std::vector<std::string>{"0", "1", "2", "3", "4", "6", "7", "8"}));
}

TEST(UniqueStringGeneratorTest, OnlyUnsignedDecimalTextsAreRecorded) {
  struct Case {
    const char* text;
    bool recorded;
  };
  // Each text goes in order to one generator. A leading space or plus, trailing text, a minus on a
  // non-zero value and 4294967296 all fail the parse. "-0" records 0, and "07" parses to 7, which
  // "7" already recorded, so it returns false.
  const Case cases[] = {
      {"", false},   {" 5", false},         {"+5", false},         {"5 ", false},
      {"-1", false}, {"4294967296", false}, {"12a", false},        {"-0", true},
      {"7", true},   {"4294967295", true},  {"07", false},  // the same number as "7"
  };
  UniqueStringGenerator generator;
  for (const Case& c : cases) EXPECT_EQ(generator.AddKnownId(c.text), c.recorded) << c.text;
  // "-0" recorded 0, so counting starts at 1.
  EXPECT_EQ(generator.GenerateString(), "1");
}

}  // namespace
}  // namespace rtc
