#include "modules/audio_coding/codecs/ilbc/audio_decoder_ilbc.h"

#include <stdint.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/audio_codecs/builtin_audio_codecs.h"
#include "rtc_base/buffer.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

using Frame = std::vector<uint8_t>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int16_t kUntouched = 0x5A5A;

size_t SamplesOf(const Frame& frame) {
  return frame.size() == 38 ? 160 : 240;
}

Frame RandomFrame(std::mt19937* rng, size_t bytes) {
  std::uniform_int_distribution<int> byte(0, 255);
  Frame frame(bytes);
  for (uint8_t& b : frame) b = static_cast<uint8_t>(byte(*rng));
  return frame;
}

// Writes fields most significant bit first, as RFC 3951 packs them.
class BitWriter {
 public:
  explicit BitWriter(size_t bytes) : frame_(bytes) {}
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if ((value >> i) & 1) frame_[pos_ / 8] |= static_cast<uint8_t>(0x80 >> (pos_ % 8));
      ++pos_;
    }
  }
  // Fills the rest with `bit`, leaving the last bit (the empty-frame
  // indicator) clear, so the frame counts as received speech.
  Frame Finish(int bit) {
    while (pos_ + 1 < frame_.size() * 8) Put(static_cast<uint32_t>(bit), 1);
    return frame_;
  }

 private:
  Frame frame_;
  size_t pos_ = 0;
};

// Frames whose leading fields of RFC 3951's first protection class sit at
// their range limits, crossed with each other: the LSF split indices (6, 7
// and 7 bits, twice in 30 ms frames) at 0 or all ones, the start-state
// block class (2 bits, 1..3, in 20 ms; 3 bits, 1..5, in 30 ms) at its least
// or greatest, the 22/23-sample segment position bit, and the state scale
// factor index (6 bits) at 0 or 63; the bits after them all 0 or all 1.
std::vector<Frame> RangeLimitFrames(size_t bytes) {
  const bool is_30ms = bytes == 50;
  std::vector<Frame> frames;
  for (int pattern = 0; pattern < 32; ++pattern) {
    const bool lsf_high = pattern & 1, start_high = pattern & 2, position = pattern & 4,
               scale_high = pattern & 8, rest = pattern & 16;
    BitWriter w(bytes);
    for (int set = 0; set < (is_30ms ? 2 : 1); ++set) {
      w.Put(lsf_high ? 63 : 0, 6);
      w.Put(lsf_high ? 127 : 0, 7);
      w.Put(lsf_high ? 127 : 0, 7);
    }
    w.Put(start_high ? (is_30ms ? 5 : 3) : 1, is_30ms ? 3 : 2);
    w.Put(position ? 1 : 0, 1);
    w.Put(scale_high ? 63 : 0, 6);
    frames.push_back(w.Finish(rest ? 1 : 0));
  }
  return frames;
}

// Decodes `frames` one payload each through ParsePayload and the frames it
// returns, as the jitter buffer does; fails the test on any refusal.
std::vector<int16_t> DecodeFrames(AudioDecoder* decoder, const std::vector<Frame>& frames) {
  std::vector<int16_t> out;
  uint32_t timestamp = 0;
  for (const Frame& f : frames) {
    std::vector<AudioDecoder::ParseResult> parsed =
        decoder->ParsePayload(rtc::Buffer(f.data(), f.size()), timestamp);
    EXPECT_EQ(parsed.size(), 1u);
    if (parsed.size() != 1) return {};
    std::vector<int16_t> pcm(241, kUntouched);
    auto result = parsed[0].frame->Decode(absl::MakeSpan(pcm));
    EXPECT_TRUE(result.has_value());
    if (!result) return {};
    EXPECT_EQ(result->num_decoded_samples, SamplesOf(f));
    EXPECT_EQ(result->speech_type, AudioDecoder::kSpeech);
    EXPECT_EQ(pcm[SamplesOf(f)], kUntouched) << "wrote past the frame";
    out.insert(out.end(), pcm.begin(), pcm.begin() + SamplesOf(f));
    timestamp += static_cast<uint32_t>(SamplesOf(f));
  }
  return out;
}

