/*
 * Tests the Opus decoder from end to end. They cover SDP parsing and the advertised format,
 * decoder creation with its event and log side effects, FEC splitting in ParsePayload, DTX and FEC
 * decoding, and the PCM dump. Several tests change process-wide state: the event hook, the dump
 * directory provider and the global dump switch. Each one restores that state before returning so
 * later tests see the defaults. Encoded input comes from opus_test::EncodeSpeechPackets, and a
 * ScopedLogCapture checks the log lines the decoder writes.
 */
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "modules/audio_coding/codecs/opus/test/opus_test_audio.h"
#include "rtc_base/pcm_dump.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

// Views the bytes of an encoded packet held in a std::string without copying them.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(AudioDecoderOpusTest, ConfigFromFormat) {
  struct Case {
    SdpAudioFormat format;
    int channels;  // 0: refused
  };
  // Every case is a 2-channel 48 kHz format unless it is testing rejection of a different rate,
  // channel count or name.
  const Case cases[] = {
      {{"opus", 48000, 2}, 1},
      {{"OPUS", 48000, 2, {{"stereo", "0"}}}, 1},
      {{"opus", 48000, 2, {{"stereo", "1"}}}, 2},
      {{"opus", 48000, 2, {{"stereo", "yes"}}}, 0},
      {{"opus", 48000, 1}, 0},
      {{"opus", 16000, 2}, 0},
      {{"multiopus", 48000, 2}, 0},
      // Multistream parameters do not take a plain Opus format elsewhere.
      {{"opus", 48000, 2,
        {{"num_streams", "1"}, {"coupled_streams", "1"}, {"channel_mapping", "0,1"}}},
       1},
  };
  // SCOPED_TRACE labels each failure with the format that produced it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.ToString());
    absl::optional<AudioDecoderOpus::Config> config = AudioDecoderOpus::ConfigFromFormat(c.format);
    if (c.channels == 0) {
      EXPECT_FALSE(config);
    } else {
      ASSERT_TRUE(config);
      EXPECT_EQ(c.channels, config->num_channels);
      EXPECT_EQ(48000, config->sample_rate_hz);
    }
  }
}

