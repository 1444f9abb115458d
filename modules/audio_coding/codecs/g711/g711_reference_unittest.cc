// The G.711 and L16 coders against independent implementations: libavcodec's
// pcm_mulaw, pcm_alaw and pcm_s16be, and Python's audioop module.
#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/codecs/g711/g711_sample_conversion.h"
#include "modules/audio_coding/codecs/g711/test/av_audio_codec.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// All 256 possible code bytes in order, so each index equals its code.
std::vector<uint8_t> AllCodes() {
  std::vector<uint8_t> codes(256);
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  return codes;
}

// Every 16-bit sample from -32768 to 32767 in ascending order; index i holds i - 32768.
std::vector<int16_t> AllSamples() {
  std::vector<int16_t> samples(65536);
  for (int i = 0; i < 65536; ++i) samples[i] = static_cast<int16_t>(i - 32768);
  return samples;
}

// A failed open is recorded as a non-fatal failure and the empty result is still returned, so
// callers must ASSERT on it before use.
std::unique_ptr<test::AvAudioCodec> OpenAvDecoder(const char* name, int rate, int channels) {
  auto codec = test::AvAudioCodec::OpenDecoder(name, rate, channels);
  EXPECT_TRUE(codec) << "libavcodec cannot open " << name;
  return codec;
}

TEST(G711ReferenceTest, DecodersEqualLibavcodecForEveryCode) {
  const std::vector<uint8_t> codes = AllCodes();
  struct Law {
    const char* name;
    int16_t (*decode)(uint8_t);
  };
  for (const Law& law : {Law{"pcm_mulaw", g711::MuLawToLinear}, Law{"pcm_alaw", g711::ALawToLinear}}) {
    auto av = OpenAvDecoder(law.name, 8000, 1);
    ASSERT_TRUE(av);
    std::vector<int16_t> reference;
    // Decoding all 256 codes in one call must give exactly one sample per code, each equal to this
    // implementation's expansion of that code.
    ASSERT_TRUE(av->Decode(codes.data(), codes.size(), &reference));
    ASSERT_EQ(256u, reference.size());
    for (int i = 0; i < 256; ++i)
      EXPECT_EQ(reference[i], law.decode(static_cast<uint8_t>(i))) << law.name << " code " << i;
  }
}

TEST(G711ReferenceTest, EncodersDifferFromLibavcodecOnlyNearDecisionLevels) {
  const std::vector<int16_t> samples = AllSamples();
  struct Law {
    const char* name;
    size_t (*encode)(const int16_t*, size_t, uint8_t*);
    int16_t (*decode)(uint8_t);
  };
  for (const Law& law : {Law{"pcm_mulaw", g711::EncodeMuLaw, g711::MuLawToLinear},
                         Law{"pcm_alaw", g711::EncodeALaw, g711::ALawToLinear}}) {
    auto av = test::AvAudioCodec::OpenEncoder(law.name, 8000, 1, 1024);
    ASSERT_TRUE(av) << law.name;
    std::vector<uint8_t> theirs;
    ASSERT_TRUE(av->Encode(samples.data(), samples.size(), &theirs));
    // Each sample must become exactly one code, so the two code streams line up by index.
    ASSERT_EQ(samples.size(), theirs.size());
    std::vector<uint8_t> ours(samples.size());
    law.encode(samples.data(), samples.size(), ours.data());
    int differences = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      if (ours[i] == theirs[i]) continue;
      ++differences;
      // Where they differ, both codes are neighbours around the sample.
      const int x = samples[i];
      const int a = law.decode(ours[i]);
      const int b = law.decode(theirs[i]);
      // The sample must lie between the two decoded values, with one unit of slack on each side,
      // meaning the two encoders only picked different sides of a decision level.
      EXPECT_TRUE((a <= x + 1 && x <= b + 1) || (b <= x + 1 && x <= a + 1))
          << law.name << " " << x << ": " << a << " vs " << b;
    }
    // The count is stored as a test property named after the law, e.g. pcm_mulaw_differences.
    RecordProperty(std::string(law.name) + "_differences", differences);
    // Fewer than 2048 of the 65536 samples may differ, which is under one in 32.
    EXPECT_LT(differences, 2048) << law.name;
  }
}

