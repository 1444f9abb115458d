/*
 * Exercises the DTMF event buffer and the tone generator. Buffer tests insert events, built
 * directly or parsed from RFC 4733 payloads, and query GetEvent at chosen timestamps. They check
 * merging, extrapolation, removal, wrap-aware ordering and the event cap. Generator tests check
 * the loaded resonator constants, parameter errors and multi-channel output. Captured warnings
 * confirm the logged rejections.
 */
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/dtmf_buffer.h"
#include "modules/audio_coding/neteq/dtmf_tone_generator.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

TEST(DtmfBufferTest, ParsesRfc4733Payloads) {
  // Byte 1 carries the end bit (0x80) and volume 10 in its low six bits. Bytes 2 and 3 give the
  // big-endian duration 0x0140 = 320.
  const uint8_t payload[] = {11, 0x80 | 10, 0x01, 0x40};
  neteq::DtmfEvent event;
  ASSERT_EQ(DtmfBuffer::kOK, DtmfBuffer::ParseEvent(1234, payload, 4, &event));
  EXPECT_EQ(1234u, event.timestamp);
  EXPECT_EQ(11, event.event_no);
  EXPECT_TRUE(event.end_bit);
  EXPECT_EQ(10, event.volume);
  EXPECT_EQ(320, event.duration);

  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_EQ(DtmfBuffer::kPayloadTooShort, DtmfBuffer::ParseEvent(1, payload, 3, &event));
  // A null payload of length 0 must be refused as too short rather than trip the pointer check.
  EXPECT_EQ(DtmfBuffer::kPayloadTooShort, DtmfBuffer::ParseEvent(1, nullptr, 0, &event));
  EXPECT_TRUE(log.Contains("ParseEvent payload too short"));
}

TEST(DtmfBufferTest, RejectsInvalidEvents) {
  DtmfBuffer buffer(8000);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // Each event breaks exactly one limit: number 16 or -1 (huge once cast to unsigned), volume 64,
  // or duration 0 or 65536.
  const neteq::DtmfEvent bad[] = {{0, 16, 0, 10, false}, {0, -1, 0, 10, false}, {0, 1, 64, 10, false},
                           {0, 1, 0, 0, false},   {0, 1, 0, 65536, false}};
  for (const neteq::DtmfEvent& e : bad) EXPECT_EQ(DtmfBuffer::kInvalidEventParameters, buffer.InsertEvent(e));
  EXPECT_TRUE(buffer.Empty());
  EXPECT_EQ(5u, log.Count("InsertEvent invalid parameters"));
}

TEST(DtmfBufferTest, RepeatedPacketsKeepTheLongestDurationUntilTheEnd) {
  DtmfBuffer buffer(8000);
  ASSERT_EQ(0, buffer.InsertEvent(neteq::DtmfEvent(100, 5, 10, 800, false)));
  // Same start and number merge, and the shorter repeat leaves 800.
  ASSERT_EQ(0, buffer.InsertEvent(neteq::DtmfEvent(100, 5, 10, 400, false)));
  EXPECT_EQ(1u, buffer.Length());
  neteq::DtmfEvent out;
  ASSERT_TRUE(buffer.GetEvent(100, &out));
  EXPECT_EQ(800, out.duration);
  // The end packet raises the duration to 900 and sets the end bit. After that, the 1600 repeat no
  // longer changes the duration.
  ASSERT_EQ(0, buffer.InsertEvent(neteq::DtmfEvent(100, 5, 10, 900, true)));
  ASSERT_EQ(0, buffer.InsertEvent(neteq::DtmfEvent(100, 5, 10, 1600, false)));
  ASSERT_TRUE(buffer.GetEvent(100, &out));
  EXPECT_EQ(900, out.duration);
  EXPECT_TRUE(out.end_bit);
}