std::vector<int16_t> DecodeOnFreshDecoder(const std::vector<Frame>& frames) {
  AudioDecoderIlbcImpl decoder;
  return DecodeFrames(&decoder, frames);
}

TEST(AudioDecoderIlbcTest, Basics) {
  AudioDecoderIlbcImpl decoder;
  EXPECT_EQ(decoder.SampleRateHz(), 8000);
  EXPECT_EQ(decoder.Channels(), 1u);
  EXPECT_TRUE(decoder.HasDecodePlc());
  EXPECT_EQ(decoder.PacketDuration(nullptr, 38), AudioDecoder::kNotImplemented);
}

TEST(AudioDecoderIlbcTest, ParsePayloadSplitsWholeFrames) {
  const struct {
    size_t size;
    size_t frame_bytes;
    std::vector<uint32_t> timestamp_offsets;
  } kCases[] = {
      {38, 38, {0}},
      {50, 50, {0}},
      {76, 38, {0, 160}},
      {114, 38, {0, 160, 320}},
      {100, 50, {0, 240}},
      {150, 50, {0, 240, 480}},
      {0, 38, {}},
      // 24 frames of 38 and 18 of 50: the largest payloads under the limit.
      {912, 38, std::vector<uint32_t>(24)},
      {900, 50, std::vector<uint32_t>(18)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    AudioDecoderIlbcImpl decoder;
    Frame payload(c.size);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    // The timestamps wrap within the payload.
    const uint32_t timestamp = 0xFFFFFF00u;
    test::ScopedLogCapture log(rtc::LS_WARNING);
    std::vector<AudioDecoder::ParseResult> results =
        decoder.ParsePayload(rtc::Buffer(payload.data(), payload.size()), timestamp);
    EXPECT_THAT(log.texts(), IsEmpty());
    ASSERT_EQ(results.size(), c.timestamp_offsets.size());
    const uint32_t per_frame = c.frame_bytes == 38 ? 160 : 240;
    for (size_t k = 0; k < results.size(); ++k) {
      EXPECT_EQ(results[k].timestamp, timestamp + static_cast<uint32_t>(k) * per_frame);
      if (c.timestamp_offsets[k] != 0) {
        EXPECT_EQ(results[k].timestamp, timestamp + c.timestamp_offsets[k]);
      }
      EXPECT_EQ(results[k].priority, 0);
      // The jitter buffer learns no duration from iLBC frames.
      EXPECT_EQ(results[k].frame->Duration(), 0u);
    }
  }
}

TEST(AudioDecoderIlbcTest, ParsePayloadKeepsEachFramesBytes) {
  AudioDecoderIlbcImpl decoder;
  std::mt19937 rng(7);
  const std::vector<Frame> frames = {RandomFrame(&rng, 38), RandomFrame(&rng, 38),
                                     RandomFrame(&rng, 38)};
  Frame payload;
  for (const Frame& f : frames) payload.insert(payload.end(), f.begin(), f.end());
  std::vector<AudioDecoder::ParseResult> results =
      decoder.ParsePayload(rtc::Buffer(payload.data(), payload.size()), 1000);
  ASSERT_EQ(results.size(), 3u);
  // Each frame decodes exactly as its bytes alone would on the same decoder.
  std::vector<int16_t> from_split;
  for (auto& r : results) {
    std::vector<int16_t> pcm(160);
    ASSERT_TRUE(r.frame->Decode(absl::MakeSpan(pcm)).has_value());
    from_split.insert(from_split.end(), pcm.begin(), pcm.end());
  }
  EXPECT_EQ(from_split, DecodeOnFreshDecoder(frames));
}

TEST(AudioDecoderIlbcTest, ParsePayloadRefusesWithAWarning) {
  const struct {
    size_t size;
    const char* warning;
  } kCases[] = {
      {1, "AudioDecoderIlbcImpl::ParsePayload: Invalid payload"},
      {39, "AudioDecoderIlbcImpl::ParsePayload: Invalid payload"},
      {49, "AudioDecoderIlbcImpl::ParsePayload: Invalid payload"},
      {101, "AudioDecoderIlbcImpl::ParsePayload: Invalid payload"},
      {949, "AudioDecoderIlbcImpl::ParsePayload: Invalid payload"},
      {950, "AudioDecoderIlbcImpl::ParsePayload: Payload too large"},
      {988, "AudioDecoderIlbcImpl::ParsePayload: Payload too large"},
      {1 << 20, "AudioDecoderIlbcImpl::ParsePayload: Payload too large"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    AudioDecoderIlbcImpl decoder;
    test::ScopedLogCapture log(rtc::LS_WARNING);
    EXPECT_THAT(decoder.ParsePayload(rtc::Buffer(c.size), 0), IsEmpty());
    EXPECT_TRUE(log.Contains(c.warning, rtc::LS_WARNING));
    EXPECT_EQ(log.texts().size(), 1u);
  }
}

// Whole payloads of one to three frames of one mode decode in one call;
// anything else is refused without touching the output.
TEST(AudioDecoderIlbcTest, DecodesWholePayloadsOfOneMode) {
  const struct {
    size_t size;
    int samples;
  } kCases[] = {{38, 160},  {76, 320}, {114, 480}, {50, 240}, {100, 480},
                {150, 720}, {0, -1},   {37, -1},   {39, -1},  {152, -1},
                {200, -1},  {88, -1}};
  std::mt19937 rng(3);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    AudioDecoderIlbcImpl decoder;
    const Frame payload = RandomFrame(&rng, c.size);
    std::vector<int16_t> pcm(800, kUntouched);
    AudioDecoder::SpeechType type = AudioDecoder::kComfortNoise;
    EXPECT_EQ(decoder.Decode(payload.data(), payload.size(), 8000, pcm.size() * 2,
                             pcm.data(), &type),
              c.samples);
    const size_t written = c.samples < 0 ? 0 : static_cast<size_t>(c.samples);
    EXPECT_EQ(pcm[written], kUntouched);
    if (c.samples > 0) {
      EXPECT_EQ(type, AudioDecoder::kSpeech);
    }
  }
}

// The frame sizes its output itself, since the decoder reports no duration.
TEST(AudioDecoderIlbcTest, FrameRefusesAnOutputTooShort) {
  std::mt19937 rng(5);
  for (size_t bytes : {38u, 50u}) {
    AudioDecoderIlbcImpl decoder;
    const Frame f = RandomFrame(&rng, bytes);
    auto parsed = decoder.ParsePayload(rtc::Buffer(f.data(), f.size()), 0);
    ASSERT_EQ(parsed.size(), 1u);
    std::vector<int16_t> pcm(SamplesOf(f) - 1, kUntouched);
    EXPECT_FALSE(parsed[0].frame->Decode(absl::MakeSpan(pcm)).has_value());
    EXPECT_THAT(pcm, ::testing::Each(kUntouched));
    pcm.resize(SamplesOf(f), kUntouched);
    auto result = parsed[0].frame->Decode(absl::MakeSpan(pcm));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->num_decoded_samples, SamplesOf(f));
  }
}