TEST(AudioDecoderOpusTest, AdvertisedFormat) {
  std::vector<AudioCodecSpec> specs;
  AudioDecoderOpus::AddSupportedDecoders(&specs);
  ASSERT_EQ(1u, specs.size());
  EXPECT_EQ(SdpAudioFormat("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}}),
            specs[0].format);
  AudioCodecInfo info(48000, 1, 64000, 6000, 510000);
  info.allow_comfort_noise = false;
  info.supports_network_adaption = true;
  EXPECT_EQ(info, specs[0].info);
}

TEST(AudioDecoderOpusTest, MakingADecoderReportsTheLibraryVersion) {
  std::vector<std::vector<std::string>> events;
  // The hook keeps only the decoder's profile event. It is cleared right after the decoder is made
  // so the lambda's captured reference cannot outlive this test.
  SetRtcEventHook([&](const std::string& type, int32_t code, std::vector<std::string>& fields) {
    if (type == "profileEvent" && code == 0) events.push_back(fields);
  });
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  auto decoder = AudioDecoderOpus::MakeAudioDecoder({48000, 2}, absl::nullopt);
  SetRtcEventHook(nullptr);
  ASSERT_NE(nullptr, decoder);
  EXPECT_EQ(2u, decoder->Channels());
  ASSERT_EQ(1u, events.size());
  // The third field must equal the library version that is also written to the log line checked
  // below.
  EXPECT_THAT(events[0], testing::ElementsAre("1004", "opus_decoder_ver", "120"));
  EXPECT_TRUE(log.Contains("VrtcOpus_get_version:120"));
  EXPECT_TRUE(log.Contains("vrtc::AudioDecoderOpus::MakeAudioDecoder"));
  // The constructor's log shows the Celt comfort-noise switch as on, which is the global config's
  // state when this test runs.
  EXPECT_TRUE(log.Contains("VexoGlobalConfig EnableOpusCeltCNPatch initialized to true"));
}

TEST(AudioDecoderOpusTest, FecPayloadParsesIntoAnEarlierFecFrameListedFirst) {
  AudioDecoderOpusImpl decoder(1);
  // SILK-only NB 20 ms mono with the LBRR flag set.
  const uint8_t payload[] = {0x08, 0x40, 0x12, 0x34, 0x56};
  std::vector<AudioDecoder::ParseResult> results =
      decoder.ParsePayload(rtc::Buffer(payload, sizeof(payload)), 100000);
  ASSERT_EQ(2u, results.size());
  // The FEC frame comes first and is dated one 960-sample frame earlier: 100000 − 960 = 99040.
  EXPECT_EQ(100000u - 960u, results[0].timestamp);
  EXPECT_EQ(1, results[0].priority);
  EXPECT_EQ(960u, results[0].frame->Duration());
  EXPECT_EQ(100000u, results[1].timestamp);
  EXPECT_EQ(0, results[1].priority);
  EXPECT_EQ(960u, results[1].frame->Duration());

  const uint8_t plain[] = {0x08, 0x80, 0x12, 0x34, 0x56};
  // This payload differs only in its second byte and yields no FEC frame, so only the primary
  // frame at priority 0 remains.
  results = decoder.ParsePayload(rtc::Buffer(plain, sizeof(plain)), 5);
  ASSERT_EQ(1u, results.size());
  EXPECT_EQ(0, results[0].priority);
}

TEST(AudioDecoderOpusTest, DtxPayloadsDecodeAsComfortNoise) {
  AudioDecoderOpusImpl decoder(2);
  // The buffer holds 5760 samples per channel for two channels, which is 120 ms at 48 kHz.
  std::vector<int16_t> out(5760 * 2);
  const uint8_t dtx[] = {0x08};
  auto results = decoder.ParsePayload(rtc::Buffer(dtx, 1), 0);
  ASSERT_EQ(1u, results.size());
  // A one-byte payload falls under the two-byte DTX limit.
  EXPECT_TRUE(results[0].frame->IsDtxPacket());
  absl::optional<AudioDecoder::EncodedAudioFrame::DecodeResult> decoded =
      results[0].frame->Decode(absl::MakeSpan(out));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(1920u, decoded->num_decoded_samples);  // 960 per channel, interleaved
  EXPECT_EQ(AudioDecoder::kComfortNoise, decoded->speech_type);
}

TEST(AudioDecoderOpusTest, DecodeRefusesARoomSmallerThanThePacket) {
  AudioDecoderOpusImpl decoder(1);
  const std::vector<std::string> packets = opus_test::EncodeSpeechPackets(32000, 20, false, 3);
  ASSERT_EQ(3u, packets.size());
  std::vector<int16_t> out(960);
  AudioDecoder::SpeechType type;
  // A room of 959 × 2 bytes holds one sample less than the 960 that a 20 ms packet needs, so the
  // decode is expected to fail with -1.
  EXPECT_EQ(-1, decoder.Decode(Bytes(packets[0]), packets[0].size(), 48000, 959 * 2, out.data(),
                               &type));
  EXPECT_EQ(960, decoder.Decode(Bytes(packets[0]), packets[0].size(), 48000, 960 * 2, out.data(),
                                &type));
  EXPECT_EQ(AudioDecoder::kSpeech, type);
}

TEST(AudioDecoderOpusTest, RedundantDecodeUsesTheFecDataOnlyWhenPresent) {
  AudioDecoderOpusImpl decoder(1);
  // Forty 20 ms packets are encoded with FEC requested. Some contain FEC data and some do not, so
  // both branches of the redundant path run.
  const std::vector<std::string> packets = opus_test::EncodeSpeechPackets(32000, 20, true, 40);
  std::vector<int16_t> out(5760);
  AudioDecoder::SpeechType type;
  int fec_frames = 0;
  for (const std::string& packet : packets) {
    const bool fec = decoder.PacketHasFec(Bytes(packet), packet.size());
    fec_frames += fec;
    // The duration is 960 on both branches: the FEC estimate when data is present, and the primary
    // estimate otherwise.
    EXPECT_EQ(960, decoder.PacketDurationRedundant(Bytes(packet), packet.size()));
    EXPECT_EQ(960, decoder.DecodeRedundant(Bytes(packet), packet.size(), 48000, out.size() * 2,
                                           out.data(), &type));
  }
  // More than 10 of the 40 packets must carry FEC for the FEC branch to count as exercised.
  EXPECT_GT(fec_frames, 10);
}

// Sets the global dump switch for one scope and puts back its earlier value on exit, so other
// tests keep the default.
class DumpSwitch {
 public:
  explicit DumpSwitch(bool on) : previous_(VexoGlobalConfig::GetInstance()->DumpAudioNetEqPCM) {
    VexoGlobalConfig::GetInstance()->DumpAudioNetEqPCM = on;
  }
  ~DumpSwitch() { VexoGlobalConfig::GetInstance()->DumpAudioNetEqPCM = previous_; }

 private:
  const bool previous_;
};

TEST(AudioDecoderOpusTest, DumpHoldsEveryDecodedSampleOfBothChannels) {
  ::test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Dump files go to a temporary directory. The provider is removed after the decoder's scope
  // closes.
  rtc::PcmDump::SetDataDirectoryProvider([&dir] { return dir.path(); });
  std::string path;
  size_t decoded_samples = 0;
  {
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    AudioDecoderOpusImpl decoder(2);
    const std::vector<std::string> packets =
        opus_test::EncodeSpeechPackets(64000, 20, false, 5, 2);
    std::vector<int16_t> out(5760 * 2);
    AudioDecoder::SpeechType type;
    // Off for the first packet: nothing dumped.
    {
      DumpSwitch off(false);
      // Stereo 20 ms packets decode to 960 × 2 = 1920 interleaved samples.
      ASSERT_EQ(1920, decoder.Decode(Bytes(packets[0]), packets[0].size(), 48000, out.size() * 2,
                                     out.data(), &type));
      EXPECT_EQ(nullptr, decoder.pcm_dump());
    }
    DumpSwitch on(true);
    // Packets 1 to 4 are decoded with dumping on, giving 4 × 1920 = 7680 dumped samples before the
    // loss below.
    for (size_t i = 1; i < packets.size(); ++i) {
      const int n = decoder.Decode(Bytes(packets[i]), packets[i].size(), 48000, out.size() * 2,
                                   out.data(), &type);
      ASSERT_EQ(1920, n);
      decoded_samples += n;
    }
    // A loss is decoded (concealed) audio as well; a failed decode is not.
    decoded_samples += decoder.Decode(nullptr, 0, 48000, out.size() * 2, out.data(), &type);
    const uint8_t bad[] = {0x0b};
    // The failed decode returns -1, and MaybeDump writes nothing for a negative count, so it is
    // left out of decoded_samples.
    EXPECT_EQ(-1, decoder.Decode(bad, sizeof(bad), 48000, out.size() * 2, out.data(), &type));
    ASSERT_NE(nullptr, decoder.pcm_dump());
    // The decoder's scope must end before stat runs, so that destroying the decoder also closes
    // the file.
    path = decoder.pcm_dump()->path();
    EXPECT_TRUE(log.Contains("DumpAudioNetEqPCM initialized to false"));
    EXPECT_TRUE(log.Contains("DumpAudioNetEqPCM changed from false to true"));
  }
  rtc::PcmDump::SetDataDirectoryProvider(nullptr);
  EXPECT_THAT(path, testing::EndsWith("_decoder48000_2.pcms"));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // Header, then the enciphered samples padded to whole blocks.
  const size_t bytes = decoded_samples * 2;
  // The padding always adds at least one byte. A payload that is an exact multiple of the block
  // size still gains a full extra block.
  const size_t padded = (bytes / rtc::kDumpCipherBlockSize + 1) * rtc::kDumpCipherBlockSize;
  EXPECT_EQ(rtc::PcmDumpFile::kHeaderSize + padded, static_cast<size_t>(st.st_size));
}

}  // namespace
}  // namespace vrtc
