// The Opus layer, decoders and encoders of the engine, with libopus and
// FFmpeg's own Opus decoder as references.
#include <math.h>
#include <opus/opus.h>
#include <opus/opus_multistream.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/audio_codecs/audio_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/audio_network_adaptor/audio_network_adaptor.h"
#include "modules/audio_coding/codecs/opus/audio_decoders_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_multi_channel_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "modules/audio_coding/codecs/opus/test/ffmpeg_opus_decoder.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"
#include "test/audio/opus_lbrr_reader.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Voiced syllables with pauses: what a talker gives the encoder.
std::vector<int16_t> SpeechLike(size_t samples_per_channel, size_t channels, int rate = 48000) {
  // The fixed seed makes every call with the same arguments return the same samples, which the
  // test comparing two encoders' streams depends on.
  std::mt19937 rng(17);
  std::normal_distribution<double> noise(0.0, 60.0);
  std::vector<int16_t> out(samples_per_channel * channels);
  double phase = 0;
  for (size_t i = 0; i < samples_per_channel; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The pitch sweeps between 100 and 180 Hz, 0.8 times a second, so the encoder never sees a
    // steady tone.
    const double pitch = 140 + 40 * sin(2 * M_PI * 0.8 * t);
    // Summing the phase step by step, rather than using pitch * t, keeps the waveform continuous
    // while the pitch changes.
    phase += 2 * M_PI * pitch / rate;
    // A half-wave rectified 2 Hz sine opens for 0.25 s and closes for 0.25 s, giving syllables
    // with silent gaps that only the noise fills.
    const double syllable = fmax(0.0, sin(2 * M_PI * 2.0 * t));
    double voiced = 0;
    // Twelve harmonics at 1/h amplitude form a buzz-like voiced source whose sum stays under about
    // 2, so 6000 times it rarely reaches the int16 limits.
    for (int h = 1; h <= 12; ++h) voiced += sin(h * phase) / h;
    for (size_t c = 0; c < channels; ++c) {
      // Channel c is 10% quieter than channel c-1, so stereo channels differ; samples are
      // interleaved as i * channels + c.
      const double v = 6000 * syllable * voiced * (1.0 - 0.1 * static_cast<double>(c)) + noise(rng);
      // The clamp covers the rare peaks where the noise pushes the sum past the int16 range.
      out[i * channels + c] = static_cast<int16_t>(fmax(-32768.0, fmin(32767.0, v)));
    }
  }
  return out;
}

// 20 ms packets from a libopus encoder with in-band FEC on and expected loss.
std::vector<std::vector<uint8_t>> LibopusPackets(int channels, bool fec, int frame_ms = 20,
                                                 int count = 25) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, channels, OPUS_APPLICATION_VOIP, &error);
  EXPECT_EQ(error, OPUS_OK);
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(fec ? 1 : 0));
  // The expected loss is set together with FEC so that libopus has reason to add LBRR data;
  // without FEC it is 0.
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(fec ? 20 : 0));
  opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  // At 48 kHz a millisecond is 48 samples, so 20 ms gives 960 samples per channel.
  const int frame = 48 * frame_ms;
  const std::vector<int16_t> audio =
      SpeechLike(static_cast<size_t>(frame * count), static_cast<size_t>(channels));
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> packet(1500);
    // Each packet starts i frames into the interleaved audio, so the offset also counts channels.
    const int n = opus_encode(encoder, audio.data() + static_cast<size_t>(i * frame * channels),
                              frame, packet.data(), static_cast<opus_int32>(packet.size()));
    EXPECT_GT(n, 0);
    packet.resize(static_cast<size_t>(n));
    packets.push_back(packet);
  }
  opus_encoder_destroy(encoder);
  return packets;
}

// Sets the field-trial text for its lifetime and clears it on destruction. Trials are read when an
// instance is created, so the instance must be made while the object lives. Destruction sets no
// text rather than restoring the previous one.
class ScopedTrial {
 public:
  explicit ScopedTrial(const char* text) { field_trial::SetFieldTrialTextForTesting(text); }
  ~ScopedTrial() { field_trial::SetFieldTrialTextForTesting(nullptr); }
};

TEST(OveloOpusInterfaceTest, OnlyTheFirstDtxPacketIsSent) {
  OpusEncInst* enc = nullptr;
  // Mono VoIP at 48 kHz; 480 samples are 10 ms, so the 200 calls cover 2 s of silence.
  ASSERT_EQ(0, VrtcOpus_EncoderCreate(&enc, 1, 0, 48000));
  ASSERT_EQ(0, VrtcOpus_EnableDtx(enc));
  std::vector<int16_t> silence(480, 0);
  std::vector<int> results;
  uint8_t packet[1500];
  for (int i = 0; i < 200; ++i)
    results.push_back(VrtcOpus_Encode(enc, silence.data(), 480, sizeof(packet), packet));
  VrtcOpus_EncoderFree(enc);
  // Results of 1 or 2 bytes are header-only DTX packets.
  const auto first_dtx =
      std::find_if(results.begin(), results.end(), [](int r) { return r == 1 || r == 2; });
  ASSERT_NE(first_dtx, results.end());
  // After the first of them, at least one call must report 0, which means nothing to send.
  EXPECT_NE(std::find(first_dtx, results.end(), 0), results.end());
  // Within a run, a header-only packet never follows another: later ones
  // come back as 0 bytes until a full packet ends the run.
  bool in_run = false;
  // Walks the results as a small state machine: a header-only packet opens a run, a longer one
  // closes it, and a 0 is only allowed inside a run.
  for (int r : results) {
    ASSERT_GE(r, 0);
    if (r == 1 || r == 2) {
      EXPECT_FALSE(in_run);
      in_run = true;
    } else if (r > 2) {
      in_run = false;
    } else {
      EXPECT_TRUE(in_run);
    }
  }
}

