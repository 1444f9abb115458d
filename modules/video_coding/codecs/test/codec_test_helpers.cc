/*
 * Gives codec tests sinks that record encoder and decoder output, a synthetic moving picture, I420
 * packing, file input and output, and wrappers around the ffmpeg and ffprobe command-line tools.
 * Pictures from MakePicture become frames through FrameFromBuffer, which derives every timestamp
 * from the RTP one. Clips made by FfmpegEncode are split into packets by ProbePackets and decoded
 * for reference by FfmpegDecodeFrames, whose frames share the layout PackI420 gives a decoded
 * buffer.
 */
#include "modules/video_coding/codecs/test/codec_test_helpers.h"

#include <string.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "api/video/encoded_image.h"
#include "test/run_command.h"

namespace test {

vrtc::EncodedImageCallback::Result EncodedSink::OnEncodedImage(
    const vrtc::EncodedImage& image, const vrtc::CodecSpecificInfo* info,
    const vrtc::RTPFragmentationHeader* fragmentation) {
  RecordedImage recorded;
  // The bytes are copied into the record, so they do not depend on image's buffer staying valid.
  recorded.bytes.assign(image.data(), image.data() + image.size());
  recorded.image = image;
  if (info) recorded.info = *info;
  // Fragment offsets and lengths are kept as parallel lists, one entry per fragment.
  if (fragmentation) {
    for (size_t i = 0; i < fragmentation->Size(); ++i) {
      recorded.fragment_offsets.push_back(fragmentation->Offset(i));
      recorded.fragment_lengths.push_back(fragmentation->Length(i));
    }
  }
  images.push_back(std::move(recorded));
  return Result(Result::OK);
}

int32_t DecodedSink::Decoded(vrtc::VideoFrame& frame) {
  // This overload has no QP, so the record gets none.
  pictures.push_back({frame, absl::nullopt});
  return 0;
}

void DecodedSink::Decoded(vrtc::VideoFrame& frame, absl::optional<int32_t> /*decode_time_ms*/,
                          absl::optional<uint8_t> qp) {
  pictures.push_back({frame, qp});
}

rtc::scoped_refptr<vrtc::I420Buffer> MakePicture(int width, int height, int index) {
  // Luma is 235 inside the blocks, where ((x - 4 * index) / 32 + y / 32) % 3
  // is 0, and (x + y + 2 * index) % 200 + 16 elsewhere; U follows x, V
  // follows y. Rows are built from whole-row copies and fills rather than
  // arithmetic per pixel: tests make hundreds of 720p pictures, and in the
  // unoptimised sanitizer build the pixel loop was most of their run time.
  rtc::scoped_refptr<vrtc::I420Buffer> buffer = vrtc::I420Buffer::Create(width, height);
  // The luma outside the blocks, indexed by x + y.
  std::vector<uint8_t> ramp(static_cast<size_t>(width + height));
  // Row y later copies ramp[y] to ramp[y + width - 1], so pixel x gets ramp[x + y]; the largest
  // index, width + height - 2, fits the size.
  for (size_t sum = 0; sum < ramp.size(); ++sum) {
    ramp[sum] = static_cast<uint8_t>((static_cast<int>(sum) + index * 2) % 200 + 16);
  }
  // The block columns, as runs, for each value of (y / 32) % 3: a column
  // is in a block when its (x - 4 * index) / 32 and the row's y / 32 add up
  // to a multiple of 3.
  struct Run {
    int start;
    int length;
  };
  std::vector<Run> block_runs[3];
  for (int x = 0; x < width; ++x) {
    // Adding 3 before the last modulo keeps the result in 0..2 when x - 4 * index is negative: for
    // index 10 and x 0, (0 - 40) / 32 is -1, -1 % 3 is -1, and the column lands in class 2.
    const int column_mod = ((x - index * 4) / 32 % 3 + 3) % 3;
    // A column with remainder c is in a block on rows whose (y / 32) % 3 is (3 - c) % 3; with
    // index 0, x 40 gives c 1, so it is filled on rows 64 to 95.
    std::vector<Run>& runs = block_runs[(3 - column_mod) % 3];
    // Adjacent columns of the same class extend the last run, so each row needs one memset per run
    // rather than one per pixel.
    if (!runs.empty() && runs.back().start + runs.back().length == x) {
      ++runs.back().length;
    } else {
      runs.push_back({x, 1});
    }
  }
  uint8_t* const data_y = buffer->MutableDataY();
  const int stride_y = buffer->StrideY();
  for (int y = 0; y < height; ++y) {
    uint8_t* const row = data_y + y * stride_y;
    memcpy(row, ramp.data() + y, static_cast<size_t>(width));
    for (const Run& run : block_runs[y / 32 % 3]) {
      memset(row + run.start, 235, static_cast<size_t>(run.length));
    }
  }
  const int chroma_width = (width + 1) / 2;
  std::vector<uint8_t> row_u(static_cast<size_t>(chroma_width));
  for (int x = 0; x < chroma_width; ++x) row_u[x] = static_cast<uint8_t>(64 + (x + index) % 128);
  uint8_t* const data_u = buffer->MutableDataU();
  uint8_t* const data_v = buffer->MutableDataV();
  const int stride_u = buffer->StrideU();
  const int stride_v = buffer->StrideV();
  // Every U row is the same horizontal ramp, while each V row is a single value that steps with y.
  for (int y = 0; y < (height + 1) / 2; ++y) {
    memcpy(data_u + y * stride_u, row_u.data(), row_u.size());
    memset(data_v + y * stride_v, static_cast<uint8_t>(64 + (y + index) % 128), row_u.size());
  }
  return buffer;
}

vrtc::VideoFrame FrameFromBuffer(rtc::scoped_refptr<vrtc::VideoFrameBuffer> buffer,
                                 uint32_t rtp_timestamp) {
  // The other timestamps follow from the RTP one on the 90 kHz clock: rtp 6000 gives 66666
  // microseconds and an NTP time of 66 ms.
  return vrtc::VideoFrame::Builder()
      .set_video_frame_buffer(buffer)
      .set_timestamp_rtp(rtp_timestamp)
      .set_timestamp_us(static_cast<int64_t>(rtp_timestamp) * 1000 / 90)
      .set_ntp_time_ms(rtp_timestamp / 90)
      .Build();
}

vrtc::VideoFrame MakeFrame(int width, int height, int index) {
  // Frames are 3000 ticks apart, 33.3 ms, or 30 frames a second.
  return FrameFromBuffer(MakePicture(width, height, index), static_cast<uint32_t>(3000 * index));
}

// Drops stride padding, giving Y, U and V rows back to back; a 5 x 3 picture packs to 15 + 2 x 3 x
// 2 = 27 bytes.
std::vector<uint8_t> PackI420(const vrtc::I420BufferInterface& buffer) {
  const int w = buffer.width();
  const int h = buffer.height();
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = buffer.DataY() + static_cast<ptrdiff_t>(y) * buffer.StrideY();
    out.insert(out.end(), row, row + w);
  }
  for (int y = 0; y < ch; ++y) {
    const uint8_t* row = buffer.DataU() + static_cast<ptrdiff_t>(y) * buffer.StrideU();
    out.insert(out.end(), row, row + cw);
  }
  for (int y = 0; y < ch; ++y) {
    const uint8_t* row = buffer.DataV() + static_cast<ptrdiff_t>(y) * buffer.StrideV();
    out.insert(out.end(), row, row + cw);
  }
  return out;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  // One read of the whole file: raw clips run to tens of megabytes, and
  // taking them a character at a time through stream iterators was most of
  // a test's run time in the unoptimised sanitizer build.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // A missing, unreadable or empty file gives an empty vector, as does a short read.
  if (!in) return {};
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // True only when the stream is still good after the write.
  return static_cast<bool>(out);
}

