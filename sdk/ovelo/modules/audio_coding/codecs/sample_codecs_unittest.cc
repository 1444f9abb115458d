// The L16, G.711, G.722 and iLBC wrappers: format rules, payload splitting
// and decoding, and the coders' bytes against libavcodec's.
#include <math.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/audio_codecs/audio_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/g711/test/av_audio_codec.h"
#include "modules/audio_coding/codecs/g722/audio_codecs_g722.h"
#include "modules/audio_coding/codecs/ilbc/audio_codecs_ilbc.h"
#include "modules/audio_coding/codecs/pcm/audio_codecs_pcm.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

// Builds `samples` interleaved frames: channel c is a 9000-amplitude sine at 300 + 170·c Hz plus
// Gaussian noise with standard deviation 300, so the same seed always gives the same audio.
std::vector<int16_t> Tone(size_t samples, int channels, int rate, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<int16_t> out(samples * static_cast<size_t>(channels));
  for (size_t i = 0; i < samples; ++i) {
    for (int c = 0; c < channels; ++c) {
      const double t = static_cast<double>(i) / rate;
      const double v = 9000 * sin(2 * M_PI * (300 + 170 * c) * t) + noise(rng);
      // Clamping keeps noise peaks from overflowing the int16 cast.
      out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          static_cast<int16_t>(fmax(-32768.0, fmin(32767.0, v)));
    }
  }
  return out;
}

// Feeds `audio` in 10 ms blocks and joins every packet emitted; `block` counts all channels, e.g.
// 2 × 16000 / 100 = 320 samples for stereo 16 kHz.
std::vector<uint8_t> EncodeAll(AudioEncoder* encoder, const std::vector<int16_t>& audio,
                               std::vector<size_t>* packet_sizes = nullptr) {
  const size_t block = encoder->NumChannels() * static_cast<size_t>(encoder->SampleRateHz()) / 100;
  std::vector<uint8_t> bytes;
  uint32_t timestamp = 0;
  // A trailing partial block is never fed.
  for (size_t offset = 0; offset + block <= audio.size(); offset += block) {
    rtc::ovelo::Buffer packet;
    const auto info =
        encoder->Encode(timestamp, absl::MakeConstSpan(audio.data() + offset, block), &packet);
    // Advances by RtpTimestampRateHz() / 100, which need not equal the block's per-channel sample
    // count.
    timestamp += static_cast<uint32_t>(encoder->RtpTimestampRateHz() / 100);
    // Only packets actually emitted are recorded; calls that merely buffer report 0 bytes.
    if (info.encoded_bytes > 0 && packet_sizes) packet_sizes->push_back(info.encoded_bytes);
    bytes.insert(bytes.end(), packet.data(), packet.data() + packet.size());
  }
  return bytes;
}

// Cuts `bytes` into payloads of `payload_bytes`, the last possibly shorter, and lets the decoder's
// parser split each into frames. Every frame's samples are appended in order; timestamps play no
// part, so 0 is passed.
std::vector<int16_t> DecodeAll(AudioDecoder* decoder, const std::vector<uint8_t>& bytes,
                               size_t payload_bytes) {
  std::vector<int16_t> out;
  // Scratch large enough for any frame decoded here; each frame overwrites it from the start.
  std::vector<int16_t> pcm(20000);
  for (size_t offset = 0; offset < bytes.size(); offset += payload_bytes) {
    const size_t n = std::min(payload_bytes, bytes.size() - offset);
    auto frames = decoder->ParsePayload(rtc::ovelo::Buffer(bytes.data() + offset, n), 0);
    for (const auto& f : frames) {
      auto result = f.frame->Decode(absl::MakeSpan(pcm));
      EXPECT_TRUE(result);
      // On a failed decode, returns what was decoded so far, so the caller's comparison fails as
      // well.
      if (!result) return out;
      out.insert(out.end(), pcm.begin(), pcm.begin() + result->num_decoded_samples);
    }
  }
  return out;
}