// Under its trial, quiet non-voice packets that libopus still codes in full
// while it is in DTX become header-only: the same input gives the same
// packets otherwise, since libopus's state does not see the change.
TEST(OveloOpusInterfaceTest, NoisePumpingAvoidanceOnlyShortensPackets) {
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<int16_t> audio(960 * 300);
  for (size_t i = 0; i < audio.size(); ++i) {
    // Seconds of digital silence (where libopus enters DTX) between seconds
    // of background noise.
    const double level = (i / 48000) % 2 ? 40.0 : 0.0;
    audio[i] = static_cast<int16_t>(level * noise(rng));
  }
  std::vector<int> results[2];
  for (int with_trial = 0; with_trial < 2; ++with_trial) {
    ScopedTrial trial(with_trial ? "VRTC-Audio-OpusAvoidNoisePumpingDuringDtx/Enabled/" : "");
    OpusEncInst* enc = nullptr;
    ASSERT_EQ(0, VrtcOpus_EncoderCreate(&enc, 1, 0, 48000));
    // The flag is fixed at creation from the trial in force then.
    EXPECT_EQ(enc->avoid_noise_pumping_during_dtx, with_trial == 1);
    ASSERT_EQ(0, VrtcOpus_EnableDtx(enc));
    uint8_t packet[1500];
    for (size_t offset = 0; offset < audio.size(); offset += 960) {
      const int r = VrtcOpus_Encode(enc, audio.data() + offset, 960, sizeof(packet), packet);
      // Each 1-byte packet under the trial must carry code 0 in its TOC, which is a single frame
      // with no further bytes.
      if (with_trial && r == 1) {
        EXPECT_EQ(packet[0] & 3, 0);
      }
      results[with_trial].push_back(r);
    }
    VrtcOpus_EncoderFree(enc);
  }
  int shortened = 0;
  for (size_t i = 0; i < results[0].size(); ++i) {
    // Equal results need no check. Only the trial run may differ, and only toward shorter output.
    if (results[0][i] == results[1][i]) continue;
    // A full packet became header-only, or the DTX run it started went on.
    EXPECT_TRUE((results[0][i] > 2 && (results[1][i] == 1 || results[1][i] == 0)) ||
                (results[0][i] <= 2 && results[1][i] == 0))
        << i << ": " << results[0][i] << " vs " << results[1][i];
    // Counts the full packets, longer than 2 bytes, that the trial made header-only or absorbed
    // into a run.
    shortened += results[0][i] > 2;
  }
  RecordProperty("shortened_packets", shortened);
  // libopus refreshes its DTX state with a full packet now and then; those
  // carry no voice and are shortened.
  EXPECT_GT(shortened, 0);
}

TEST(OveloOpusInterfaceTest, MaxPlaybackRateAndForcedChannels) {
  OpusEncInst* enc = nullptr;
  // Stereo with application 1, which is audio, so the single-stream `encoder` field is the one
  // set.
  ASSERT_EQ(0, VrtcOpus_EncoderCreate(&enc, 2, 1, 48000));
  struct Case {
    int rate;
    opus_int32 bandwidth;
  };
  // Each maximum playback rate maps to a libopus bandwidth limit; 24000 and 24001 pin the boundary
  // between superwideband and fullband.
  for (const Case& c : {Case{8000, OPUS_BANDWIDTH_NARROWBAND}, Case{12000, OPUS_BANDWIDTH_MEDIUMBAND},
                        Case{16000, OPUS_BANDWIDTH_WIDEBAND}, Case{24000, OPUS_BANDWIDTH_SUPERWIDEBAND},
                        Case{24001, OPUS_BANDWIDTH_FULLBAND}}) {
    ASSERT_EQ(0, VrtcOpus_SetMaxPlaybackRate(enc, c.rate));
    opus_int32 bandwidth = 0;
    // The limit is read back from libopus itself, not from the layer's own state.
    opus_encoder_ctl(enc->encoder, OPUS_GET_MAX_BANDWIDTH(&bandwidth));
    EXPECT_EQ(bandwidth, c.bandwidth) << c.rate;
  }
  ASSERT_EQ(0, VrtcOpus_SetForceChannels(enc, 1));
  EXPECT_EQ(-1, VrtcOpus_SetForceChannels(enc, 3));
  opus_int32 forced = 0;
  opus_encoder_ctl(enc->encoder, OPUS_GET_FORCE_CHANNELS(&forced));
  EXPECT_EQ(forced, 1);
  // Application 2 is refused and `enc` is left pointing at the first instance, so the free below
  // still releases that one.
  EXPECT_EQ(-1, VrtcOpus_EncoderCreate(&enc, 1, 2, 48000));  // bad application, untouched
  VrtcOpus_EncoderFree(enc);
  EXPECT_EQ(-1, VrtcOpus_SetBitRate(nullptr, 32000));
  EXPECT_EQ(-1, VrtcOpus_GetBandwidth(nullptr));
}

