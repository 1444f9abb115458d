// The small helpers the engine shares with the SDK library, as the engine
// links them: aligned blocks and the file owner (rebuilt into the engine),
// the exponential filter and the text helpers (the same archives), and the
// TLS set-up.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/ip_address.h"
#include "rtc_base/memory/aligned_malloc.h"
#include "rtc_base/numerics/exp_filter.h"
#include "rtc_base/ssl_adapter.h"
#include "rtc_base/string_encode.h"
#include "rtc_base/string_to_number.h"
#include "rtc_base/strings/string_builder.h"
#include "rtc_base/system/file_wrapper.h"
#include "rtc_base/text_helpers.h"

namespace rtc {
namespace ovelo {
namespace {

// Besides power-of-two alignments, the cases try an alignment of 24, a zero size and a zero
// alignment, and each of those three must yield null.
TEST(OveloSystemTest, AlignedMalloc) {
  const struct {
    size_t size, alignment;
    bool allocated;
  } kCases[] = {{100, 16, true}, {100, 64, true}, {100, 24, false},
                {0, 16, false},  {100, 0, false}, {1, 4096, true}};
  for (const auto& c : kCases) {
    void* block = vrtc::ovelo::AlignedMalloc(c.size, c.alignment);
    EXPECT_EQ(block != nullptr, c.allocated) << c.size << " " << c.alignment;
    if (block) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u);
      memset(block, 0xAB, c.size);
    }
    // The failing cases pass null here as well.
    vrtc::ovelo::AlignedFree(block);
  }
}

TEST(OveloSystemTest, FileWrapperCloseAnswersTrueWithoutAFile) {
  vrtc::ovelo::FileWrapper none;
  EXPECT_TRUE(none.Close());
  // tmpfile() gives an anonymous file that is removed once closed.
  vrtc::ovelo::FileWrapper file(tmpfile());
  EXPECT_TRUE(file.is_open());
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.is_open());
}

TEST(OveloSystemTest, ExpFilter) {
  rtc::ExponentialFilter filter(0.9f);
  // The first sample passes through unchanged.
  EXPECT_EQ(filter.Apply(1.0f, 10.0f), 10.0f);
  // With factor 0.9 and exponent 1: 0.9*10 + 0.1*20 = 11.
  EXPECT_FLOAT_EQ(filter.Apply(1.0f, 20.0f), 11.0f);
  rtc::ExponentialFilter capped(0.9f, 10.5f);
  capped.Apply(1.0f, 10.0f);
  // Unclipped, the result would be 11; the cap of 10.5 clips it.
  EXPECT_EQ(capped.Apply(1.0f, 20.0f), 10.5f);
  filter.Reset(0.5f);
  EXPECT_EQ(filter.Apply(2.0f, 4.0f), 4.0f);
  // After Reset the first sample passes through again; with exponent 2 the old value weighs 0.5^2
  // = 0.25 and the new one 0.75.
  EXPECT_FLOAT_EQ(filter.Apply(2.0f, 8.0f), 0.25f * 4 + 0.75f * 8);
}

TEST(OveloSystemTest, TextHelpers) {
  std::vector<std::string> fields;
  // Empty fields before, between and after the commas are dropped, leaving two tokens.
  EXPECT_EQ(rtc::Tokenize(",a,,b,", ',', &fields), 2u);
  EXPECT_EQ(fields, (std::vector<std::string>{"a", "b"}));
  // StringToNumber refuses a plus sign, trailing junk and an empty string, but accepts a minus
  // sign.
  EXPECT_FALSE(rtc::StringToNumber<int64_t>("+5").has_value());
  EXPECT_FALSE(rtc::StringToNumber<int64_t>("12a").has_value());
  EXPECT_FALSE(rtc::StringToNumber<int64_t>("").has_value());
  EXPECT_EQ(rtc::StringToNumber<int64_t>("-12"), -12);
  EXPECT_EQ(rtc::ToString(-3), "-3");
  EXPECT_EQ(rtc::ToString(0.5), "0.5");
  EXPECT_EQ(rtc::BoolToString(true), "true");
  char buffer[8];
  rtc::FixedStringBuilder builder(buffer);
  builder << "opus" << 48000;
  // "opus48000" does not fit in 8 bytes with its null, so the builder keeps the first 7
  // characters.
  EXPECT_STREQ(buffer, "opus480");
}

TEST(OveloSystemTest, CompareIgnoreCaseAndPreferences) {
  EXPECT_EQ(CompareIgnoreCase("OPUS", "opus", 4), 0);
  EXPECT_EQ(CompareIgnoreCase("ISAC", "isac-wb", 4), 0);
  EXPECT_LT(CompareIgnoreCase("G722", "g729", 4), 0);
  // Non-letters are not folded: '[' and '{' lie as far apart as a letter pair, yet their plain
  // difference comes back.
  EXPECT_EQ(CompareIgnoreCase("a[", "A{", 2), '[' - '{');
  EXPECT_STREQ(NetworkPreferenceToString(0), "NEUTRAL");
  EXPECT_STREQ(NetworkPreferenceToString(-1), "NOT_PREFERRED");
}

// An unspecified address sorts first, then IPv4 addresses by value, then IPv6 by value, so every
// IPv4 address sorts below "::".
TEST(OveloSystemTest, IpAddressOrder) {
  auto Ip = [](const char* text) {
    rtc::IPAddress ip;
    EXPECT_TRUE(rtc::IPFromString(text, &ip)) << text;
    return ip;
  };
  const rtc::IPAddress unspecified;
  EXPECT_FALSE(unspecified < unspecified);
  EXPECT_TRUE(unspecified < Ip("0.0.0.0"));
  EXPECT_TRUE(Ip("9.255.255.255") < Ip("10.0.0.0"));
  EXPECT_FALSE(Ip("10.0.0.1") < Ip("10.0.0.1"));
  EXPECT_TRUE(Ip("255.255.255.255") < Ip("::"));
  EXPECT_TRUE(Ip("::ffff:ffff") < Ip("1::"));
  EXPECT_TRUE(Ip("fe80::1") < Ip("fe80::2"));
  EXPECT_FALSE(Ip("::1") < Ip("1.2.3.4"));
}

TEST(OveloSystemTest, InitializeSslOnceAndCleanup) {
  EXPECT_TRUE(InitializeSSL());
  EXPECT_TRUE(InitializeSSL());
  EXPECT_TRUE(CleanupSSL());
}

}  // namespace
}  // namespace ovelo
}  // namespace rtc