TEST(AudioDecoderIlbcTest, DecodePlcWritesNothing) {
  AudioDecoderIlbcImpl decoder;
  std::mt19937 rng(9);
  DecodeFrames(&decoder, {RandomFrame(&rng, 50)});
  std::vector<int16_t> pcm(480, kUntouched);
  EXPECT_EQ(decoder.DecodePlc(1, pcm.data()), 0u);
  EXPECT_EQ(decoder.DecodePlc(2, pcm.data()), 0u);
  EXPECT_THAT(pcm, ::testing::Each(kUntouched));
}

// A change of frame size starts that mode's decoder afresh; frames of the
// same size carry the decoder's state from one to the next.
TEST(AudioDecoderIlbcTest, FollowsTheFrameSizeOfEachPayload) {
  std::mt19937 rng(11);
  const Frame a = RandomFrame(&rng, 50), b = RandomFrame(&rng, 50),
              c = RandomFrame(&rng, 38), d = RandomFrame(&rng, 38),
              e = RandomFrame(&rng, 50);
  AudioDecoderIlbcImpl decoder;
  const std::vector<int16_t> out = DecodeFrames(&decoder, {a, b, c, d, e});
  ASSERT_EQ(out.size(), 240u + 240u + 160u + 160u + 240u);
  const std::vector<int16_t> from_c(out.begin() + 480, out.begin() + 800);
  const std::vector<int16_t> from_e(out.begin() + 800, out.end());
  EXPECT_EQ(from_c, DecodeOnFreshDecoder({c, d}));
  EXPECT_EQ(from_e, DecodeOnFreshDecoder({e}));
  // Frames of sane content (random ones mostly saturate either way).
  const std::vector<Frame> sane = RangeLimitFrames(50);
  const std::vector<int16_t> two = DecodeOnFreshDecoder({sane[4], sane[6]});
  EXPECT_NE(std::vector<int16_t>(two.begin() + 240, two.end()),
            DecodeOnFreshDecoder({sane[6]}));
}