TEST(OveloOpusInterfaceTest, PacketInspection) {
  // CELT-only (configuration 16..31): no FEC, voice activity unknown.
  const uint8_t celt[] = {0x80 | (19 << 3), 0x12, 0x34, 0x56};
  // A CELT-only configuration has no SILK layer and so no LBRR data, and its voice activity cannot
  // be read.
  EXPECT_EQ(VrtcOpus_PacketHasFec(celt, sizeof(celt)), 0);
  EXPECT_EQ(VrtcOpus_PacketHasVoiceActivity(celt, sizeof(celt)), -1);
  // An empty payload reports 0 rather than the -1 for unknown.
  EXPECT_EQ(VrtcOpus_PacketHasVoiceActivity(celt, 0), 0);

  OpusDecInst* dec = nullptr;
  ASSERT_EQ(0, VrtcOpus_DecoderCreate(&dec, 1, 48000));
  // Code 3 with three 60 ms SILK frames is 180 ms, over 120 ms.
  const uint8_t three_60ms[] = {(3 << 3) | 3, 0x03, 0x00, 0x00, 0x00};
  EXPECT_EQ(opus_packet_get_nb_frames(three_60ms, sizeof(three_60ms)), 3);
  // 3 × 2880 = 8640 samples is more than the 5760 of 120 ms, so the estimate is 0.
  EXPECT_EQ(VrtcOpus_DurationEst(dec, three_60ms, sizeof(three_60ms)), 0);
  const uint8_t two_60ms[] = {(3 << 3) | 1, 0x00, 0x00};
  // Code 1 with two 60 ms frames gives exactly 5760 samples, which is still accepted.
  EXPECT_EQ(VrtcOpus_DurationEst(dec, two_60ms, sizeof(two_60ms)), 5760);
  // Frame counts against libopus and RFC 6716 section 3.1 for every TOC.
  for (int toc = 0; toc < 256; ++toc) {
    // The byte after the TOC is the count byte for code 3 (two CBR frames without padding) and the
    // first frame's length for code 2.
    const uint8_t packet[] = {static_cast<uint8_t>(toc), 0x02, 0x10, 0x10, 0x10, 0x10};
    const int frames = opus_packet_get_nb_frames(packet, sizeof(packet));
    const int code = toc & 3;
    // Code 0 carries one frame; codes 1 and 2 two; code 3 the count byte (2).
    EXPECT_EQ(frames, code == 0 ? 1 : 2) << toc;
    const int samples = frames * opus_packet_get_samples_per_frame(packet, 48000);
    // For each TOC the layer's estimate must equal libopus's frames times samples per frame at 48
    // kHz. For example, TOC 0 (10 ms, code 0) gives 480.
    EXPECT_EQ(VrtcOpus_DurationEst(dec, packet, sizeof(packet)), samples > 5760 ? 0 : samples);
  }
  VrtcOpus_DecoderFree(dec);

  // Packets with LBRR data are flagged; without FEC none is.
  int with_fec = 0;
  // Some packets in a voiced run should carry LBRR data once FEC and loss are set.
  for (const auto& p : LibopusPackets(1, true)) with_fec += VrtcOpus_PacketHasFec(p.data(), p.size());
  EXPECT_GT(with_fec, 0);
  for (const auto& p : LibopusPackets(1, false)) EXPECT_EQ(VrtcOpus_PacketHasFec(p.data(), p.size()), 0);
  int voiced = 0;
  // Stereo packets show that the voice flags of more than one coded channel are parsed.
  for (const auto& p : LibopusPackets(2, false))
    voiced += VrtcOpus_PacketHasVoiceActivity(p.data(), p.size()) == 1;
  EXPECT_GT(voiced, 0);
}

// The engine encoder's packets, with and without in-band FEC, at 20, 40 and
// 60 ms, mono and stereo: the FEC flag agrees with an LBRR reader written
// from RFC 6716.
TEST(OveloOpusInterfaceTest, FecFlagMatchesAnRfcLbrrReader) {
  // The LBRR reader is a Python script, so without python3 the test is skipped.
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("Debian's python3 is not installed (scripts/install-deps.sh)");
  }
  std::string input, expected;
  static const char kHex[] = "0123456789abcdef";
  for (bool fec : {true, false}) {
    for (int frame_ms : {20, 40, 60}) {
      for (size_t channels : {size_t{1}, size_t{2}}) {
        AudioEncoderOpusConfig config;
        config.fec_enabled = fec;
        config.frame_size_ms = frame_ms;
        config.num_channels = channels;
        auto encoder = AudioEncoderOpus::MakeAudioEncoder(config, 111);
        // A 20% loss report lets the encoder's FEC actually produce LBRR data.
        encoder->OnReceivedUplinkPacketLossFraction(0.2f);
        const std::vector<int16_t> audio = SpeechLike(48000, channels);
        // The encoder is fed 10 ms blocks and returns empty output until a whole frame of 20, 40
        // or 60 ms is buffered.
        for (size_t offset = 0; offset + 480 * channels <= audio.size(); offset += 480 * channels) {
          rtc::ovelo::Buffer packet;
          encoder->Encode(0, absl::MakeConstSpan(audio.data() + offset, 480 * channels), &packet);
          // Empty outputs and header-only DTX packets are left out because they carry no frames to
          // inspect.
          if (packet.size() <= 2) continue;
          // Each packet goes to the script as one line of lowercase hex, and the expected flag for
          // it is one character.
          for (size_t i = 0; i < packet.size(); ++i) {
            input += kHex[packet[i] >> 4];
            input += kHex[packet[i] & 15];
          }
          input += '\n';
          expected += VrtcOpus_PacketHasFec(packet.data(), packet.size()) == 1 ? '1' : '0';
        }
      }
    }
  }
  const test::CommandResult result = test::RunPythonScript(test::kOpusLbrrReaderPy, input);
  ASSERT_EQ(0, result.exit_status) << result.output;
  // The script must print the same string of flags, one per packet and in order, followed by a
  // newline.
  EXPECT_EQ(expected + "\n", result.output);
  // Both flag values must occur, so agreement cannot come from a reader that always says yes or
  // always says no.
  EXPECT_NE(std::string::npos, expected.find('1'));
  EXPECT_NE(std::string::npos, expected.find('0'));
}