TEST(G711ReferenceTest, L16EqualsLibavcodecS16be) {
  const std::vector<int16_t> samples = AllSamples();
  std::vector<uint8_t> bytes(2 * samples.size());
  // L16 writes two bytes per sample, so 131072 bytes for all 65536 samples.
  ASSERT_EQ(bytes.size(), g711::EncodeL16(samples.data(), samples.size(), bytes.data()));
  // pcm_s16be reads big-endian signed 16-bit samples, the byte order EncodeL16 writes.
  auto av = OpenAvDecoder("pcm_s16be", 16000, 1);
  ASSERT_TRUE(av);
  std::vector<int16_t> reference;
  ASSERT_TRUE(av->Decode(bytes.data(), bytes.size(), &reference));
  EXPECT_EQ(samples, reference);
  std::vector<int16_t> decoded(samples.size());
  // DecodeL16 takes a byte count and returns a sample count, here 131072 bytes back to 65536
  // samples.
  ASSERT_EQ(samples.size(), g711::DecodeL16(bytes.data(), bytes.size(), decoded.data()));
  EXPECT_EQ(samples, decoded);
  // And FFmpeg's encoder writes the same bytes.
  auto av_encoder = test::AvAudioCodec::OpenEncoder("pcm_s16be", 16000, 1, 1024);
  ASSERT_TRUE(av_encoder);
  std::vector<uint8_t> reference_bytes;
  ASSERT_TRUE(av_encoder->Encode(samples.data(), samples.size(), &reference_bytes));
  EXPECT_EQ(bytes, reference_bytes);
}

// Python's audioop (ITU-T G.711 as the Sun reference code does it) encodes
// every 16-bit sample; the script prints both laws' codes in hex.
constexpr char kAudioopScript[] = R"(
import sys, warnings
warnings.simplefilter('ignore')
import audioop
data = open(sys.argv[1], 'rb').read()
print(audioop.lin2ulaw(data, 2).hex())
print(audioop.lin2alaw(data, 2).hex())
# mu-law as this encoder does it, with the -x - 1 bias on negative input.
def ulaw(x):
    if x < 0:
        biased, mask = 0x84 - x - 1, 0x7F
    else:
        biased, mask = 0x84 + x, 0xFF
    seg = (biased | 0xFF).bit_length() - 1 - 7
    if seg >= 8:
        return 0x7F ^ mask
    return ((seg << 4) | ((biased >> (seg + 3)) & 0x0F)) ^ mask
import struct
samples = struct.unpack('<%dh' % (len(data) // 2), data)
print(bytes(ulaw(x) for x in samples).hex())
# Every code expanded back, as little-endian 16-bit samples.
codes = bytes(range(256))
print(audioop.ulaw2lin(codes, 2).hex())
print(audioop.alaw2lin(codes, 2).hex())
)";

// Parses two hex digits per byte; a trailing odd digit is ignored and an empty line gives an empty
// vector.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(G711ReferenceTest, EncodersAgainstPythonAudioop) {
  // A missing interpreter skips the test instead of failing it.
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed (scripts/install-deps.sh)");
  }
  const std::vector<int16_t> samples = AllSamples();
  // The raw bytes of the sample array, two per sample, become the script's input.
  std::string input(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  const test::CommandResult r = test::RunPythonScript(kAudioopScript, input);
  ASSERT_EQ(0, r.exit_status) << r.output;
  std::vector<std::vector<uint8_t>> lines;
  // Splits the output on newlines; a final newline ends the loop without adding an empty line, so
  // the script's five prints give five lines.
  for (size_t start = 0; start < r.output.size();) {
    size_t end = r.output.find('\n', start);
    if (end == std::string::npos) end = r.output.size();
    lines.push_back(FromHex(r.output.substr(start, end - start)));
    start = end + 1;
  }
  // On a wrong count the first 200 characters of output are shown, where a script error message
  // would appear.
  ASSERT_EQ(5u, lines.size()) << r.output.substr(0, 200);
  const std::vector<uint8_t>& ulaw = lines[0];
  const std::vector<uint8_t>& alaw = lines[1];
  const std::vector<uint8_t>& ulaw_biased = lines[2];
  // The three encodings hold one code per input sample.
  ASSERT_EQ(65536u, ulaw.size());
  ASSERT_EQ(65536u, alaw.size());
  ASSERT_EQ(65536u, ulaw_biased.size());
  // The two expansions hold 256 codes at two bytes each.
  ASSERT_EQ(512u, lines[3].size());
  ASSERT_EQ(512u, lines[4].size());
  for (int code = 0; code < 256; ++code) {
    // Builds the code's 16-bit sample from its low and high bytes and reinterprets it as signed.
    const auto sample = [&](const std::vector<uint8_t>& le) {
      return static_cast<int16_t>(le[2 * code] | (le[2 * code + 1] << 8));
    };
    EXPECT_EQ(sample(lines[3]), g711::MuLawToLinear(static_cast<uint8_t>(code))) << code;
    EXPECT_EQ(sample(lines[4]), g711::ALawToLinear(static_cast<uint8_t>(code))) << code;
  }

  // Counts, per law, the samples where this encoder's code differs from audioop's.
  int alaw_differences = 0;
  int ulaw_differences = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const int16_t x = samples[i];
    if (g711::LinearToALaw(x) != alaw[i]) ++alaw_differences;
    if (g711::LinearToMuLaw(x) != ulaw[i]) {
      ++ulaw_differences;
      // Negative samples are biased by -x - 1 rather than -x, which moves
      // a few decision points by one: only negative samples differ, and
      // those are checked against the biased formula below.
      ASSERT_LT(x, 0) << "mu-law differs at a non-negative sample " << x;
    }
  }
  int biased_differences = 0;
  // The script's copy of this encoder's biased mu-law formula must agree on every sample.
  for (size_t i = 0; i < samples.size(); ++i)
    biased_differences += g711::LinearToMuLaw(samples[i]) != ulaw_biased[i];
  EXPECT_EQ(0, biased_differences);
  // A-law needs no such allowance and matches audioop exactly.
  EXPECT_EQ(0, alaw_differences);
  // Two per decision level of the negative half (and zero's sign).
  EXPECT_EQ(508, ulaw_differences);
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    signal += static_cast<double>(reference[i]) * reference[i];
    const double e = static_cast<double>(reference[i]) - decoded[i];
    noise += e * e;
  }
  // Identical signals give zero noise; the 1e-9 floor keeps the ratio finite.
  return 10 * log10(signal / (noise > 0 ? noise : 1e-9));
}

