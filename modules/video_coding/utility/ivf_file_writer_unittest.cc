/*
 * Unit tests for IvfFileWriter write a temporary file and parse its bytes back, checking the
 * 32-byte file header, the 12-byte frame headers and the payloads. ImageBuilder makes images whose
 * bytes follow a known i mod 256 pattern, so tests can check both the sizes and the order of what
 * was written. Le and FrameHeaders decode the little-endian fields. The cases cover the time base
 * choice, timestamp unwrapping, the byte limit, splitting spatial layers, rewriting the frame
 * count, skipping sizeless and unknown-codec frames, logged warnings, and failed writes. The last
 * test checks that the frame dumping decoder wrapper passes calls through to a scripted decoder
 * and dumps every frame.
 */
#include "modules/video_coding/utility/ivf_file_writer.h"

#include <stdio.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/video_codecs/video_codec.h"
#include "modules/video_coding/utility/frame_dumping_decoder.h"
#include "test/ivf_file.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the value from the highest byte down; e.g. bytes 0x20 0x00 at offset 6 give 0x0020 = 32.
// at() throws when the read runs past the end of the file.
uint64_t Le(const Bytes& file, size_t offset, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | file.at(offset + i);
  return value;
}

// The frame headers of an IVF file: {size, timestamp}.
std::vector<std::pair<uint32_t, int64_t>> FrameHeaders(const Bytes& file) {
  std::vector<std::pair<uint32_t, int64_t>> headers;
  // Frame headers start after the 32-byte file header; each is a 4-byte size and an 8-byte
  // timestamp, and the walk stops when fewer than 12 bytes remain. A truncated payload is not
  // detected.
  size_t offset = 32;
  while (offset + 12 <= file.size()) {
    const uint32_t size = static_cast<uint32_t>(Le(file, offset, 4));
    headers.emplace_back(size, static_cast<int64_t>(Le(file, offset + 4, 8)));
    offset += 12 + size;
  }
  return headers;
}

// Owns the bytes the image points at, so the image is only valid while the builder lives; 320x240
// gives the first frame a size that the header can take.
class ImageBuilder {
 public:
  ImageBuilder(size_t size, uint32_t rtp_timestamp) : bytes_(size) {
    for (size_t i = 0; i < size; ++i) bytes_[i] = static_cast<uint8_t>(i);
    image_.set_buffer(bytes_.data(), bytes_.size());
    image_.set_size(size);
    image_.SetTimestamp(rtp_timestamp);
    image_._encodedWidth = 320;
    image_._encodedHeight = 240;
  }
  EncodedImage& image() { return image_; }

 private:
  Bytes bytes_;
  EncodedImage image_;
};

class IvfFileWriterTest : public testing::Test {
 protected:
  std::unique_ptr<IvfFileWriter> Open(size_t byte_limit = 0) {
    return IvfFileWriter::Wrap(FileWrapper::OpenWriteOnly(path_), byte_limit);
  }
  Bytes File() const { return ReadFile(path_); }

  // dir_ is declared before path_ so it is built first; path_'s initializer relies on dir_.path().
  test::TempDir dir_;
  const std::string path_ = dir_.path() + "/out.ivf";
};