TEST(OveloOpusInterfaceTest, ConcealmentLength) {
  const auto packets_60ms = LibopusPackets(1, false, 60, 2);
  for (bool use_previous : {false, true}) {
    ScopedTrial trial(use_previous ? "VRTC-Audio-OpusPlcUsePrevDecodedSamples/Enabled/" : "");
    OpusDecInst* dec = nullptr;
    ASSERT_EQ(0, VrtcOpus_DecoderCreate(&dec, 1, 48000));
    // 5760 samples are 120 ms of mono at 48 kHz, the room Decode requires.
    std::vector<int16_t> pcm(5760);
    // The type starts at 1 so the check below shows Decode wrote 0 for normal speech.
    int16_t type = 1;
    EXPECT_EQ(VrtcOpus_Decode(dec, packets_60ms[0].data(), packets_60ms[0].size(), pcm.data(),
                              &type),
              2880);
    EXPECT_EQ(type, 0);
    // A lost packet (length 0) is concealed at the previous packet's 2880 samples under the trial,
    // and at 480 (10 ms) otherwise.
    EXPECT_EQ(VrtcOpus_Decode(dec, nullptr, 0, pcm.data(), &type), use_previous ? 2880 : 480);
    VrtcOpus_DecoderFree(dec);
  }
}

TEST(OveloOpusDecoderTest, GeneratePlcOnlyUnderItsTrial) {
  for (bool enabled : {false, true}) {
    ScopedTrial trial(enabled ? "VRTC-Audio-OpusGeneratePlc/Enabled/" : "");
    AudioDecoderOpusImpl decoder(2);
    rtc::ovelo::BufferT<int16_t> concealment;
    // A sample already in the buffer shows that the concealment is appended, not written over it.
    concealment.AppendData(int16_t{7});
    decoder.GeneratePlc(123, &concealment);
    // 10 ms of both channels after what was there.
    EXPECT_EQ(concealment.size(), enabled ? 1u + 960u : 1u);
    EXPECT_EQ(concealment[0], 7);
  }
}

TEST(OveloOpusDecoderTest, StereoParameterDecidesChannels) {
  struct Case {
    SdpAudioFormat format;
    int channels;  // 0: no configuration
  };
  // The case shows the codec name is matched without regard to case, but the `stereo` key is
  // case-sensitive and its value must be "0" or "1". A missing parameter means mono, a 1-channel
  // line is still accepted when it asks for stereo, and a clock rate other than 48000 is refused.
  const std::vector<Case> cases = {
      {{"opus", 48000, 1, {{"stereo", "1"}}}, 2},
      {{"OPUS", 48000, 2}, 1},
      {{"opus", 48000, 2, {{"stereo", "0"}}}, 1},
      {{"opus", 48000, 2, {{"stereo", "true"}}}, 0},
      {{"opus", 48000, 2, {{"Stereo", "1"}}}, 1},
      {{"opus", 16000, 2}, 0},
  };
  for (const Case& c : cases) {
    const auto config = AudioDecoderOpus::SdpToConfig(c.format);
    ASSERT_EQ(config.has_value(), c.channels != 0) << c.format.ToString();
    if (config) {
      EXPECT_EQ(config->num_channels, c.channels);
    }
  }
}

TEST(OveloOpusDecoderTest, FecPacketGivesARedundantFrameFirst) {
  AudioDecoderOpusImpl decoder(1);
  const auto packets = LibopusPackets(1, true);
  const auto with_fec = std::find_if(packets.begin(), packets.end(), [](const std::vector<uint8_t>& p) {
    return VrtcOpus_PacketHasFec(p.data(), p.size()) == 1;
  });
  ASSERT_NE(with_fec, packets.end());
  // At RTP timestamp 96000 a FEC packet yields the redundant previous frame first, 960 samples
  // earlier at 95040 and with priority 1, then the primary frame with priority 0.
  auto results = decoder.ParsePayload(rtc::ovelo::Buffer(with_fec->data(), with_fec->size()), 96000);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].timestamp, 95040u);
  EXPECT_EQ(results[0].priority, 1);
  EXPECT_EQ(results[1].timestamp, 96000u);
  EXPECT_EQ(results[1].priority, 0);
  EXPECT_EQ(results[0].frame->Duration(), 960u);
  std::vector<int16_t> pcm(5760);
  auto redundant = results[0].frame->Decode(absl::MakeSpan(pcm));
  ASSERT_TRUE(redundant);
  EXPECT_EQ(redundant->num_decoded_samples, 960u);
  // Too little room for the known duration: refused.
  EXPECT_FALSE(results[1].frame->Decode(absl::MakeSpan(pcm.data(), 959)));

  // A lone TOC byte is a DTX packet, and decoding it gives comfort noise.
  const uint8_t dtx[] = {0x08};
  auto dtx_frames = decoder.ParsePayload(rtc::ovelo::Buffer(dtx, 1), 0);
  ASSERT_EQ(dtx_frames.size(), 1u);
  EXPECT_TRUE(dtx_frames[0].frame->IsDtxPacket());
  auto decoded = dtx_frames[0].frame->Decode(absl::MakeSpan(pcm));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->speech_type, AudioDecoder::kComfortNoise);
}

