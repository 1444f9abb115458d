/*
 * Checks the signalling payload codec in three ways. An outside Python decoder must accept every
 * Brotli and gzip payload, and the produced bytes must equal the libraries' one-shot output.
 * Decoding must also report truncation, junk, caps and a zlib-wrapped input correctly. SampleText
 * gives each test repeatable input from a seed. Hex turns bytes into lowercase hex so that binary
 * payloads can pass through a line-based text file to the Python script.
 */
#include "vexo_native/vexo/client/signal/signal_payload_codec.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <random>
#include <string>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

// JSON-like text with enough variety to compress well but not trivially.
std::string SampleText(size_t size, uint32_t seed) {
  // Seeding with the caller's value makes the text repeatable across runs; the Python test uses
  // the size itself as the seed.
  std::mt19937 random(seed);
  const char* words[] = {"\"producerId\":", "\"rtpParameters\":", "{\"codecs\":[", "\"mimeType\":\"video/H264\"",
                         "\"ssrc\":", ",", "]}", "\"payloadType\":96"};
  std::string text;
  while (text.size() < size) {
    // Each step appends one fragment and a number below 100000, so the loop overshoots the target
    // by at most one step before the resize.
    text += words[random() % 8];
    text += std::to_string(random() % 100000);
  }
  // Trims the last step so the length is exactly `size`; with size 0 the loop never runs and the
  // text stays empty.
  text.resize(size);
  return text;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // High nibble first, then low: byte 0xAB becomes "ab", so the output is twice the input length
    // and matches what bytes.fromhex expects.
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Python decodes every payload on its own (the brotli module, gzip) and
// prints the decoded length and whether it equals the text.
TEST(SignalPayloadCodecTest, PythonDecodesBothCompressionsAtManySizes) {
  // Importing the module is the probe; a nonzero exit skips the test instead of failing it.
  test::CommandResult probe = test::RunCommand("/usr/bin/python3 -c 'import brotli'");
  if (probe.exit_status != 0) NORVANE_SKIP_WITHOUT_TOOL("python3-brotli is missing: " << probe.output);
  std::string input;
  std::string expected;
  // Sizes cover empty, one byte, a short text, the pair 16383/16384 around a power of two, and one
  // well above it.
  for (size_t size : {size_t{0}, size_t{1}, size_t{99}, size_t{16383}, size_t{16384}, size_t{70000}}) {
    std::string text = SampleText(size, static_cast<uint32_t>(size));
    for (SignalCompression c : {SignalCompression::kBrotli, SignalCompression::kGzip}) {
      std::string payload;
      ASSERT_TRUE(CompressSignalPayload(c, text, &payload));
      // One line per payload holds the kind, the payload hex and the text hex, separated by single
      // spaces; for size 0 the text field is empty, and the script's strip() removes the newline.
      input += std::string(c == SignalCompression::kBrotli ? "br " : "gz ") + Hex(payload) + " " + Hex(text) + "\n";
      // Python prints the decoded length, so each expected line uses the size; a mismatch prints
      // DIFFERENT and fails the comparison below.
      expected += std::to_string(size) + " ok\n";
    }
  }
  const char* script = R"PY(
import sys, gzip, brotli
for line in open(sys.argv[1]):
    kind, payload, text = line.split(" ")
    payload = bytes.fromhex(payload); text = bytes.fromhex(text.strip())
    out = brotli.decompress(payload) if kind == "br" else gzip.decompress(payload)
    if kind == "gz":
        assert payload[:2] == b"\x1f\x8b", "gzip wrapper expected"
    print(len(out), "ok" if out == text else "DIFFERENT")
)PY";
  // The script also asserts the gzip magic bytes, so a gzip payload with any other wrapper makes
  // Python exit nonzero.
  test::CommandResult python = test::RunPythonScript(script, input);
  ASSERT_EQ(python.exit_status, 0) << python.output;
  EXPECT_EQ(python.output, expected);
}