TEST_F(IvfFileWriterTest, HeaderNamesCodecSizeAndTimeBase) {
  struct Case {
    VideoCodecType codec;
    uint32_t first_rtp_timestamp;
    const char* fourcc;
    uint32_t denominator;
  };
  // A first RTP timestamp of 0 selects the 1 kHz time base and stamps the frame with its capture
  // time (5); any other value selects 90 kHz and the raw RTP timestamp.
  const Case cases[] = {
      {kVideoCodecVP8, 0, "VP80", 1000},
      {kVideoCodecVP9, 1, "VP90", 90000},
      {kVideoCodecH264, 90000, "H264", 90000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourcc);
    {
      std::unique_ptr<IvfFileWriter> writer = Open();
      ImageBuilder frame(100, c.first_rtp_timestamp);
      frame.image().capture_time_ms_ = 5;
      EXPECT_TRUE(writer->WriteFrame(frame.image(), c.codec));
    }
    const Bytes file = File();
    ASSERT_EQ(file.size(), 32u + 12u + 100u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "DKIF");
    // Header layout: version 0 at 4, header size at 6, fourcc at 8, width and height at 12 and 14,
    // time base denominator at 16, numerator at 20, frame count at 24, and 4 zero bytes at 28.
    EXPECT_EQ(Le(file, 4, 2), 0u);
    EXPECT_EQ(Le(file, 6, 2), 32u);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), c.fourcc);
    EXPECT_EQ(Le(file, 12, 2), 320u);
    EXPECT_EQ(Le(file, 14, 2), 240u);
    EXPECT_EQ(Le(file, 16, 4), c.denominator);
    EXPECT_EQ(Le(file, 20, 4), 1u);
    EXPECT_EQ(Le(file, 24, 4), 1u);
    EXPECT_EQ(Le(file, 28, 4), 0u);
    EXPECT_EQ(FrameHeaders(file)[0].second, c.first_rtp_timestamp == 0 ? 5 : c.first_rtp_timestamp);
  }
}

TEST_F(IvfFileWriterTest, RtpTimestampsKeepIncreasingAcrossAWrap) {
  // Unwrapping carries the wrap into bit 32: 0x00000800 after 0xFFFFF000 becomes 0x100000800
  // rather than a smaller value.
  const uint32_t rtp[] = {0xFFFFE000u, 0xFFFFF000u, 0x00000800u, 0x00002000u};
  {
    std::unique_ptr<IvfFileWriter> writer = Open();
    for (uint32_t ts : rtp) {
      ImageBuilder frame(10, ts);
      ASSERT_TRUE(writer->WriteFrame(frame.image(), kVideoCodecVP8));
    }
  }
  const auto headers = FrameHeaders(File());
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers[1].second, 0xFFFFF000);
  EXPECT_EQ(headers[2].second, 0x100000800);
  EXPECT_EQ(headers[3].second, 0x100002000);
}

TEST_F(IvfFileWriterTest, ByteLimitClosesTheFileBeforeAFrameThatWouldPassIt) {
  struct Case {
    size_t frame_size;
    bool written;
  };
  // The limit is inclusive: 956 makes the file exactly 1000 bytes and is written, while 957 would
  // make 1001 and closes the file instead.
  for (const Case& c : {Case{956, true}, Case{957, false}}) {
    SCOPED_TRACE(c.frame_size);
    std::unique_ptr<IvfFileWriter> writer = Open(1000);
    // The file header (32 bytes) is written first: 32 + 12 + 956 = 1000.
    ImageBuilder frame(c.frame_size, 2);
    ::test::ScopedLogCapture log(rtc::LS_WARNING);
    EXPECT_EQ(writer->WriteFrame(frame.image(), kVideoCodecVP8), c.written);
    EXPECT_EQ(log.Contains("Closing IVF file due to reaching size limit: 1000 bytes."), !c.written);
    if (c.written) {
      EXPECT_EQ(writer->bytes_written(), 1000u);
      ASSERT_TRUE(writer->Close());
    } else {
      // Closed: every later frame is refused.
      ImageBuilder small(1, 3);
      EXPECT_FALSE(writer->WriteFrame(small.image(), kVideoCodecVP8));
      EXPECT_FALSE(writer->Close());
    }
    // After the limit is hit only the 32-byte file header, written before the size check, remains.
    EXPECT_EQ(File().size(), c.written ? 1000u : 32u);
  }
}

