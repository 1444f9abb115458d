/*
 * Checks the Opus interface against the linked libopus. It covers argument checks, the 120 ms
 * limit, withholding of repeated DTX packets, comfort-noise reporting and concealment length,
 * duration and FEC estimates on hand-built TOC bytes, FEC decoding of real encoder output, the
 * answer to the comfort-noise request, and the bandwidth cap set from the playback rate. Encoder
 * and Decoder own one instance each, created in the constructor and freed in the destructor. Real
 * packets come from opus_test::EncodeSpeechPackets and SpeechLike.
 */
#include "modules/audio_coding/codecs/opus/opus_interface.h"

#include <opus/opus.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/codecs/opus/test/opus_test_audio.h"

namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A failed create is reported without stopping the test. inst then stays null, and the
// destructor's free of null just returns -1.
struct Decoder {
  explicit Decoder(size_t channels = 1, int rate = 48000) {
    EXPECT_EQ(0, VrtcOpus_DecoderCreate(&inst, channels, rate));
    VrtcOpus_DecoderInit(inst);
  }
  ~Decoder() { VrtcOpus_DecoderFree(inst); }
  VrtcOpusDecInst* inst = nullptr;
};

// Always a single-stream encoder at 48 kHz.
struct Encoder {
  explicit Encoder(size_t channels = 1, int application = 0) {
    EXPECT_EQ(0, VrtcOpus_EncoderCreate(&inst, channels, application, 48000));
  }
  ~Encoder() { VrtcOpus_EncoderFree(inst); }
  VrtcOpusEncInst* inst = nullptr;
};

// TOC of SILK-only narrowband 20 ms, mono, one frame.
constexpr uint8_t kSilkNb20msMonoToc = 0x08;

TEST(OpusInterfaceTest, MissingInstancesAndBadArgumentsGiveMinusOne) {
  EXPECT_EQ(-1, VrtcOpus_EncoderFree(nullptr));
  EXPECT_EQ(-1, VrtcOpus_DecoderFree(nullptr));
  EXPECT_EQ(-1, VrtcOpus_SetBitRate(nullptr, 32000));
  EXPECT_EQ(-1, VrtcOpus_EnableDtx(nullptr));
  EXPECT_EQ(-1, VrtcOpus_GetBandwidth(nullptr));
  VrtcOpusEncInst* enc = nullptr;
  // Application 2 is outside 0..1 and 44100 Hz is not a libopus rate. Both calls leave enc null,
  // because *inst is written only on success.
  EXPECT_EQ(-1, VrtcOpus_EncoderCreate(&enc, 1, 2, 48000));
  EXPECT_EQ(nullptr, enc);
  EXPECT_EQ(-1, VrtcOpus_EncoderCreate(&enc, 1, 0, 44100));
  EXPECT_EQ(nullptr, enc);
  Encoder encoder;
  EXPECT_EQ(-1, VrtcOpus_SetForceChannels(encoder.inst, 3));
  EXPECT_EQ(0, VrtcOpus_SetForceChannels(encoder.inst, 0));
  EXPECT_EQ(0, VrtcOpus_SetForceChannels(encoder.inst, 1));
  // Complexity 11 lies past libopus's 0..10, and its OPUS_BAD_ARG comes back through the int16_t
  // result.
  EXPECT_EQ(OPUS_BAD_ARG, VrtcOpus_SetComplexity(encoder.inst, 11));
}

// 5761 is one sample over 120 ms at 48 kHz. The interface refuses it before libopus runs, while
// 5760 samples of silence encode to a nonempty packet.
TEST(OpusInterfaceTest, EncodeRefusesMoreThan120Ms) {
  Encoder encoder;
  std::vector<int16_t> pcm(5761, 0);
  uint8_t out[1500];
  EXPECT_EQ(-1, VrtcOpus_Encode(encoder.inst, pcm.data(), 5761, sizeof(out), out));
  EXPECT_GT(VrtcOpus_Encode(encoder.inst, pcm.data(), 5760, sizeof(out), out), 0);
}