TEST(OveloOpusDecoderTest, MultiChannelLayouts) {
  struct Case {
    const char* mapping;
    bool valid;
  };
  // One coupled stream yields 2 coded channels, so the mapping may only hold 0, 1 or 255 (a silent
  // output). A 2, a non-number, the wrong count of entries or a value above a byte are refused.
  for (const Case& c : {Case{"0,1", true}, Case{"0,2", false}, Case{"0,255", true},
                        Case{"0,x", false}, Case{"0", false}, Case{"0,256", false}}) {
    // The name and clock rate here are not checked by the multichannel parser; only the stream
    // parameters matter.
    const SdpAudioFormat format(
        "whatever", 8000, 2,
        {{"num_streams", "1"}, {"coupled_streams", "1"}, {"channel_mapping", c.mapping}});
    const auto config = AudioDecoderMultiChannelOpus::SdpToConfig(format);
    EXPECT_EQ(config.has_value(), c.valid) << c.mapping;
    if (config) {
      EXPECT_TRUE(AudioDecoderMultiChannelOpus::MakeAudioDecoder(*config));
    }
  }
  // Without coupled_streams the layout is incomplete and refused.
  EXPECT_FALSE(AudioDecoderMultiChannelOpus::SdpToConfig(
      {"opus", 48000, 2, {{"num_streams", "1"}, {"channel_mapping", "0,1"}}}));
  AudioDecoderMultiChannelOpusConfig no_streams;
  no_streams.num_channels = 1;
  no_streams.channel_mapping = {255};
  // The configuration passes its own checks; the refusal comes only when the decoder is built.
  EXPECT_TRUE(no_streams.IsOk());
  // libopus refuses a decoder without streams: no decoder, no fatal error.
  EXPECT_FALSE(AudioDecoderMultiChannelOpus::MakeAudioDecoder(no_streams));
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test,
             size_t channels) {
  // The best alignment within 10 ms.
  double best = -1e9;
  // Lags step by whole frames of interleaved samples, up to 480 per channel (10 ms), so channels
  // stay aligned.
  for (size_t lag = 0; lag <= 480 * channels; lag += channels) {
    double signal = 0, error = 0;
    // Sample i of the reference is compared with sample i + lag of the test signal, over the
    // overlap of both.
    for (size_t i = 0; i + lag < test.size() && i < reference.size(); ++i) {
      const double r = reference[i], d = test[i + lag] - r;
      signal += r * r;
      error += d * d;
    }
    // Lags with zero error are skipped, since the ratio would divide by zero; if every lag is
    // skipped the result stays at -1e9.
    if (error > 0) best = std::max(best, 10 * log10(signal / error));
  }
  return best;
}

TEST(OveloOpusEncoderTest, EncodedStreamDecodesInLibopusAndFfmpeg) {
  for (size_t channels : {size_t{1}, size_t{2}}) {
    SdpAudioFormat::Parameters params;
    // Opus SDP always names 2 channels; the `stereo` parameter alone decides whether the encoder
    // codes one or two.
    if (channels == 2) params["stereo"] = "1";
    params["maxaveragebitrate"] = "64000";
    const auto config = AudioEncoderOpus::SdpToConfig({"opus", 48000, 2, std::move(params)});
    ASSERT_TRUE(config);
    auto encoder = AudioEncoderOpus::MakeAudioEncoder(*config, 111);
    const std::vector<int16_t> audio = SpeechLike(48000, channels);
    AudioDecoderOpusImpl decoder(channels);
    opus_test::FfmpegOpusDecoder ffmpeg(channels);
    ASSERT_TRUE(ffmpeg.ok());
    // The room is 120 ms of stereo, enough for any single frame.
    std::vector<int16_t> ours, theirs, pcm(5760 * 2);
    const size_t block = 480 * channels;
    for (size_t offset = 0; offset + block <= audio.size(); offset += block) {
      rtc::ovelo::Buffer packet;
      // RTP timestamps count samples per channel, hence the division of the interleaved offset.
      const auto info = encoder->Encode(static_cast<uint32_t>(offset / channels),
                                        absl::MakeConstSpan(audio.data() + offset, block), &packet);
      // Calls that only buffered the first 10 ms of a 20 ms frame return no bytes.
      if (info.encoded_bytes == 0) continue;
      EXPECT_EQ(info.encoder_type, AudioEncoder::CodecType::kOpus);
      auto frames = decoder.ParsePayload(rtc::ovelo::Buffer(packet.data(), packet.size()), 0);
      // The last parsed frame is the primary one; a FEC packet would put its redundant frame
      // first.
      auto result = frames.back().frame->Decode(absl::MakeSpan(pcm));
      ASSERT_TRUE(result);
      EXPECT_EQ(result->num_decoded_samples, 960 * channels);
      ours.insert(ours.end(), pcm.begin(), pcm.begin() + result->num_decoded_samples);
      // FFmpeg decodes the same packet independently and reports 960 samples per channel.
      EXPECT_EQ(ffmpeg.Decode(std::string(packet.data(), packet.data() + packet.size()), &theirs),
                960);
    }
    // 100 packets of 960 samples per channel rebuild exactly the 1 s of input.
    EXPECT_EQ(ours.size(), audio.size());
    EXPECT_EQ(theirs.size(), audio.size());
    const double ffmpeg_snr = SnrDb(ours, theirs, channels);
    const double source_snr = SnrDb(audio, ours, channels);
    RecordProperty("ffmpeg_snr_db_" + std::to_string(channels), static_cast<int>(ffmpeg_snr));
    RecordProperty("source_snr_db_" + std::to_string(channels), static_cast<int>(source_snr));
    // Two decoders of the same stream should agree closely. The source comparison allows much
    // more, since coding is lossy and SnrDb only searches 10 ms of delay.
    EXPECT_GT(ffmpeg_snr, 30.0) << channels;
    EXPECT_GT(source_snr, 5.0) << channels;
  }
}