TEST_F(IvfFileWriterTest, SpatialLayersBecomeFramesWhenTheyFitTheBuffer) {
  struct Case {
    std::vector<size_t> layer_sizes;  // 0: not recorded
    size_t buffer_size;
    std::vector<uint32_t> frame_sizes;
  };
  // Layer 1 of the second case has no recorded size and is skipped, and 100 + 300 fills the
  // 400-byte buffer; in the third case 100 + 200 + 400 = 700 exceeds 600; in the last case no
  // layer has a size.
  const Case cases[] = {
      {{100, 200, 300}, 600, {100, 200, 300}},
      {{100, 0, 300}, 400, {100, 300}},
      {{100, 200, 400}, 600, {600}},  // layers overrun the buffer: written whole
      {{0, 0, 0}, 50, {50}},
  };
  for (const Case& c : cases) {
    {
      std::unique_ptr<IvfFileWriter> writer = Open();
      ImageBuilder frame(c.buffer_size, 9000);
      // The spatial index is set to the highest layer, count - 1.
      frame.image().SetSpatialIndex(static_cast<int>(c.layer_sizes.size()) - 1);
      for (size_t i = 0; i < c.layer_sizes.size(); ++i) {
        if (c.layer_sizes[i] != 0) frame.image().SetSpatialLayerFrameSize(static_cast<int>(i), c.layer_sizes[i]);
      }
      EXPECT_TRUE(writer->WriteFrame(frame.image(), kVideoCodecVP9));
    }
    const Bytes file = File();
    const auto headers = FrameHeaders(file);
    std::vector<uint32_t> sizes;
    for (const auto& header : headers) {
      sizes.push_back(header.first);
      // Every frame cut from one image carries that image's timestamp.
      EXPECT_EQ(header.second, 9000);
    }
    EXPECT_EQ(sizes, c.frame_sizes);
    // The count field counts IVF frames written, not images passed in.
    EXPECT_EQ(Le(file, 24, 4), c.frame_sizes.size());
    // The frames hold the buffer's bytes in order.
    Bytes joined;
    for (const Bytes& frame : ::test::IvfFrames(file)) joined.insert(joined.end(), frame.begin(), frame.end());
    ASSERT_EQ(joined.size(), c.buffer_size);
    // The joined payloads follow the i mod 256 pattern, so the layers were written in buffer order
    // with no gaps or overlaps.
    for (size_t i = 0; i < joined.size(); ++i) ASSERT_EQ(joined[i], static_cast<uint8_t>(i));
  }
}

TEST_F(IvfFileWriterTest, CloseRewritesTheFrameCount) {
  std::unique_ptr<IvfFileWriter> writer = Open();
  for (uint32_t i = 1; i <= 3; ++i) {
    ImageBuilder frame(10, i * 3000);
    ASSERT_TRUE(writer->WriteFrame(frame.image(), kVideoCodecVP8));
  }
  EXPECT_TRUE(writer->Close());
  const Bytes file = File();
  EXPECT_EQ(Le(file, 24, 4), 3u);
  // Each frame costs a 12-byte header plus 10 bytes: 32 + 3 × 22 = 98.
  EXPECT_EQ(file.size(), 32u + 3u * 22u);
}

TEST_F(IvfFileWriterTest, SizelessFirstFramesAreSkippedUntilASizedOne) {
  {
    std::unique_ptr<IvfFileWriter> writer = Open();
    ImageBuilder sizeless(10, 3000);
    sizeless.image()._encodedWidth = 0;
    EXPECT_FALSE(writer->WriteFrame(sizeless.image(), kVideoCodecVP8));
    // 0x10000 cannot be stored in the 16-bit header width, so this frame is refused like a
    // zero-width one.
    sizeless.image()._encodedWidth = 0x10000;  // no size in 16 bits
    EXPECT_FALSE(writer->WriteFrame(sizeless.image(), kVideoCodecVP8));
    ImageBuilder sized(20, 6000);
    EXPECT_TRUE(writer->WriteFrame(sized.image(), kVideoCodecVP8));
    // Later frames need no size.
    sizeless.image()._encodedWidth = 0;
    sizeless.image()._encodedHeight = 0;
    sizeless.image().SetTimestamp(9000);
    // Once the header is set from the sized frame, a frame with no size is written; the count of 2
    // excludes the two refused frames.
    EXPECT_TRUE(writer->WriteFrame(sizeless.image(), kVideoCodecVP8));
  }
  const Bytes file = File();
  EXPECT_EQ(Le(file, 12, 2), 320u);
  EXPECT_EQ(Le(file, 24, 4), 2u);
}