// With DTX on, silence should yield 1- or 2-byte packets, and the one right after the first must
// come back as 0. Speech then ends the run, so the last of ten 20 ms frames must be longer than 2
// bytes.
TEST(OpusInterfaceTest, OnlyTheFirstDtxPacketOfARunIsHandedOut) {
  Encoder encoder;
  ASSERT_EQ(0, VrtcOpus_EnableDtx(encoder.inst));
  std::vector<int16_t> silence(960, 0);
  uint8_t out[1500];
  std::vector<int> results;
  for (int i = 0; i < 40; ++i) {
    results.push_back(VrtcOpus_Encode(encoder.inst, silence.data(), 960, sizeof(out), out));
  }
  // Find the first DTX packet (1 or 2 bytes): the next one must be held back.
  size_t first_dtx = results.size();
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i] == 1 || results[i] == 2) {
      first_dtx = i;
      break;
    }
  }
  // Fails if no DTX packet appeared in 40 frames or only the last frame was one.
  ASSERT_LT(first_dtx + 1, results.size());
  EXPECT_EQ(0, results[first_dtx + 1]);
  // Speech leaves DTX mode again.
  const std::vector<int16_t> speech = opus_test::SpeechLike(48000, 1, 200);
  int last = 0;
  for (int i = 0; i < 10; ++i) {
    last = VrtcOpus_Encode(encoder.inst, speech.data() + i * 960, 960, sizeof(out), out);
  }
  EXPECT_GT(last, 2);
}

// The lone TOC byte 0x08 is a 1-byte payload: 20 ms, so 960 samples, reported as comfort noise,
// and the loss after it stays comfort noise. A normal packet ends DTX, and the next loss then
// reports 0.
TEST(OpusInterfaceTest, OneBytePayloadIsComfortNoiseAndALossThenStaysComfortNoise) {
  Decoder decoder;
  std::vector<int16_t> out(5760);
  int16_t audio_type = -1;
  const uint8_t dtx = kSilkNb20msMonoToc;
  EXPECT_EQ(960, VrtcOpus_Decode(decoder.inst, &dtx, 1, out.data(), &audio_type));
  EXPECT_EQ(2, audio_type);
  EXPECT_EQ(960, VrtcOpus_Decode(decoder.inst, nullptr, 0, out.data(), &audio_type));
  EXPECT_EQ(2, audio_type);

  const std::vector<std::string> packets = opus_test::EncodeSpeechPackets(32000, 20, false, 5);
  ASSERT_FALSE(packets.empty());
  const std::string& normal = packets.back();
  ASSERT_GT(normal.size(), 2u);
  EXPECT_EQ(960, VrtcOpus_Decode(decoder.inst, Bytes(normal), normal.size(), out.data(),
                                 &audio_type));
  EXPECT_EQ(0, audio_type);
  EXPECT_EQ(960, VrtcOpus_Decode(decoder.inst, nullptr, 0, out.data(), &audio_type));
  EXPECT_EQ(0, audio_type);
}

// Before any packet, estimate and concealment use the 20 ms default of 960. After a 60 ms packet
// both become 2880.
TEST(OpusInterfaceTest, LossConcealsAsMuchAsTheLastPacketHeld) {
  Decoder decoder;
  std::vector<int16_t> out(5760);
  int16_t audio_type = -1;
  EXPECT_EQ(960, VrtcOpus_DurationEst(decoder.inst, nullptr, 0));
  EXPECT_EQ(960, VrtcOpus_Decode(decoder.inst, nullptr, 0, out.data(), &audio_type));

  const std::vector<std::string> packets = opus_test::EncodeSpeechPackets(32000, 60, false, 2);
  ASSERT_EQ(2u, packets.size());
  EXPECT_EQ(2880, VrtcOpus_DurationEst(decoder.inst, Bytes(packets[0]), packets[0].size()));
  EXPECT_EQ(2880, VrtcOpus_Decode(decoder.inst, Bytes(packets[0]), packets[0].size(), out.data(),
                                  &audio_type));
  EXPECT_EQ(2880, VrtcOpus_DurationEst(decoder.inst, nullptr, 0));
  EXPECT_EQ(2880, VrtcOpus_Decode(decoder.inst, nullptr, 0, out.data(), &audio_type));
}