// G.711 and G.722 share one ptime rule with a 20 ms default; L16 uses the same rule with a 10 ms
// default.
TEST(OveloSampleCodecsTest, FrameSizeFromPtime) {
  struct Case {
    const char* ptime;  // null: absent
    int g711_ms;
    int l16_ms;
  };
  // "25" rounds down to 20, "5" is raised to the 10 ms floor and "200" is capped at 60. "0", "-10"
  // and unparsable text fall back to the default.
  for (const Case& c : {Case{nullptr, 20, 10}, Case{"25", 20, 20}, Case{"5", 10, 10},
                        Case{"200", 60, 60}, Case{"0", 20, 10}, Case{"-10", 20, 10},
                        Case{"x", 20, 10}, Case{"30", 30, 30}}) {
    SdpAudioFormat::Parameters params;
    if (c.ptime) params["ptime"] = c.ptime;
    const auto g711 = AudioEncoderG711::SdpToConfig(
        {"PCMU", 8000, 1, SdpAudioFormat::Parameters(params)});
    const auto g722 = AudioEncoderG722::SdpToConfig(
        {"G722", 8000, 1, SdpAudioFormat::Parameters(params)});
    const auto l16 = AudioEncoderL16::SdpToConfig(
        {"L16", 16000, 1, SdpAudioFormat::Parameters(params)});
    ASSERT_TRUE(g711 && g722 && l16);
    EXPECT_EQ(g711->frame_size_ms, c.g711_ms) << (c.ptime ? c.ptime : "absent");
    EXPECT_EQ(g722->frame_size_ms, c.g711_ms);
    EXPECT_EQ(l16->frame_size_ms, c.l16_ms);
  }
}

TEST(OveloSampleCodecsTest, FormatRules) {
  // Name matching ignores case, and 24 channels are accepted at 48 kHz.
  EXPECT_TRUE(AudioDecoderL16::SdpToConfig({"l16", 48000, 24}));
  // 44100 Hz is not an accepted L16 rate.
  EXPECT_FALSE(AudioDecoderL16::SdpToConfig({"L16", 44100, 1}));
  EXPECT_FALSE(AudioDecoderL16::SdpToConfig({"L16", 8000, 25}));
  // Zero channels is refused, as is one too many.
  EXPECT_FALSE(AudioDecoderL16::SdpToConfig({"L16", 8000, 0}));
  // G.711 needs exactly 8000 Hz.
  EXPECT_FALSE(AudioDecoderG711::SdpToConfig({"PCMU", 16000, 1}));
  EXPECT_TRUE(AudioDecoderG711::SdpToConfig({"pcma", 8000, 2}));
  // Three G.722 channels: the encoder takes them, the decoder does not.
  EXPECT_FALSE(AudioDecoderG722::SdpToConfig({"G722", 8000, 3}));
  const auto g722 = AudioEncoderG722::SdpToConfig({"g722", 8000, 3});
  ASSERT_TRUE(g722);
  EXPECT_TRUE(AudioEncoderG722::MakeAudioEncoder(*g722, 9));
  EXPECT_FALSE(AudioDecoderG722::MakeAudioDecoder(AudioDecoderG722::Config{3}));
  // A channel count beyond int range makes no codec.
  EXPECT_FALSE(AudioEncoderG711::SdpToConfig({"PCMU", 8000, size_t{1} << 33}));
}

TEST(OveloSampleCodecsTest, PcmDecodersSplitAndDropPartialSampleFrames) {
  AudioDecoderPcmU stereo(2);
  // 321 stereo bytes hold 160 whole sample frames; the odd byte does not count.
  EXPECT_EQ(stereo.PacketDuration(nullptr, 321), 160);
  // 16 bytes per ms: 640 bytes (40 ms) is cut into two 20 ms frames.
  auto frames = stereo.ParsePayload(rtc::ovelo::Buffer(640), 0);
  ASSERT_EQ(frames.size(), 2u);
  // Timestamps advance by samples per channel, so the second 20 ms frame starts 160 after the
  // first.
  EXPECT_EQ(frames[1].timestamp, 160u);
  EXPECT_EQ(frames[0].frame->Duration(), 160u);

  std::vector<uint8_t> odd(7, 0xFF);
  std::vector<int16_t> pcm(16, 0x5A5A);
  AudioDecoder::SpeechType type;
  // 7 stereo bytes give 3 whole sample frames, which is 6 samples; the seventh byte is dropped.
  EXPECT_EQ(stereo.Decode(odd.data(), odd.size(), 8000, 32, pcm.data(), &type), 6);
  // The guard value just past the decoded samples shows nothing more was written.
  EXPECT_EQ(pcm[6], 0x5A5A);

  std::fill(pcm.begin(), pcm.end(), 0x5A5A);
  AudioDecoderPcm16B l16(16000, 2);
  const uint8_t be[] = {0x12, 0x34, 0xFF, 0xFE, 0x00, 0x01};
  // 6 stereo L16 bytes hold one 4-byte sample frame, so 2 samples; the last 2 bytes are dropped.
  EXPECT_EQ(l16.Decode(be, sizeof(be), 16000, 32, pcm.data(), &type), 2);
  EXPECT_EQ(pcm[0], 0x1234);
  // 0xFF 0xFE read high byte first is -2.
  EXPECT_EQ(pcm[1], -2);
  EXPECT_EQ(pcm[2], 0x5A5A);
}