TEST_F(IvfFileWriterTest, CodecWithoutFourCcWritesNothing) {
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  {
    std::unique_ptr<IvfFileWriter> writer = Open();
    ImageBuilder frame(10, 3000);
    EXPECT_FALSE(writer->WriteFrame(frame.image(), kVideoCodecH265));
    EXPECT_FALSE(writer->WriteFrame(frame.image(), kVideoCodecGeneric));
  }
  // The log names the codec by its enum value, and the file stays empty because no header was
  // written.
  EXPECT_TRUE(log.Contains("Unknown CODEC type: 5"));
  EXPECT_TRUE(log.Contains("Unknown CODEC type: 0"));
  EXPECT_EQ(File().size(), 0u);
}

TEST_F(IvfFileWriterTest, ResolutionChangeAndNonIncreasingTimestampAreLoggedAndWritten) {
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  std::unique_ptr<IvfFileWriter> writer = Open();
  ImageBuilder first(10, 6000);
  ASSERT_TRUE(writer->WriteFrame(first.image(), kVideoCodecVP8));
  ImageBuilder second(10, 3000);
  second.image()._encodedWidth = 640;
  second.image()._encodedHeight = 480;
  EXPECT_TRUE(writer->WriteFrame(second.image(), kVideoCodecVP8));
  EXPECT_TRUE(log.Contains("Incoming frame has resolution different from previous: (320x240) -> (640x480)"));
  // A resolution change and a backwards timestamp only produce warnings; both frames are still
  // written and counted.
  EXPECT_TRUE(log.Contains("Timestamp no increasing: 6000 -> 3000"));
  EXPECT_EQ(writer->frames_written(), 2u);
}

TEST(IvfFileWriterFailureTest, FailedWritesReturnFalse) {
  // Every write to /dev/full fails; turning off buffering makes the header write fail at once
  // rather than at a later flush.
  FILE* full = fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  setvbuf(full, nullptr, _IONBF, 0);
  std::unique_ptr<IvfFileWriter> writer = IvfFileWriter::Wrap(FileWrapper(full), 0);
  ImageBuilder frame(10, 3000);
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_FALSE(writer->WriteFrame(frame.image(), kVideoCodecVP8));
  EXPECT_TRUE(log.Contains("Unable to write IVF header for ivf output file."));
}

class ScriptedDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage&, bool, int64_t) override { return decode_result; }
  // Distinctive return values show that the wrapper passes the inner decoder's results through
  // unchanged.
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback*) override { return 7; }
  int32_t Release() override { return 8; }
  const char* ImplementationName() const override { return "scripted"; }
  int32_t decode_result = 0;
};

TEST(FrameDumpingDecoderTest, ReturnsTheDecodersResultAndDumpsEveryFrame) {
  test::TempDir dir;
  const std::string path = dir.path() + "/dump.ivf";
  auto scripted = std::make_unique<ScriptedDecoder>();
  ScriptedDecoder* inner = scripted.get();
  {
    std::unique_ptr<VideoDecoder> decoder =
        CreateFrameDumpingDecoderWrapper(std::move(scripted), FileWrapper::OpenWriteOnly(path));
    VideoCodec codec;
    codec.codecType = kVideoCodecVP9;
    EXPECT_EQ(decoder->InitDecode(&codec, 1), 0);
    // The frame timestamps are 3000 × (result + 2), i.e. 6000, 3000, 9000; each frame is dumped
    // whatever the decoder returns, so the count is 3 even for the failing and backwards-timestamp
    // frames.
    for (int32_t result : {0, -1, 1}) {
      inner->decode_result = result;
      ImageBuilder frame(10, 3000 * static_cast<uint32_t>(result + 2));
      EXPECT_EQ(decoder->Decode(frame.image(), false, 0), result);
    }
    EXPECT_EQ(decoder->RegisterDecodeCompleteCallback(nullptr), 7);
    EXPECT_EQ(decoder->Release(), 8);
    EXPECT_STREQ(decoder->ImplementationName(), "scripted");
  }
  const Bytes file = ReadFile(path);
  // The fourcc comes from the codec type given to InitDecode.
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "VP90");
  EXPECT_EQ(Le(file, 24, 4), 3u);
}

}  // namespace
}  // namespace vrtc