std::string FfmpegPath() { return FindTool("ffmpeg"); }
std::string FfprobePath() { return FindTool("ffprobe"); }

bool FfmpegEncode(const std::string& source, int frames, const std::string& options,
                  const std::string& path, std::string* error) {
  // The options go in unquoted so several flags can be passed, and stderr is folded into the
  // output so error receives the tool's messages.
  const CommandResult result =
      RunCommand(ShellQuoted(FfmpegPath()) + " -hide_banner -loglevel error -y -f lavfi -i " +
                 ShellQuoted(source) + " -frames:v " + std::to_string(frames) + " " + options +
                 " " + ShellQuoted(path) + " 2>&1");
  if (result.exit_status != 0 && error) *error = result.output;
  return result.exit_status == 0;
}

std::vector<ClipPacket> ProbePackets(const std::string& path) {
  const CommandResult result =
      RunCommand(ShellQuoted(FfprobePath()) +
                 " -v error -select_streams v:0 -show_entries packet=size,flags -of csv=p=0 " +
                 ShellQuoted(path));
  if (result.exit_status != 0) return {};
  const std::vector<uint8_t> file = ReadFile(path);
  std::vector<ClipPacket> packets;
  std::istringstream lines(result.output);
  std::string line;
  size_t offset = 0;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const size_t size = std::stoul(line.substr(0, comma));
    // Packets are taken as lying back to back from the start of the file; a size that overruns the
    // file, or sizes that leave bytes uncovered at the end, reject the whole clip. Sizes 100 and
    // 50 over a 150-byte file give packets at offsets 0 and 100.
    if (size > file.size() - offset) return {};
    ClipPacket packet;
    packet.bytes.assign(file.begin() + offset, file.begin() + offset + size);
    // A K in the flags field marks a key packet.
    packet.key = line.find('K', comma) != std::string::npos;
    packets.push_back(std::move(packet));
    offset += size;
  }
  if (offset != file.size()) return {};
  return packets;
}

std::vector<std::vector<uint8_t>> FfmpegDecodeFrames(const std::string& path, int width,
                                                     int height) {
  const std::string raw = path + ".ffmpeg.yuv";
  const CommandResult result =
      RunCommand(ShellQuoted(FfmpegPath()) + " -hide_banner -loglevel error -y -i " +
                 ShellQuoted(path) + " -f rawvideo -pix_fmt yuv420p " + ShellQuoted(raw) + " 2>&1");
  if (result.exit_status != 0) return {};
  const std::vector<uint8_t> bytes = ReadFile(raw);
  const size_t frame_size = static_cast<size_t>(width) * height +
                            2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  std::vector<std::vector<uint8_t>> frames;
  // A trailing partial frame is dropped; at 1280 x 720 each frame is 1382400 bytes.
  for (size_t offset = 0; offset + frame_size <= bytes.size(); offset += frame_size) {
    frames.emplace_back(bytes.begin() + offset, bytes.begin() + offset + frame_size);
  }
  return frames;
}

// Only the data and the RTP timestamp are set; every other field keeps its EncodedImage default.
vrtc::EncodedImage MakeEncodedImage(const std::vector<uint8_t>& bytes, uint32_t rtp_timestamp) {
  vrtc::EncodedImage image;
  image.SetEncodedData(vrtc::EncodedImageBuffer::Create(bytes.data(), bytes.size()));
  image.SetTimestamp(rtp_timestamp);
  return image;
}

}  // namespace test