TEST(OpusInterfaceTest, DurationEstimatesOfPacketShapes) {
  Decoder decoder48(1, 48000);
  Decoder decoder16(1, 16000);
  struct Case {
    std::vector<uint8_t> payload;
    int at_48k;
    int at_16k;
  };
  // 0x09 is code 1, two equal frames, giving 2 × 960. 0xf8 is a CELT fullband 20 ms configuration.
  // At 16 kHz each 20 ms frame is 320 samples. The conditional in the fourth case always evaluates
  // to 0.
  const Case cases[] = {
      {{0x08}, 960, 320},                     // SILK NB 20 ms, one frame
      {{0x09, 0x00}, 1920, 640},              // two equal frames
      {{0x0b, 0x03, 0x00, 0x00, 0x00}, 2880, 960},  // code 3, three 20 ms frames
      {{0x0b, 0x07}, 6720 > 5760 ? 0 : 6720, 0},    // 7 x 20 ms exceeds 120 ms
      {{0x0b}, 0, 0},                         // code 3 without its count byte
      {{0xf8}, 960, 320},                     // CELT FB 20 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first byte " << int{c.payload[0]});
    EXPECT_EQ(c.at_48k, VrtcOpus_DurationEst(decoder48.inst, c.payload.data(), c.payload.size()));
    EXPECT_EQ(c.at_16k, VrtcOpus_DurationEst(decoder16.inst, c.payload.data(), c.payload.size()));
  }
}

TEST(OpusInterfaceTest, LbrrBitOfASilkPacketMeansFec) {
  // SILK-only NB 20 ms mono: the second bit from the top of the frame's first
  // byte is the LBRR flag (the top one is the VAD flag).
  const uint8_t with_lbrr[] = {kSilkNb20msMonoToc, 0x40, 0x12, 0x34};
  const uint8_t without[] = {kSilkNb20msMonoToc, 0x80, 0x12, 0x34};
  // Same frame byte as with_lbrr, but TOC 0xf8 has the CELT-only bit 0x80 set.
  const uint8_t celt_only[] = {0xf8, 0x40, 0x12, 0x34};
  // A one-byte frame is shorter than the two bytes the parser check needs.
  const uint8_t one_byte_frame[] = {kSilkNb20msMonoToc, 0x40};
  EXPECT_EQ(1, VrtcOpus_PacketHasFec(with_lbrr, sizeof(with_lbrr)));
  EXPECT_EQ(0, VrtcOpus_PacketHasFec(without, sizeof(without)));
  EXPECT_EQ(0, VrtcOpus_PacketHasFec(celt_only, sizeof(celt_only)));
  EXPECT_EQ(0, VrtcOpus_PacketHasFec(one_byte_frame, sizeof(one_byte_frame)));
  EXPECT_EQ(0, VrtcOpus_PacketHasFec(nullptr, 0));
  EXPECT_EQ(960, VrtcOpus_FecDurationEst(with_lbrr, sizeof(with_lbrr), 48000));
  EXPECT_EQ(320, VrtcOpus_FecDurationEst(with_lbrr, sizeof(with_lbrr), 16000));
  EXPECT_EQ(0, VrtcOpus_FecDurationEst(without, sizeof(without), 48000));
  // Stereo: the side channel's LBRR flag sits behind the mid channel's pair.
  const uint8_t stereo_side_lbrr[] = {kSilkNb20msMonoToc | 0x04, 0x10, 0x12, 0x34};
  EXPECT_EQ(1, VrtcOpus_PacketHasFec(stereo_side_lbrr, sizeof(stereo_side_lbrr)));
}

