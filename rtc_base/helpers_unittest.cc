/*
 * Checks the random helpers in two ways. With the real generator it checks length, alphabet and
 * spread. With ScriptedGenerator, which HelpersTest installs through SetRandomGeneratorForTesting,
 * it traces exact outputs from known bytes. TearDown puts the secure generator back after every
 * fixture test, while the death tests install their failing generator inside each death statement.
 * Python, run through test::RunPythonScript, serves as an independent UUID parser.
 */
#include "rtc_base/helpers.h"

#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"

namespace rtc {
namespace {

using ::testing::HasSubstr;

constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Hands out a scripted byte sequence, or fails.
class ScriptedGenerator : public RandomGenerator {
 public:
  // Bytes are handed out in order across all Generate calls. With `fail` set, both Init and
  // Generate report failure and no byte is read.
  explicit ScriptedGenerator(std::vector<uint8_t> bytes, bool fail = false)
      : bytes_(std::move(bytes)), fail_(fail) {}
  bool Init(const void*, size_t) override { return !fail_; }
  bool Generate(void* buf, size_t len) override {
    if (fail_) return false;
    uint8_t* out = static_cast<uint8_t*>(buf);
    // at() throws once a helper asks for more bytes than were scripted, so a helper that overdraws
    // fails the test instead of reading past the vector.
    for (size_t i = 0; i < len; ++i) out[i] = bytes_.at(next_++);
    return true;
  }
  // The number of scripted bytes drawn so far, which lets a test pin how many bytes each helper
  // consumes.
  size_t used() const { return next_; }