TEST(OveloSampleCodecsTest, PcmEncoderGathersWholePackets) {
  AudioEncoderPcmU::Config config;
  // 30 ms takes three 10 ms blocks, and a stereo 8 kHz block is 2 × 80 = 160 interleaved samples.
  config.frame_size_ms = 30;
  config.num_channels = 2;
  config.payload_type = 0;
  AudioEncoderPcmU encoder(config);
  std::vector<int16_t> block(160, 100);
  rtc::ovelo::Buffer out;
  for (uint32_t i = 0; i < 2; ++i)
    EXPECT_EQ(encoder.Encode(1000 + 80 * i, block, &out).encoded_bytes, 0u);
  const auto info = encoder.Encode(1160, block, &out);
  // 3 blocks × 160 samples × 1 byte.
  EXPECT_EQ(info.encoded_bytes, 480u);
  // The packet carries the first buffered block's timestamp, not the last.
  EXPECT_EQ(info.encoded_timestamp, 1000u);
  EXPECT_EQ(info.encoder_type, AudioEncoder::CodecType::kPcmU);
  // 8000 samples/s × 2 channels × 8 bits.
  EXPECT_EQ(encoder.GetTargetBitrate(), 128000);
  EXPECT_EQ(*encoder.GetFrameLengthRange(), std::make_pair(int64_t{30}, int64_t{30}));
}

TEST(OveloSampleCodecsTest, G722StereoPayloadNibbles) {
  // 100 ms of stereo at 16 kHz.
  const std::vector<int16_t> audio = Tone(1600, 2, 16000, 3);
  AudioEncoderG722Config config;
  config.num_channels = 2;
  AudioEncoderG722Impl stereo(config, 9);
  const std::vector<uint8_t> interleaved = EncodeAll(&stereo, audio);

  // The same channels through two mono encoders.
  std::vector<int16_t> left, right;
  for (size_t i = 0; i < audio.size(); i += 2) {
    left.push_back(audio[i]);
    right.push_back(audio[i + 1]);
  }
  AudioEncoderG722Impl mono_left(AudioEncoderG722Config(), 9), mono_right(AudioEncoderG722Config(), 9);
  const auto l = EncodeAll(&mono_left, left), r = EncodeAll(&mono_right, right);
  ASSERT_EQ(interleaved.size(), 2 * l.size());
  for (size_t i = 0; i < l.size(); ++i) {
    // Each stereo byte pair holds both high nibbles, then both low nibbles: left 0xAB and right
    // 0xCD give 0xAC, then 0xBD.
    EXPECT_EQ(interleaved[2 * i], (l[i] & 0xF0) | (r[i] >> 4));
    EXPECT_EQ(interleaved[2 * i + 1], ((l[i] & 0x0F) << 4) | (r[i] & 0x0F));
  }

  // Decoding gives the mono decoders' samples, interleaved; an odd last
  // byte is ignored.
  AudioDecoderG722StereoImpl stereo_decoder;
  AudioDecoderG722Impl left_decoder, right_decoder;
  // 161 bytes: 80 per channel plus one odd trailing byte.
  std::vector<uint8_t> payload(interleaved.begin(), interleaved.begin() + 161);
  std::vector<int16_t> pcm(400), lpcm(200), rpcm(200);
  AudioDecoder::SpeechType type;
  // 160 samples per channel, since each channel has 80 bytes and each byte carries two samples.
  EXPECT_EQ(stereo_decoder.PacketDuration(payload.data(), payload.size()), 160);
  // 320 interleaved samples, 160 per channel.
  ASSERT_EQ(stereo_decoder.Decode(payload.data(), payload.size(), 16000, 800, pcm.data(), &type),
            320);
  // Each mono decoder gets its channel's first 80 bytes, the part the 161-byte stereo payload
  // carried.
  ASSERT_EQ(left_decoder.Decode(l.data(), 80, 16000, 400, lpcm.data(), &type), 160);
  ASSERT_EQ(right_decoder.Decode(r.data(), 80, 16000, 400, rpcm.data(), &type), 160);
  for (size_t i = 0; i < 160; ++i) {
    EXPECT_EQ(pcm[2 * i], lpcm[i]);
    EXPECT_EQ(pcm[2 * i + 1], rpcm[i]);
  }
  // A 160-byte mono payload lasts 320 samples.
  EXPECT_EQ(left_decoder.PacketDuration(nullptr, 160), 320);
}