TEST(OpusInterfaceTest, FecOfLibopusPacketsDecodesOneFrame) {
  // libopus spends bits on LBRR data only from about 24 kbit/s up here.
  const std::vector<std::string> packets = opus_test::EncodeSpeechPackets(32000, 20, true, 50);
  Decoder decoder;
  std::vector<int16_t> out(5760);
  int16_t audio_type = -1;
  int with_fec = 0;
  for (const std::string& packet : packets) {
    if (VrtcOpus_PacketHasFec(Bytes(packet), packet.size()) != 1) continue;
    ++with_fec;
    EXPECT_EQ(960, VrtcOpus_DecodeFec(decoder.inst, Bytes(packet), packet.size(), out.data(),
                                      &audio_type));
  }
  EXPECT_GT(with_fec, 10);
  const std::vector<std::string> plain = opus_test::EncodeSpeechPackets(32000, 20, false, 20);
  for (const std::string& packet : plain) {
    EXPECT_EQ(0, VrtcOpus_PacketHasFec(Bytes(packet), packet.size()));
    EXPECT_EQ(0, VrtcOpus_DecodeFec(decoder.inst, Bytes(packet), packet.size(), out.data(),
                                    &audio_type));
  }
}

TEST(OpusInterfaceTest, StockLibraryAnswersTheComfortNoiseRequestUnimplemented) {
  // The system's CELT comfort-noise mode needs its own build of libopus;
  // Debian's answers the request like any unknown one.
  Decoder decoder;
  // Mode 0 reaches libopus and is answered OPUS_UNIMPLEMENTED; mode 2 is refused locally with
  // OPUS_BAD_ARG.
  EXPECT_EQ(OPUS_UNIMPLEMENTED, VrtcOpus_SetCeltCnModeResult(decoder.inst, 0));
  EXPECT_EQ(OPUS_BAD_ARG, VrtcOpus_SetCeltCnModeResult(decoder.inst, 2));
  VrtcOpus_SetCeltCnMode(decoder.inst, 1);  // ignored, and harmless
  std::vector<int16_t> out(5760);
  int16_t audio_type = -1;
  // Concealment still yields the 20 ms default after the unanswered request.
  EXPECT_EQ(960, VrtcOpus_Decode(decoder.inst, nullptr, 0, out.data(), &audio_type));
}

// Bandwidth codes rise with bandwidth, so an upper-bound check fits: a 12000 Hz cap asks for
// mediumband, but libopus codes wideband. Each case uses a fresh audio-application encoder at 64
// kbit/s.
TEST(OpusInterfaceTest, MaxPlaybackRateLimitsTheCodedBandwidth) {
  struct Case {
    int hz;
    int max_bandwidth;
  };
  const Case cases[] = {{8000, OPUS_BANDWIDTH_NARROWBAND},
                        // libopus codes mediumband as wideband.
                        {12000, OPUS_BANDWIDTH_WIDEBAND},
                        {16000, OPUS_BANDWIDTH_WIDEBAND},
                        {24000, OPUS_BANDWIDTH_SUPERWIDEBAND},
                        {48000, OPUS_BANDWIDTH_FULLBAND}};
  const std::vector<int16_t> speech = opus_test::SpeechLike(48000, 1, 400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    Encoder encoder(1, 1);
    ASSERT_EQ(0, VrtcOpus_SetBitRate(encoder.inst, 64000));
    ASSERT_EQ(0, VrtcOpus_SetMaxPlaybackRate(encoder.inst, c.hz));
    uint8_t out[1500];
    for (int i = 0; i < 20; ++i) {
      const int bytes =
          VrtcOpus_Encode(encoder.inst, speech.data() + i * 960, 960, sizeof(out), out);
      ASSERT_GT(bytes, 0);
      EXPECT_LE(opus_packet_get_bandwidth(out), c.max_bandwidth);
    }
  }
}

}  // namespace