 private:
  std::vector<uint8_t> bytes_;
  bool fail_;
  size_t next_ = 0;
};

// Installs a generator for one test and takes it out again.
class HelpersTest : public ::testing::Test {
 protected:
  // Runs even when a test fails, so a stack-allocated generator is never left installed after it
  // goes out of scope.
  void TearDown() override { SetRandomGeneratorForTesting(nullptr); }
  void Use(ScriptedGenerator* generator) { SetRandomGeneratorForTesting(generator); }
};

TEST_F(HelpersTest, RandomStringOfLengthZeroIsEmpty) {
  std::string text = "old";
  EXPECT_TRUE(CreateRandomString(0, &text));
  // The output is cleared even for length zero, so old contents never survive into the result.
  EXPECT_EQ(text, "");
  EXPECT_EQ(CreateRandomString(0), "");
}

TEST_F(HelpersTest, RandomStringsUseOnlyTheTable) {
  const std::string text = CreateRandomString(4096);
  ASSERT_EQ(text.size(), 4096u);
  EXPECT_EQ(text.find_first_not_of(kTable), std::string::npos);
  // 4096 draws from 64 characters leave (63/64)^4096 ~ 1e-28 chance per
  // character of being missing.
  EXPECT_EQ(std::set<char>(text.begin(), text.end()).size(), 64u);
  // Two 32-character strings match with chance 64^-32, so equal results would point at a fixed or
  // repeating byte source.
  EXPECT_NE(CreateRandomString(32), CreateRandomString(32));
}

TEST_F(HelpersTest, EachByteSelectsTableCharacterModulo64) {
  // Traced: 0→A, 1→B, 63→/, 64%64=0→A, 65%64=1→B, 255%64=63→/, 128%64=0→A, 26→a, 52→0, giving
  // AB/AB/Aa0, which replaces "old" rather than being appended to it.
  ScriptedGenerator generator({0, 1, 63, 64, 65, 255, 128, 26, 52});
  Use(&generator);
  std::string text = "old";
  EXPECT_TRUE(CreateRandomString(9, &text));
  EXPECT_EQ(text, "AB/AB/Aa0");
}

TEST_F(HelpersTest, FailedGenerationIsReported) {
  ScriptedGenerator generator({}, /*fail=*/true);
  Use(&generator);
  // The capture starts at LS_INFO, so seeing exactly one line shows the string helper logs its
  // failure once.
  test::ScopedLogCapture log(LS_INFO);
  std::string text = "old";
  EXPECT_FALSE(CreateRandomString(8, &text));
  // Even on failure the output is cleared instead of keeping "old".
  EXPECT_EQ(text, "");
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_THAT(log.texts()[0], HasSubstr("Failed to generate random string!"));

  std::string data;
  EXPECT_FALSE(CreateRandomData(4, &data));

  // InitRandom fails here because ScriptedGenerator's Init returns false when set to fail.
  EXPECT_FALSE(InitRandom(7));
  EXPECT_THAT(log.texts().back(), HasSubstr("Failed to init random generator!"));
}

TEST_F(HelpersTest, InitRandomSucceedsWithTheSecureGenerator) {
  // No generator is installed here, so these calls reach the secure generator, whose Init ignores
  // the seed.
  EXPECT_TRUE(InitRandom(1234));
  EXPECT_TRUE(InitRandom("seed", 4));
}

TEST_F(HelpersTest, RandomDataHasTheAskedLength) {
  std::string data = "previous";
  // Resizing to zero drops the earlier contents. The two 64-byte draws below would match by chance
  // only 2^-512 of the time.
  EXPECT_TRUE(CreateRandomData(0, &data));
  EXPECT_EQ(data.size(), 0u);
  EXPECT_TRUE(CreateRandomData(64, &data));
  EXPECT_EQ(data.size(), 64u);
  std::string other;
  EXPECT_TRUE(CreateRandomData(64, &other));
  EXPECT_NE(data, other);
}

TEST_F(HelpersTest, UuidLayoutFromBytes) {
  std::vector<uint8_t> bytes;
  // With bytes 0..30 the expected text shows each byte giving one hex digit, the fixed "4" taking
  // none, and byte 15 choosing the variant: 8+4+3+1+15 = 31 bytes in all.
  for (uint8_t i = 0; i < 31; ++i) bytes.push_back(i);
  ScriptedGenerator generator(bytes);
  Use(&generator);
  // Byte 15 (low bits 3) picks the variant character "b".
  EXPECT_EQ(CreateRandomUuid(), "01234567-89ab-4cde-b012-3456789abcde");
  EXPECT_EQ(generator.used(), 31u);
}

TEST_F(HelpersTest, UuidsParseAsVersion4WithPython) {
  std::string lines;
  // Checks the fixed shape on 200 real UUIDs: dashes at 8, 13, 18 and 23, version digit 4 at 14,
  // and a variant digit of 8, 9, a or b at 19.
  for (int i = 0; i < 200; ++i) {
    const std::string uuid = CreateRandomUuid();
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[8], '-');
    EXPECT_EQ(uuid[13], '-');
    EXPECT_EQ(uuid[14], '4');
    EXPECT_EQ(uuid[18], '-');
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    EXPECT_EQ(uuid[23], '-');
    lines += uuid + "\n";
  }
  // Python's parser must read each text back unchanged, as an RFC 4122
  // variant, version 4 UUID.
  const test::CommandResult python = test::RunPythonScript(
      "import sys, uuid\n"
      "for line in open(sys.argv[1]):\n"
      "    text = line.strip()\n"
      "    u = uuid.UUID(text)\n"
      "    assert u.version == 4 and u.variant == uuid.RFC_4122 and str(u) == text, text\n"
      "print('ok')\n",
      lines);
  // A failed assertion in the script exits non-zero, and only a full pass prints ok.
  EXPECT_EQ(python.exit_status, 0);
  EXPECT_EQ(python.output, "ok\n");
}

TEST_F(HelpersTest, Id64IsFirstIdHighSecondIdLow) {
  ScriptedGenerator generator({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  Use(&generator);
  // memcpy builds the expected halves in host byte order, so the check holds on either endianness:
  // the first four drawn bytes form the high 32 bits.
  uint32_t first, second;
  const uint8_t a[] = {0x01, 0x02, 0x03, 0x04}, b[] = {0x05, 0x06, 0x07, 0x08};
  memcpy(&first, a, 4);
  memcpy(&second, b, 4);
  EXPECT_EQ(CreateRandomId64(), (static_cast<uint64_t>(first) << 32) | second);
}

TEST_F(HelpersTest, NonZeroIdSkipsZero) {
  // Two all-zero draws are rejected before 9,0,0,0 is accepted, which used() confirms as 12 bytes
  // drawn.
  ScriptedGenerator generator({0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0});
  Use(&generator);
  uint32_t nine;
  const uint8_t bytes[] = {9, 0, 0, 0};
  memcpy(&nine, bytes, 4);
  EXPECT_EQ(CreateRandomNonZeroId(), nine);
  EXPECT_EQ(generator.used(), 12u);
}

TEST_F(HelpersTest, RandomIdsDiffer) {
  std::set<uint64_t> ids;
  // Among 1000 random 64-bit values, a repeat has chance about 1000²/2⁶⁵ ≈ 3e-14.
  for (int i = 0; i < 1000; ++i) ids.insert(CreateRandomId64());
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(HelpersDeathTest, FailuresOfTheInfallibleFormsStopTheProgram) {
  check_internal::SetFatalPauseMsForTesting(0);
  ScriptedGenerator generator({}, /*fail=*/true);
  // Each death statement installs the generator itself, so only the child process that dies uses
  // it; this plain TEST has no TearDown to undo it. Each regex matches the failed expression named
  // in the check message.
  EXPECT_DEATH(
      {
        SetRandomGeneratorForTesting(&generator);
        CreateRandomString(4);
      },
      "CreateRandomString\\(len, &str\\)");
  EXPECT_DEATH(
      {
        SetRandomGeneratorForTesting(&generator);
        CreateRandomUuid();
      },
      "Rng\\(\\)\\.Generate\\(bytes\\.get\\(\\), 31\\)");
  EXPECT_DEATH(
      {
        SetRandomGeneratorForTesting(&generator);
        CreateRandomId();
      },
      "Rng\\(\\)\\.Generate\\(&id, sizeof\\(id\\)\\)");
}

}  // namespace
}  // namespace rtc