TEST(OveloOpusEncoderTest, SdpRules) {
  const auto defaults = AudioEncoderOpus::SdpToConfig({"opus", 48000, 2});
  ASSERT_TRUE(defaults);
  // Without `stereo` the defaults are mono, 20 ms, 32000 bps and VoIP, with FEC, DTX and CBR off.
  EXPECT_EQ(defaults->num_channels, 1u);
  EXPECT_EQ(defaults->frame_size_ms, 20);
  EXPECT_EQ(*defaults->bitrate_bps, 32000);
  EXPECT_EQ(defaults->application, AudioEncoderOpusConfig::ApplicationMode::kVoip);
  EXPECT_FALSE(defaults->fec_enabled || defaults->dtx_enabled || defaults->cbr_enabled);
  EXPECT_EQ(defaults->supported_frame_lengths_ms, (std::vector<int>{20, 40, 60, 120}));
  // An Opus format line must name 2 channels; 1 is refused.
  EXPECT_FALSE(AudioEncoderOpus::SdpToConfig({"opus", 48000, 1}));

  const auto stereo = AudioEncoderOpus::SdpToConfig(
      {"opus", 48000, 2, {{"stereo", "1"}, {"maxplaybackrate", "16000"}}});
  ASSERT_TRUE(stereo);
  EXPECT_EQ(stereo->num_channels, 2u);
  EXPECT_EQ(*stereo->bitrate_bps, 40000);
  // The stereo case also gets 40000 bps and the audio application.
  EXPECT_EQ(stereo->application, AudioEncoderOpusConfig::ApplicationMode::kAudio);

  struct Ptime {
    const char* ptime;
    int frame_ms;
  };
  // A ptime becomes a supported frame length not shorter than itself, so 30 gives 40 and 100 gives
  // 120; zero and negative values give 10.
  for (const Ptime& p : {Ptime{"30", 40}, Ptime{"100", 120}, Ptime{"0", 10}, Ptime{"-5", 10},
                         Ptime{"20", 20}, Ptime{"60", 60}}) {
    const auto config = AudioEncoderOpus::SdpToConfig({"opus", 48000, 2, {{"ptime", p.ptime}}});
    ASSERT_TRUE(config);
    EXPECT_EQ(config->frame_size_ms, p.frame_ms) << p.ptime;
  }
  const auto lengths = AudioEncoderOpus::SdpToConfig(
      {"opus", 48000, 2, {{"minptime", "40"}, {"maxptime", "60"}}});
  // minptime and maxptime limit the supported lengths to those between them.
  EXPECT_EQ(lengths->supported_frame_lengths_ms, (std::vector<int>{40, 60}));
  EXPECT_EQ(AudioEncoderOpus::SdpToConfig({"opus", 48000, 2, {{"maxplaybackrate", "8000"}}})
                ->bitrate_bps,
            12000);
  EXPECT_EQ(AudioEncoderOpus::SdpToConfig({"opus", 48000, 2, {{"maxplaybackrate", "48000"}}})
                ->max_playback_rate_hz,
            48000);
}

TEST(OveloOpusEncoderTest, MaxAverageBitrateWarnings) {
  platform::ScopedAndroidLogCapture capture;
  // Only warnings and worse are captured, so the in-range 20000 must log nothing for ElementsAre
  // to see exactly three entries.
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_WARNING);
  struct Case {
    const char* value;
    int bitrate;
  };
  // Out-of-range values are clamped to 6000..510000 and a non-number falls back to the 32000
  // default, each with a warning.
  for (const Case& c : {Case{"5000", 6000}, Case{"600000", 510000}, Case{"x", 32000},
                        Case{"20000", 20000}}) {
    const auto config =
        AudioEncoderOpus::SdpToConfig({"opus", 48000, 2, {{"maxaveragebitrate", c.value}}});
    ASSERT_TRUE(config);
    EXPECT_EQ(*config->bitrate_bps, c.bitrate) << c.value;
  }
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
  std::vector<std::string> texts;
  for (const auto& e : capture.entries()) texts.push_back(e.text);
  EXPECT_THAT(texts,
              ElementsAre(HasSubstr("Invalid maxaveragebitrate 5000 clamped to 6000"),
                          HasSubstr("Invalid maxaveragebitrate 600000 clamped to 510000"),
                          HasSubstr("Invalid maxaveragebitrate \"x\" replaced by default bitrate 32000")));
}

std::unique_ptr<AudioEncoderOpusImpl> MakeEncoder(const AudioEncoderOpusConfig& config,
                                                  AudioEncoderOpusImpl::AudioNetworkAdaptorCreator
                                                      creator = nullptr) {
  // With no creator given, the encoder gets the default network-adaptor creator.
  return std::make_unique<AudioEncoderOpusImpl>(
      config, 111, creator ? creator : AudioEncoderOpusImpl::DefaultAudioNetworkAdaptorCreator());
}

TEST(OveloOpusEncoderTest, ComplexityFollowsBitrateWithHysteresis) {
  AudioEncoderOpusConfig config;
  config.complexity = 8;
  config.low_rate_complexity = 3;
  auto encoder = MakeEncoder(config);
  EXPECT_EQ(encoder->complexity(), 8);
  // Complexity drops to the low-rate value below 11000 bps and returns above 14000; rates within
  // the window keep the current value, so 14000 stays at 3.
  encoder->OnReceivedTargetAudioBitrate(12000);  // in the 11000..14000 window: kept
  EXPECT_EQ(encoder->complexity(), 8);
  encoder->OnReceivedTargetAudioBitrate(10000);
  EXPECT_EQ(encoder->complexity(), 3);
  encoder->OnReceivedTargetAudioBitrate(14000);
  EXPECT_EQ(encoder->complexity(), 3);
  encoder->OnReceivedTargetAudioBitrate(15000);
  EXPECT_EQ(encoder->complexity(), 8);
  encoder->OnReceivedTargetAudioBitrate(1000);
  // A target far below the minimum is clamped to 6000 bps.
  EXPECT_EQ(encoder->GetTargetBitrate(), 6000);
}