// The engine's decoders give libavcodec's samples; its G.722 encoder gives
// libavcodec's bytes, its G.711 encoders the same or the neighbouring code.
TEST(OveloSampleCodecsTest, BitExactAgainstLibavcodec) {
  struct Case {
    const char* av_name;
    const char* sdp_name;
    int rate;
  };
  for (const Case& c : {Case{"pcm_mulaw", "PCMU", 8000}, Case{"pcm_alaw", "PCMA", 8000},
                        Case{"g722", "G722", 16000}}) {
    // Two seconds of mono audio.
    const std::vector<int16_t> audio = Tone(static_cast<size_t>(c.rate) * 2, 1, c.rate, 5);
    std::unique_ptr<AudioEncoder> encoder;
    std::unique_ptr<AudioDecoder> decoder;
    if (c.rate == 8000) {
      const auto config = AudioEncoderG711::SdpToConfig({c.sdp_name, 8000, 1});
      encoder = AudioEncoderG711::MakeAudioEncoder(*config, 0);
      decoder = AudioDecoderG711::MakeAudioDecoder(*AudioDecoderG711::SdpToConfig({c.sdp_name, 8000, 1}));
    } else {
      encoder = AudioEncoderG722::MakeAudioEncoder(*AudioEncoderG722::SdpToConfig({"G722", 8000, 1}), 9);
      decoder = AudioDecoderG722::MakeAudioDecoder(AudioDecoderG722::Config{1});
    }
    const std::vector<uint8_t> ours = EncodeAll(encoder.get(), audio);

    // rate / 50 samples gives 20 ms frames.
    auto av_encoder = test::AvAudioCodec::OpenEncoder(c.av_name, c.rate, 1, c.rate / 50);
    auto av_decoder = test::AvAudioCodec::OpenDecoder(c.av_name, c.rate, 1);
    ASSERT_TRUE(av_encoder && av_decoder) << c.av_name;
    std::vector<uint8_t> theirs;
    ASSERT_TRUE(av_encoder->Encode(audio.data(), audio.size(), &theirs));
    ASSERT_EQ(ours.size(), theirs.size()) << c.av_name;
    // G.722 must match byte for byte.
    if (c.rate == 16000) {
      EXPECT_EQ(ours, theirs) << c.av_name;
    } else {
      // libavcodec's G.711 tables round a few decision points the other
      // way: where the codes differ, they are the two neighbours around the
      // sample.
      std::vector<int16_t> ours_decoded, theirs_decoded;
      ASSERT_TRUE(av_decoder->Decode(ours.data(), ours.size(), &ours_decoded));
      ASSERT_TRUE(av_decoder->Decode(theirs.data(), theirs.size(), &theirs_decoded));
      size_t differences = 0;
      // Where the codes differ, the source sample must lie within one of the range spanned by the
      // two codes' decoded values.
      for (size_t i = 0; i < ours.size(); ++i) {
        if (ours[i] == theirs[i]) continue;
        ++differences;
        const int lo = std::min(ours_decoded[i], theirs_decoded[i]);
        const int hi = std::max(ours_decoded[i], theirs_decoded[i]);
        EXPECT_LE(lo - 1, audio[i]) << c.av_name << " at " << i;
        EXPECT_LE(audio[i], hi + 1) << c.av_name << " at " << i;
      }
      // Differing codes must stay under 4% of all codes.
      EXPECT_LT(differences, ours.size() / 25) << c.av_name;
    }

    // Ten payloads, each split into frames by the decoder's own parser.
    const std::vector<int16_t> decoded = DecodeAll(decoder.get(), ours, ours.size() / 10);
    std::vector<int16_t> reference;
    ASSERT_TRUE(av_decoder->Decode(ours.data(), ours.size(), &reference));
    EXPECT_EQ(decoded, reference) << c.av_name;
  }
}