TEST(DtmfBufferTest, WithoutEndBitTheEventSoundsSeventyMsLonger) {
  DtmfBuffer buffer(8000);
  ASSERT_EQ(0, buffer.InsertEvent(neteq::DtmfEvent(1000, 3, 0, 400, false)));
  neteq::DtmfEvent out;
  EXPECT_FALSE(buffer.GetEvent(999, &out));
  // At 8 kHz the extrapolation is 7 * 8000 / 100 = 560 samples, so without an end bit the event
  // still sounds at 1000 + 400 + 560 = 1960.
  EXPECT_TRUE(buffer.GetEvent(1000 + 400 + 560, &out));
  EXPECT_EQ(1u, buffer.Length());
  // Past the extrapolation: reported once more, then gone.
  EXPECT_TRUE(buffer.GetEvent(1000 + 400 + 561, &out));
  EXPECT_TRUE(buffer.Empty());

  // A following event cuts the extrapolation short.
  ASSERT_EQ(0, buffer.InsertEvent(neteq::DtmfEvent(2000, 3, 0, 400, false)));
  // The first event's end, 2400 + 560, is capped at the next start, 2500. At 2501 it is erased and
  // event 4 is found.
  ASSERT_EQ(0, buffer.InsertEvent(neteq::DtmfEvent(2500, 4, 0, 400, false)));
  ASSERT_TRUE(buffer.GetEvent(2450, &out));
  EXPECT_EQ(3, out.event_no);
  ASSERT_TRUE(buffer.GetEvent(2501, &out));
  EXPECT_EQ(4, out.event_no);
  EXPECT_EQ(1u, buffer.Length());
}

TEST(DtmfBufferTest, EndedEventLeavesInItsLastFrame) {
  DtmfBuffer buffer(16000);
  ASSERT_EQ(0, buffer.InsertEvent(neteq::DtmfEvent(0, 1, 0, 1600, true)));
  neteq::DtmfEvent out;
  // At 16 kHz a frame is 160 samples. At 1000 the frame ends at 1160, before the end at 1600, so
  // the event stays.
  ASSERT_TRUE(buffer.GetEvent(1000, &out));
  EXPECT_EQ(1u, buffer.Length());
  ASSERT_TRUE(buffer.GetEvent(1440, &out));  // 1440 + 160 reaches the end
  EXPECT_TRUE(buffer.Empty());
}

TEST(DtmfBufferTest, OrdersByStartAcrossTheWrapThenByNumber) {
  DtmfBuffer buffer(8000);
  ASSERT_EQ(0, buffer.InsertEvent(neteq::DtmfEvent(100, 2, 0, 50, true)));
  // 100 - 0xFFFFFF00 wraps to 356, under half the range, so the event at 0xFFFFFF00 sorts first.
  // The two events at 100 are then ordered by number.
  ASSERT_EQ(0, buffer.InsertEvent(neteq::DtmfEvent(0xFFFFFF00u, 7, 0, 50, true)));
  ASSERT_EQ(0, buffer.InsertEvent(neteq::DtmfEvent(100, 1, 0, 50, true)));
  neteq::DtmfEvent out;
  ASSERT_TRUE(buffer.GetEvent(0xFFFFFF10u, &out));
  EXPECT_EQ(7, out.event_no);
}

TEST(DtmfBufferTest, InvalidSampleRateKeepsTheSettings) {
  DtmfBuffer buffer(8000);
  // 44100 is not one of the four rates, so the error is returned and both sample counts keep their
  // 8 kHz values.
  EXPECT_EQ(DtmfBuffer::kInvalidSampleRate, buffer.SetSampleRate(44100));
  ASSERT_EQ(0, buffer.InsertEvent(neteq::DtmfEvent(0, 3, 0, 100, false)));
  neteq::DtmfEvent out;
  // Still the 8 kHz extrapolation of 560 samples.
  EXPECT_TRUE(buffer.GetEvent(660, &out));
  EXPECT_EQ(1u, buffer.Length());
}

