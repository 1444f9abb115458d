/*
 * Round-trips the four header symbol coders in header order and checks their refusals. Encoders
 * that reject a value must write nothing, a decoded frame-length symbol 0 must be refused, and an
 * all-0xFF stream must fail in each decoder with that decoder's own code.
 */
#include "modules/audio_coding/codecs/isac/bitstream/symbol_coding.h"

#include "gtest/gtest.h"

namespace vrtc {
namespace {

// Terminates the encoder, then decodes from a copy that was Reset. The encoder's stream_position
// is left as the total length to compare against.
IsacBitstream Reopen(IsacBitstream& encoder) {
  encoder.Terminate();
  IsacBitstream decoder = encoder;
  decoder.Reset();
  return decoder;
}

// 2 × 24 × 2 × 2 = 192 headers, covering every combination of the four symbol values.
TEST(IsacSymbolCodingTest, RoundTripsAHeaderOfEverySymbolKind) {
  for (int frame : {480, 960}) {
    for (int16_t bw_index = 0; bw_index < 24; ++bw_index) {
      for (int16_t flag = 0; flag < 2; ++flag) {
        for (int bandwidth : {12, 16}) {
          IsacBitstream encoder;
          encoder.Reset();
          ASSERT_EQ(IsacEncodeFrameLength(frame, &encoder), 0);
          IsacEncodeBandwidthIndex(bw_index, &encoder);
          ASSERT_EQ(IsacEncodeDelayFlag(flag, &encoder), 0);
          ASSERT_EQ(IsacEncodeBandwidth(bandwidth, &encoder), 0);
          IsacBitstream decoder = Reopen(encoder);
          int16_t value = -1;
          EXPECT_GE(IsacDecodeFrameLength(&decoder, &value), 0);
          EXPECT_EQ(value, frame);
          EXPECT_GE(IsacDecodeBandwidthIndex(&decoder, &value), 0);
          EXPECT_EQ(value, bw_index);
          EXPECT_GE(IsacDecodeDelayFlag(&decoder, &value), 0);
          EXPECT_EQ(value, flag);
          const int bytes = IsacDecodeBandwidth(&decoder, &value);
          EXPECT_EQ(value, bandwidth);
          // After the last symbol, the decoder's byte count must equal what the encoder wrote.
          EXPECT_EQ(bytes, static_cast<int>(encoder.stream_position));
        }
      }
    }
  }
}

TEST(IsacSymbolCodingTest, EncodersRefuseValuesOutsideTheirTables) {
  IsacBitstream bitstream;
  bitstream.Reset();
  EXPECT_EQ(IsacEncodeFrameLength(320, &bitstream), -6430);
  EXPECT_EQ(IsacEncodeFrameLength(0, &bitstream), -6430);
  EXPECT_EQ(IsacEncodeBandwidth(14, &bitstream), -6460);
  EXPECT_EQ(IsacEncodeBandwidth(8, &bitstream), -6460);
  EXPECT_EQ(IsacEncodeDelayFlag(2, &bitstream), -1);
  EXPECT_EQ(IsacEncodeDelayFlag(-1, &bitstream), -1);
  // Nothing was coded: the interval is untouched.
  EXPECT_EQ(bitstream.range_upper, 0xFFFFFFFFu);
  EXPECT_EQ(bitstream.stream_position, 0u);
}

TEST(IsacSymbolCodingTest, FrameLengthSymbolZeroIsRefused) {
  // Symbol 0 of the frame-length table is codable but means nothing.
  const uint16_t frame_length_cdf[] = {0, 21845, 43690, 65535};
  const uint16_t* cdfs[] = {frame_length_cdf};
  const int symbol = 0;
  IsacBitstream encoder;
  encoder.Reset();
  encoder.EncodeSymbols(&symbol, cdfs, 1);
  IsacBitstream decoder = Reopen(encoder);
  int16_t frame = 0;
  EXPECT_EQ(IsacDecodeFrameLength(&decoder, &frame), -6630);
}

TEST(IsacSymbolCodingTest, UndecodableStreamsGiveEachCodersError) {
  // A value above every table's last bound (no symbol 3 or beyond exists in
  // these tables, so such a stream is a decoding failure).
  IsacBitstream high;
  std::fill(high.stream, high.stream + kIsacStreamBytes, 0xFF);
  int16_t value;
  // Reset before each decoder, since each one reads from the start of the stream.
  high.Reset();
  EXPECT_EQ(IsacDecodeFrameLength(&high, &value), -6640);
  high.Reset();
  EXPECT_EQ(IsacDecodeBandwidthIndex(&high, &value), -6650);
  high.Reset();
  EXPECT_EQ(IsacDecodeDelayFlag(&high, &value), -6740);
  high.Reset();
  EXPECT_EQ(IsacDecodeBandwidth(&high, &value), -6740);
}

}  // namespace
}  // namespace vrtc