// The SDK library's encoders, run as a program of their own, give the same
// bytes for the same audio.
TEST(OveloSampleCodecsTest, SameBytesAsTheSdkEncoders) {
  test::TempDir dir("ovelo_sdk_reference");
  for (const char* codec : {"pcmu", "g722"}) {
    for (int channels : {1, 2}) {
      const bool g722 = std::string(codec) == "g722";
      const int rate = g722 ? 16000 : 8000;
      // One second of audio per layout, seeded by the channel count.
      const std::vector<int16_t> audio =
          Tone(static_cast<size_t>(rate), channels, rate, static_cast<uint32_t>(channels));
      // Raw native-endian int16 samples for the reference program.
      const std::string in = dir.WriteFile(
          std::string(codec) + std::to_string(channels) + ".raw",
          std::string(reinterpret_cast<const char*>(audio.data()), audio.size() * sizeof(int16_t)));
      // The program reads the raw audio on stdin, and its output is compared below with this
      // encoder's bytes.
      const test::CommandResult r = test::RunCommand(
          test::ShellQuoted(OVELO_SDK_REFERENCE_ENCODER) + " " + codec + " " +
          std::to_string(channels) + " < " + test::ShellQuoted(in));
      ASSERT_EQ(r.exit_status, 0);
      std::unique_ptr<AudioEncoder> encoder =
          g722 ? AudioEncoderG722::MakeAudioEncoder(
                     *AudioEncoderG722::SdpToConfig({"G722", 8000, static_cast<size_t>(channels)}), 9)
               : AudioEncoderG711::MakeAudioEncoder(
                     *AudioEncoderG711::SdpToConfig({"PCMU", 8000, static_cast<size_t>(channels)}), 0);
      const std::vector<uint8_t> ours = EncodeAll(encoder.get(), audio);
      // Keeps two empty outputs from comparing equal.
      ASSERT_FALSE(ours.empty());
      EXPECT_EQ(std::string(ours.begin(), ours.end()), r.output) << codec << " " << channels;
    }
  }
}

TEST(OveloIlbcTest, ParsePayloadSplitsWholeFrames) {
  AudioDecoderIlbcImpl decoder;
  struct Case {
    size_t bytes;
    std::vector<uint32_t> timestamps;
  };
  // 38 bytes is one 20 ms frame and 50 bytes one 30 ms frame, so 76 bytes give two frames 160
  // apart and 100 bytes two frames 240 apart. Empty, 51-byte (no whole frames) and 950-byte (too
  // large) payloads give none.
  for (const Case& c : {Case{38, {500}}, Case{76, {500, 660}}, Case{100, {500, 740}},
                        Case{0, {}}, Case{51, {}}, Case{950, {}}}) {
    const auto results = decoder.ParsePayload(rtc::ovelo::Buffer(c.bytes), 500);
    std::vector<uint32_t> timestamps;
    for (const auto& r : results) timestamps.push_back(r.timestamp);
    EXPECT_EQ(timestamps, c.timestamps) << c.bytes;
  }
}

TEST(OveloIlbcTest, RefusalsAreLoggedAsWarnings) {
  platform::ScopedAndroidLogCapture capture;
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_WARNING);
  AudioDecoderIlbcImpl decoder;
  decoder.ParsePayload(rtc::ovelo::Buffer(950), 0);
  decoder.ParsePayload(rtc::ovelo::Buffer(51), 0);
  // Restoring the threshold limits the capture to these two refusals, which must appear in call
  // order.
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
  std::vector<std::string> texts;
  for (const auto& e : capture.entries()) texts.push_back(e.text);
  EXPECT_THAT(texts, ::testing::ElementsAre(
                         ::testing::HasSubstr("ParsePayload: Payload too large"),
                         ::testing::HasSubstr("ParsePayload: Invalid payload")));
}