TEST(AudioDecoderIlbcTest, ResetStartsAfresh) {
  std::mt19937 rng(13);
  const Frame a = RandomFrame(&rng, 50), b = RandomFrame(&rng, 38), c = RandomFrame(&rng, 50);
  AudioDecoderIlbcImpl decoder;
  DecodeFrames(&decoder, {a, a, b});
  decoder.Reset();
  EXPECT_EQ(DecodeFrames(&decoder, {c, a}), DecodeOnFreshDecoder({c, a}));
}

// Random bytes are a valid bit stream to the decoder: every frame gives
// exactly its 160 or 240 samples and nothing past them.
TEST(AudioDecoderIlbcTest, RandomFramesDecodeToBoundedOutput) {
  std::mt19937 rng(17);
  std::bernoulli_distribution pick_20ms(0.5);
  std::vector<Frame> frames;
  for (int i = 0; i < 400; ++i) frames.push_back(RandomFrame(&rng, pick_20ms(rng) ? 38 : 50));
  AudioDecoderIlbcImpl decoder;
  size_t expected = 0;
  for (const Frame& f : frames) expected += SamplesOf(f);
  EXPECT_EQ(DecodeFrames(&decoder, frames).size(), expected);
}

TEST(AudioDecoderIlbcTest, BuiltinDecoderFactoryMakesIt) {
  RegisterBuiltinIlbcDecoder();
  rtc::scoped_refptr<AudioDecoderFactory> factory = CreateAudioDecoderFactoryOverRegisteredCodecs();
  std::vector<AudioCodecSpec> specs = factory->GetSupportedDecoders();
  const AudioCodecSpec expected{SdpAudioFormat("ILBC", 8000, 1),
                                AudioCodecInfo(8000, 1, 13300, 13300, 13300)};
  bool listed = false;
  for (const AudioCodecSpec& spec : specs) {
    if (spec.format == expected.format) {
      listed = true;
      EXPECT_EQ(spec.info, expected.info);
    }
  }
  EXPECT_TRUE(listed);

  const struct {
    SdpAudioFormat format;
    bool accepted;
  } kCases[] = {
      {SdpAudioFormat("ILBC", 8000, 1), true},  {SdpAudioFormat("ilbc", 8000, 1), true},
      {SdpAudioFormat("ILBC", 8000, 2), false}, {SdpAudioFormat("ILBC", 8000, 0), false},
      {SdpAudioFormat("ILBC", 16000, 1), false}, {SdpAudioFormat("ILBCX", 8000, 1), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.format.name + "/" + std::to_string(c.format.clockrate_hz) + "/" +
                 std::to_string(c.format.num_channels));
    EXPECT_EQ(factory->IsSupportedDecoder(c.format), c.accepted);
    std::unique_ptr<AudioDecoder> decoder = factory->MakeAudioDecoder(c.format, absl::nullopt);
    EXPECT_EQ(decoder != nullptr, c.accepted);
    if (decoder) {
      EXPECT_EQ(decoder->SampleRateHz(), 8000);
    }
  }
}