TEST(G711ReferenceTest, EncodersMatchLibavcodecInSignalToNoise) {
  // Two seconds of a speech-like sweep with an envelope.
  std::vector<int16_t> signal(16000);
  for (size_t i = 0; i < signal.size(); ++i) {
    const double t = i / 8000.0;
    const double envelope = 0.2 + 0.8 * fabs(sin(2 * M_PI * 1.5 * t));
    // The phase (200 + 900t)t gives an instantaneous frequency of 200 + 1800t Hz, sweeping from
    // 200 to 3800 Hz; the envelope stays between 0.2 and 1.0, so the peak of 20000 fits in int16.
    signal[i] = static_cast<int16_t>(20000 * envelope * sin(2 * M_PI * (200 + 900 * t) * t));
  }
  struct Law {
    const char* name;
    size_t (*encode)(const int16_t*, size_t, uint8_t*);
    int16_t (*decode)(uint8_t);
  };
  for (const Law& law : {Law{"pcm_mulaw", g711::EncodeMuLaw, g711::MuLawToLinear},
                         Law{"pcm_alaw", g711::EncodeALaw, g711::ALawToLinear}}) {
    auto av = test::AvAudioCodec::OpenEncoder(law.name, 8000, 1, 160);
    ASSERT_TRUE(av) << law.name;
    std::vector<uint8_t> reference_codes;
    ASSERT_TRUE(av->Encode(signal.data(), signal.size(), &reference_codes));
    // One code per sample lets both streams be expanded and compared index by index.
    ASSERT_EQ(signal.size(), reference_codes.size());
    std::vector<uint8_t> codes(signal.size());
    law.encode(signal.data(), signal.size(), codes.data());
    std::vector<int16_t> ours(signal.size()), theirs(signal.size());
    for (size_t i = 0; i < signal.size(); ++i) {
      // Both code streams are expanded with this implementation's decoder, so only the encoders
      // differ.
      ours[i] = law.decode(codes[i]);
      theirs[i] = law.decode(reference_codes[i]);
    }
    const double snr_ours = SnrDb(signal, ours);
    const double snr_theirs = SnrDb(signal, theirs);
    // This encoder must exceed 30 dB and land within 0.5 dB of libavcodec.
    EXPECT_GT(snr_ours, 30.0) << law.name;
    EXPECT_NEAR(snr_theirs, snr_ours, 0.5) << law.name;
  }
}

}  // namespace
}  // namespace vrtc