TEST(OveloIlbcTest, EncoderFrameSizeRulesAndNoEncoder) {
  struct Case {
    const char* ptime;
    int frame_ms;  // 0: no configuration
    int bitrate;
  };
  // A missing or unparsable ptime gives 30 ms, 15 rounds up to 20, and 50 gives no config. Frames
  // of 20 and 40 ms report 15200 bps; frames of 30 and 60 ms report 13333.
  for (const Case& c : {Case{nullptr, 30, 13333}, Case{"40", 40, 15200}, Case{"50", 0, 0},
                        Case{"15", 20, 15200}, Case{"60", 60, 13333}, Case{"x", 30, 13333}}) {
    SdpAudioFormat::Parameters params;
    if (c.ptime) params["ptime"] = c.ptime;
    const SdpAudioFormat format("ILBC", 8000, 1, std::move(params));
    const auto config = AudioEncoderIlbc::ConfigFromFormat(format);
    ASSERT_EQ(config.has_value(), c.frame_ms != 0) << (c.ptime ? c.ptime : "absent");
    if (config) {
      EXPECT_EQ(config->frame_size_ms, c.frame_ms);
      EXPECT_EQ(AudioEncoderIlbc::TargetBitrate(*config), c.bitrate);
    }
    // The SDP path yields no config for any of these formats, even where ConfigFromFormat gives
    // one.
    EXPECT_FALSE(AudioEncoderIlbc::SdpToConfig(format));
  }
  // Stereo is refused.
  EXPECT_FALSE(AudioEncoderIlbc::ConfigFromFormat({"ILBC", 8000, 2}));
  AudioDecoderIlbcImpl decoder;
  EXPECT_TRUE(decoder.HasDecodePlc());
  std::vector<int16_t> pcm(480);
  // DecodePlc produces no samples, although HasDecodePlc is true.
  EXPECT_EQ(decoder.DecodePlc(1, pcm.data()), 0u);
}

std::vector<uint8_t> RandomBytes(size_t n, std::mt19937* rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(byte(*rng));
  return out;
}

// The ffmpeg program decodes an RFC 3952 storage file of the same frames.
TEST(OveloIlbcTest, DecodesAsTheFfmpegProgram) {
  const std::string ffmpeg = test::FindTool("ffmpeg");
  // Skips rather than fails when ffmpeg is missing.
  if (ffmpeg.empty()) NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  std::mt19937 rng(21);
  for (size_t frame_bytes : {size_t{38}, size_t{50}}) {
    // 24 random frames; frame_bytes selects 20 ms (38 bytes) or 30 ms (50 bytes) mode.
    std::vector<uint8_t> frames = RandomBytes(frame_bytes * 24, &rng);
    test::TempDir dir("ovelo_ilbc");
    // The storage header tells ffmpeg which mode the frames use.
    std::string file = frame_bytes == 38 ? "#!iLBC20\n" : "#!iLBC30\n";
    file.append(frames.begin(), frames.end());
    const std::string in = dir.WriteFile("in.lbc", file);
    const std::string out = dir.path() + "/out.raw";
    const test::CommandResult r = test::RunCommand(
        test::ShellQuoted(ffmpeg) + " -nostdin -v error -f ilbc -i " + test::ShellQuoted(in) +
        " -f s16le -c:a pcm_s16le " + test::ShellQuoted(out) + " 2>&1");
    ASSERT_EQ(r.exit_status, 0) << r.output;
    std::ifstream raw(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(raw)),
                            std::istreambuf_iterator<char>());
    // Assembled little-endian explicitly, matching s16le whatever the host's byte order.
    std::vector<int16_t> reference(bytes.size() / 2);
    for (size_t i = 0; i < reference.size(); ++i) {
      reference[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    AudioDecoderIlbcImpl decoder;
    // Three frames per payload, split by the parser.
    EXPECT_EQ(DecodeAll(&decoder, frames, 3 * frame_bytes), reference) << frame_bytes;
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