// The bytes are the libraries' own one-shot results with the same settings:
// brotli's encoder defaults and deflate level -1, window bits 31, level 8.
TEST(SignalPayloadCodecTest, BytesEqualTheLibrariesOneShotOutput) {
  std::string text = SampleText(50000, 7);
  std::string ours;
  ASSERT_TRUE(CompressSignalPayload(SignalCompression::kBrotli, text, &ours));
  // BrotliEncoderMaxCompressedSize gives a buffer that always fits; reference_size is in-out,
  // holding the capacity on entry and the written length on return.
  std::string reference(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t reference_size = reference.size();
  ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &reference_size,
                                    reinterpret_cast<uint8_t*>(&reference[0])));
  reference.resize(reference_size);
  EXPECT_EQ(ours, reference);

  std::string gz;
  ASSERT_TRUE(CompressSignalPayload(SignalCompression::kGzip, text, &gz));
  z_stream stream = {};
  // Window bits 31 is 15 plus 16, which makes zlib write a gzip header and trailer instead of the
  // zlib wrapper.
  ASSERT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound makes the buffer large enough for a single Z_FINISH call to finish, and
  // Z_STREAM_END confirms that nothing was left pending.
  std::string gz_reference(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(&text[0]);
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(&gz_reference[0]);
  stream.avail_out = static_cast<uInt>(gz_reference.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  gz_reference.resize(stream.total_out);
  // total_out was read above, before this call frees zlib's state.
  deflateEnd(&stream);
  EXPECT_EQ(gz, gz_reference);
}

TEST(SignalPayloadCodecTest, DecodesRoundTripsZlibWrapperAndReportsDamage) {
  std::string text = SampleText(40000, 3);
  for (SignalCompression c : {SignalCompression::kBrotli, SignalCompression::kGzip}) {
    SCOPED_TRACE(c == SignalCompression::kBrotli ? "brotli" : "gzip");
    std::string payload;
    ASSERT_TRUE(CompressSignalPayload(c, text, &payload));
    std::string out;
    EXPECT_EQ(DecompressSignalPayload(c, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                                      kMaxSignalPayloadBytes, &out),
              DecodeResult::kOk);
    EXPECT_EQ(out, text);

    // Cut short: what was decoded so far, flagged corrupt.
    out.clear();
    // Half the payload cannot contain the end of the stream, so the codec must report kCorrupt yet
    // keep what it decoded.
    EXPECT_EQ(DecompressSignalPayload(c, reinterpret_cast<const uint8_t*>(payload.data()), payload.size() / 2,
                                      kMaxSignalPayloadBytes, &out),
              DecodeResult::kCorrupt);
    EXPECT_LT(out.size(), text.size());
    // The partial output must be an exact prefix of the text, not merely shorter.
    EXPECT_EQ(out, text.substr(0, out.size()));

    // Over the cap: stopped at the cap.
    out.clear();
    // A cap of 1000 is far below the 40000-byte text, so decoding must stop with kTooLarge.
    EXPECT_EQ(DecompressSignalPayload(c, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), 1000,
                                      &out),
              DecodeResult::kTooLarge);
    EXPECT_LE(out.size(), 1000u);

    out.clear();
    // Plain ASCII is neither a Brotli stream nor a gzip header, so both decoders must report
    // kCorrupt.
    const std::string junk = "not compressed at all";
    EXPECT_EQ(DecompressSignalPayload(c, reinterpret_cast<const uint8_t*>(junk.data()), junk.size(),
                                      kMaxSignalPayloadBytes, &out),
              DecodeResult::kCorrupt);
  }
  // Gzip's decoder also takes a zlib wrapper.
  std::string zlib_payload(compressBound(text.size()), '\0');
  uLongf zlib_size = zlib_payload.size();
  // compress() writes the zlib wrapper rather than gzip, so this checks that the gzip decoder
  // accepts both headers.
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(&zlib_payload[0]), &zlib_size,
                     reinterpret_cast<const Bytef*>(text.data()), text.size()),
            Z_OK);
  std::string out;
  EXPECT_EQ(DecompressSignalPayload(SignalCompression::kGzip, reinterpret_cast<const uint8_t*>(zlib_payload.data()),
                                    zlib_size, kMaxSignalPayloadBytes, &out),
            DecodeResult::kOk);
  EXPECT_EQ(out, text);
}

// A small bomb: 64 MiB of zeros compress to a few kilobytes; decoding stops
// at the cap.
TEST(SignalPayloadCodecTest, DecompressionBombStopsAtTheCap) {
  std::string zeros(64 * 1024 * 1024, '\0');
  std::string payload;
  ASSERT_TRUE(CompressSignalPayload(SignalCompression::kGzip, zeros, &payload));
  // Confirms that the input really behaves as a bomb: under 200000 bytes compressed for 67108864
  // decoded.
  ASSERT_LT(payload.size(), 200000u);
  std::string out;
  EXPECT_EQ(DecompressSignalPayload(SignalCompression::kGzip, reinterpret_cast<const uint8_t*>(payload.data()),
                                    payload.size(), kMaxSignalPayloadBytes, &out),
            DecodeResult::kTooLarge);
  // The check is equality, not at-most: the decoder fills `out` exactly to the cap before it
  // stops.
  EXPECT_EQ(out.size(), kMaxSignalPayloadBytes);
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace vexo