TEST(DtmfBufferTest, FutureEventsAreCapped) {
  DtmfBuffer buffer(8000);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // Starts are 1000 samples apart and each later than the last. Once 64 are held, every further
  // insert is the one popped, which makes 10 warnings.
  for (uint32_t k = 0; k < DtmfBuffer::kMaxEvents + 10; ++k) {
    ASSERT_EQ(0, buffer.InsertEvent(neteq::DtmfEvent(1000000 + k * 1000, 1, 0, 100, false)));
  }
  EXPECT_EQ(DtmfBuffer::kMaxEvents, buffer.Length());
  EXPECT_EQ(10u, log.Count("DTMF buffer full"));
  // The earliest were kept.
  neteq::DtmfEvent out;
  ASSERT_TRUE(buffer.GetEvent(1000000, &out));
  EXPECT_EQ(1000000u, out.timestamp);
}

TEST(DtmfToneGeneratorTest, LoadsTheResonatorForEventOne) {
  DtmfToneGenerator tone;
  EXPECT_FALSE(tone.initialized());
  ASSERT_EQ(0, tone.Init(8000, 1, 0));
  EXPECT_TRUE(tone.initialized());
  // For 8 kHz, event 1 is 697 and 1209 Hz. 2 cos(2 pi 697 / 8000) * 16384 rounds to 27980, and the
  // starting values are the Q14 sines 8528 and 13323.
  EXPECT_EQ(27980, tone.coeff1());
  EXPECT_EQ(19073, tone.coeff2());
  EXPECT_EQ(16141, tone.amplitude());
  EXPECT_EQ(8528, tone.sample_history1()[0]);
  EXPECT_EQ(0, tone.sample_history1()[1]);
  EXPECT_EQ(13323, tone.sample_history2()[0]);
  EXPECT_EQ(0, tone.sample_history2()[1]);
  // Each dB scales 16141 by 10^(-1/20): 14386 at 1 dB, 12821 at 2 dB and 11 at 63 dB.
  EXPECT_EQ(14386, DtmfToneGenerator::Amplitude(1));
  EXPECT_EQ(12821, DtmfToneGenerator::Amplitude(2));
  EXPECT_EQ(11, DtmfToneGenerator::Amplitude(63));
}

TEST(DtmfToneGeneratorTest, ParameterChecks) {
  DtmfToneGenerator tone;
  AudioMultiVector out(1);
  EXPECT_EQ(DtmfToneGenerator::kNotInitialized, tone.Generate(80, &out));
  EXPECT_EQ(DtmfToneGenerator::kParameterError, tone.Init(8000, 16, 0));
  EXPECT_EQ(DtmfToneGenerator::kParameterError, tone.Init(8000, 1, 64));
  EXPECT_EQ(DtmfToneGenerator::kParameterError, tone.Init(8000, -1, 0));
  EXPECT_FALSE(tone.initialized());
  // An unsupported rate does not fail Init. 44100 gets the 16 kHz coefficient for 697 Hz, the low
  // tone of event 1.
  ASSERT_EQ(0, tone.Init(44100, 1, 0));  // read as 16 kHz
  EXPECT_EQ(DtmfToneGenerator::Coefficient(1, 697), tone.coeff1());
  EXPECT_EQ(DtmfToneGenerator::kParameterError, tone.Generate(80, nullptr));
  tone.Reset();
  EXPECT_FALSE(tone.initialized());
}

TEST(DtmfToneGeneratorTest, AllChannelsCarryTheTone) {
  DtmfToneGenerator tone;
  ASSERT_EQ(0, tone.Init(48000, 9, 6));
  AudioMultiVector out(3);
  // 480 samples are 10 ms at 48 kHz. The output grows to 480, and all three channels must match
  // sample for sample.
  ASSERT_EQ(480, tone.Generate(480, &out));
  ASSERT_EQ(480u, out.Size());
  int peak = 0;
  for (size_t i = 0; i < 480; ++i) {
    ASSERT_EQ(out[0][i], out[1][i]);
    ASSERT_EQ(out[0][i], out[2][i]);
    peak = std::max(peak, std::abs(static_cast<int>(out[0][i])));
  }
  // At attenuation 6 the gain is about half of full scale, so a peak above 4000 shows a real tone
  // rather than near-silence.
  EXPECT_GT(peak, 4000);
}

}  // namespace
}  // namespace vrtc