TEST(OveloOpusEncoderTest, LossOverheadAndAdaptorRefusal) {
  auto encoder = MakeEncoder(AudioEncoderOpusConfig());
  encoder->OnReceivedUplinkPacketLossFraction(0.5f);
  // A reported loss of 0.5 is held at 0.2.
  EXPECT_FLOAT_EQ(encoder->packet_loss_rate(), 0.2f);

  // Without a known overhead the target is ignored.
  encoder->OnReceivedUplinkBandwidth(20000, absl::nullopt);
  EXPECT_EQ(encoder->GetTargetBitrate(), 32000);
  encoder->OnReceivedOverhead(40);
  // 40 bytes of overhead per 20 ms packet is 40 × 8 × 50 = 16000 bps, so an uplink of 32000 leaves
  // a 16000 bps target.
  encoder->OnReceivedUplinkBandwidth(32000, absl::nullopt);
  EXPECT_EQ(encoder->GetTargetBitrate(), 16000);

  // The default creator refuses this configuration string, and the encoder keeps its fixed 20 ms
  // range.
  EXPECT_FALSE(encoder->EnableAudioNetworkAdaptor("any", nullptr));
  EXPECT_EQ(*encoder->GetFrameLengthRange(), std::make_pair(int64_t{20}, int64_t{20}));
  EXPECT_FALSE(encoder->GetANAStats().bitrate_action_counter);
  encoder->SetReceiverFrameLengthRange(30, 100);
  // A receiver range of 30..100 ms keeps only 40 and 60 of the supported lengths.
  EXPECT_EQ(encoder->supported_frame_lengths_ms(), (std::vector<int>{40, 60}));
  EXPECT_TRUE(encoder->SetFec(true));
  EXPECT_TRUE(encoder->config().fec_enabled);
  EXPECT_TRUE(encoder->SetApplication(AudioEncoder::Application::kAudio));
  EXPECT_EQ(encoder->config().application, AudioEncoderOpusConfig::ApplicationMode::kAudio);

  AudioEncoderOpusConfig three;
  three.num_channels = 3;
  // The single-stream encoder refuses more than two channels.
  EXPECT_FALSE(AudioEncoderOpus::MakeAudioEncoder(three, 111));
}

TEST(OveloOpusEncoderTest, FrameAfterTwentyDtxFramesIsNotSpeech) {
  AudioEncoderOpusConfig config;
  config.dtx_enabled = true;
  auto encoder = MakeEncoder(config);
  std::vector<int16_t> silence(480, 0);
  int run = 0;
  int checked = 0;
  for (int i = 0; i < 2000; ++i) {
    rtc::ovelo::Buffer packet;
    const auto info = encoder->Encode(static_cast<uint32_t>(i * 480), silence, &packet);
    // Each 20 ms packet takes two 10 ms calls, so every even call returns nothing.
    if (i % 2 == 0) {
      EXPECT_EQ(info.encoded_bytes, 0u);
      continue;
    }
    const bool dtx = info.encoded_bytes <= 2;
    EXPECT_TRUE(info.send_even_if_empty);
    // A DTX packet is not speech, and neither is the first full packet after exactly 20 DTX
    // packets in a row.
    EXPECT_EQ(info.speech, !dtx && run != 20) << i;
    if (!dtx && run == 20) ++checked;
    run = dtx ? run + 1 : 0;
  }
  EXPECT_GT(checked, 0);
}

// A controller manager with one controller that asks for 60 ms frames and
// a bitrate.
class FixedDecision : public Controller {
 public:
  // Counts the metric updates that carry an RTT, to show the encoder forwards them.
  void UpdateNetworkMetrics(const NetworkMetrics& metrics) override {
    if (metrics.rtt_ms) ++rtt_updates;
  }
  void MakeDecision(AudioEncoderRuntimeConfig* config) override {
    config->frame_length_ms = 60;
    config->bitrate_bps = 24000;
  }
  int rtt_updates = 0;
};

class OneControllerManager : public ControllerManager {
 public:
  // Only borrows the controller; the test owns it and must outlive the encoder.
  explicit OneControllerManager(Controller* controller) : controller_(controller) {}
  std::vector<Controller*> GetSortedControllers(const Controller::NetworkMetrics&) override {
    return {controller_};
  }
  std::vector<Controller*> GetControllers() const override { return {controller_}; }

 private:
  Controller* const controller_;
};

TEST(OveloOpusEncoderTest, AdaptorDecisionsApplyFromTheNextPacket) {
  FixedDecision controller;
  auto encoder = MakeEncoder(AudioEncoderOpusConfig(), [&](const std::string&, RtcEventLog*) {
    return std::make_unique<AudioNetworkAdaptorImpl>(
        AudioNetworkAdaptorImpl::Config(), std::make_unique<OneControllerManager>(&controller),
        nullptr);
  });
  ASSERT_TRUE(encoder->EnableAudioNetworkAdaptor("x", nullptr));
  std::vector<int16_t> block(480, 0);
  rtc::ovelo::Buffer packet;
  // 10 ms of a 20 ms packet is now buffered.
  encoder->Encode(0, block, &packet);  // half of a 20 ms packet
  encoder->OnReceivedRtt(50);
  EXPECT_EQ(controller.rtt_updates, 1);
  // The bitrate decision takes effect at once.
  EXPECT_EQ(encoder->GetTargetBitrate(), 24000);
  EXPECT_EQ(encoder->next_frame_length_ms(), 60);
  // The new 60 ms length waits: the packet already started still needs 2 blocks of 10 ms.
  EXPECT_EQ(encoder->Num10MsFramesInNextPacket(), 2u);
  encoder->Encode(480, block, &packet);
  // Once that packet is complete, the next one takes 6 blocks.
  EXPECT_EQ(encoder->Num10MsFramesInNextPacket(), 6u);
  encoder->DisableAudioNetworkAdaptor();
  // Turning the adaptor off keeps the last frame length it chose.
  EXPECT_EQ(*encoder->GetFrameLengthRange(), std::make_pair(int64_t{60}, int64_t{60}));
}