// The ffmpeg program decodes `frames` (all of one size) read as an RFC 3952
// storage file; empty when it fails.
std::vector<int16_t> DecodeWithFfmpegProgram(const std::string& ffmpeg,
                                             const std::vector<Frame>& frames) {
  test::TempDir dir("ilbc_reference");
  std::string file = frames.at(0).size() == 38 ? "#!iLBC20\n" : "#!iLBC30\n";
  for (const Frame& f : frames) file.append(f.begin(), f.end());
  const std::string in = dir.WriteFile("in.lbc", file);
  const std::string out = dir.path() + "/out.raw";
  const test::CommandResult r = test::RunCommand(
      test::ShellQuoted(ffmpeg) + " -nostdin -v error -f ilbc -i " + test::ShellQuoted(in) +
      " -f s16le -c:a pcm_s16le " + test::ShellQuoted(out) + " 2>&1");
  EXPECT_EQ(r.exit_status, 0) << r.output;
  std::ifstream raw(out, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

class AudioDecoderIlbcReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ffmpeg_ = test::FindTool("ffmpeg");
    if (ffmpeg_.empty())
      NORVANE_SKIP_WITHOUT_TOOL("ffmpeg is not installed (scripts/install-deps.sh)");
  }
  std::string ffmpeg_;
};

// Hand-built frames with their fields at the range limits, then random
// frames, each mode as one stream: the adapter gives the ffmpeg program's
// samples exactly.
TEST_F(AudioDecoderIlbcReferenceTest, MatchesTheFfmpegProgram) {
  std::mt19937 rng(23);
  for (size_t bytes : {38u, 50u}) {
    SCOPED_TRACE(bytes);
    std::vector<Frame> frames = RangeLimitFrames(bytes);
    for (int i = 0; i < 64; ++i) frames.push_back(RandomFrame(&rng, bytes));
    const std::vector<int16_t> reference = DecodeWithFfmpegProgram(ffmpeg_, frames);
    ASSERT_EQ(reference.size(), frames.size() * (bytes == 38 ? 160 : 240));
    EXPECT_EQ(DecodeOnFreshDecoder(frames), reference);
  }
}

// Interleaved 38- and 50-byte frames: each run of one size decodes as the
// ffmpeg program decodes that run as a file of its own.
TEST_F(AudioDecoderIlbcReferenceTest, SwitchesModePerFrameAsSeparateStreams) {
  std::mt19937 rng(29);
  const std::vector<std::vector<Frame>> runs = {
      {RandomFrame(&rng, 50), RandomFrame(&rng, 50)},
      {RandomFrame(&rng, 38)},
      {RandomFrame(&rng, 50)},
      {RandomFrame(&rng, 38), RandomFrame(&rng, 38), RandomFrame(&rng, 38)},
      {RandomFrame(&rng, 50), RandomFrame(&rng, 50)},
  };
  std::vector<Frame> interleaved;
  std::vector<int16_t> reference;
  for (const auto& run : runs) {
    interleaved.insert(interleaved.end(), run.begin(), run.end());
    const std::vector<int16_t> part = DecodeWithFfmpegProgram(ffmpeg_, run);
    reference.insert(reference.end(), part.begin(), part.end());
  }
  AudioDecoderIlbcImpl decoder;
  EXPECT_EQ(DecodeFrames(&decoder, interleaved), reference);
}

}  // namespace
}  // namespace vrtc