SdpAudioFormat SixChannels(const char* mapping) {
  // Four streams, two of them coupled, give 2 × 2 + 2 = 6 coded channels for the 6-entry mapping.
  return SdpAudioFormat("multiopus", 48000, 6,
                        {{"num_streams", "4"}, {"coupled_streams", "2"}, {"channel_mapping", mapping}});
}

TEST(OveloMultiChannelOpusEncoderTest, LayoutRules) {
  const auto config = AudioEncoderMultiChannelOpus::SdpToConfig(SixChannels("0,4,1,2,3,5"));
  ASSERT_TRUE(config);
  // The default bitrate is 192000, which is 32000 per channel for these 6 channels.
  EXPECT_EQ(config->bitrate_bps, 192000);
  EXPECT_EQ(config->application, AudioEncoderMultiChannelOpusConfig::ApplicationMode::kAudio);
  EXPECT_EQ(AudioEncoderMultiChannelOpus::QueryAudioEncoder(*config).default_bitrate_bps, 192000);
  EXPECT_FALSE(AudioEncoderMultiChannelOpus::QueryAudioEncoder(*config).supports_network_adaption);
  // A mapping that repeats a coded channel is refused.
  EXPECT_FALSE(AudioEncoderMultiChannelOpus::SdpToConfig(SixChannels("0,4,1,2,3,3")));
  // More coupled streams than streams, and a negative count, are both refused.
  EXPECT_FALSE(AudioEncoderMultiChannelOpus::SdpToConfig(
      {"multiopus", 48000, 2, {{"num_streams", "1"}, {"coupled_streams", "2"}, {"channel_mapping", "0,1"}}}));
  EXPECT_FALSE(AudioEncoderMultiChannelOpus::SdpToConfig(
      {"multiopus", 48000, 2, {{"num_streams", "2"}, {"coupled_streams", "-1"}, {"channel_mapping", "0,1"}}}));
  // No streams and no channels: libopus would refuse the encoder.
  EXPECT_FALSE(AudioEncoderMultiChannelOpus::SdpToConfig(
      {"multiopus", 48000, 0, {{"num_streams", "0"}, {"coupled_streams", "0"}, {"channel_mapping", ""}}}));
  AudioEncoderMultiChannelOpusConfig empty;
  empty.num_streams = 0;
  empty.coupled_streams = 0;
  empty.num_channels = 0;
  // An empty layout is refused at creation as well as in SDP parsing.
  EXPECT_FALSE(AudioEncoderMultiChannelOpus::MakeAudioEncoder(empty, 100));
  // The multichannel parser refuses the plain "opus" name even with a valid layout.
  EXPECT_FALSE(AudioEncoderMultiChannelOpus::SdpToConfig(
      {"opus", 48000, 2, {{"num_streams", "1"}, {"coupled_streams", "1"}, {"channel_mapping", "0,1"}}}));
}

TEST(OveloMultiChannelOpusEncoderTest, EncodesWithDefaultComplexityAndDecodes) {
  auto config = AudioEncoderMultiChannelOpus::SdpToConfig(SixChannels("0,4,1,2,3,5"));
  ASSERT_TRUE(config);
  std::vector<std::vector<uint8_t>> streams;
  for (int complexity : {9, 5}) {
    config->complexity = complexity;
    auto encoder = AudioEncoderMultiChannelOpus::MakeAudioEncoder(*config, 100);
    ASSERT_TRUE(encoder);
    // In-band FEC cannot be turned on for the multichannel encoder; turning it off succeeds.
    EXPECT_FALSE(encoder->SetFec(true));
    EXPECT_TRUE(encoder->SetFec(false));
    const std::vector<int16_t> audio = SpeechLike(9600, 6);
    std::vector<uint8_t> bytes;
    // 9600 samples per channel are 200 ms, fed as 20 blocks of 10 ms; only every second block
    // produces a packet.
    for (size_t offset = 0; offset < audio.size(); offset += 480 * 6) {
      rtc::ovelo::Buffer packet;
      const auto info =
          encoder->Encode(0, absl::MakeConstSpan(audio.data() + offset, 480 * 6), &packet);
      bytes.insert(bytes.end(), packet.data(), packet.data() + packet.size());
      if (info.encoded_bytes > 0) {
        EXPECT_TRUE(info.speech);
        EXPECT_EQ(info.encoder_type, AudioEncoder::CodecType::kOther);
        AudioDecoderMultiChannelOpusConfig dc;
        dc.num_channels = 6;
        dc.num_streams = 4;
        dc.coupled_streams = 2;
        dc.channel_mapping = {0, 4, 1, 2, 3, 5};
        auto decoder = AudioDecoderMultiChannelOpus::MakeAudioDecoder(dc);
        ASSERT_TRUE(decoder);
        std::vector<int16_t> pcm(5760 * 6);
        auto frames = decoder->ParsePayload(rtc::ovelo::Buffer(packet.data(), packet.size()), 0);
        auto result = frames.back().frame->Decode(absl::MakeSpan(pcm));
        ASSERT_TRUE(result);
        // Each packet decodes to 20 ms of all 6 channels, which is 960 × 6 interleaved samples.
        EXPECT_EQ(result->num_decoded_samples, 960u * 6);
      }
    }
    streams.push_back(bytes);
  }
  // Complexity 9 is not used: both encoders produce the same stream.
  EXPECT_EQ(streams[0], streams[1]);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
