#include "modules/video_coding/test/dump_writers_fuzz_target.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "api/video/encoded_image.h"
#include "modules/video_coding/utility/ivf_file_writer.h"
#include "modules/video_coding/utility/rtp_file_writer.h"

namespace test {
namespace {

constexpr int kMaxOps = 64;
constexpr size_t kMaxIvfFrameSize = 16 * 1024;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  // The next `n` bytes, zero-padded past the end.
  void Bytes(uint8_t* out, size_t n) {
    if (n == 0) return;
    const size_t available = std::min(n, size_ - pos_);
    memcpy(out, data_ + pos_, available);
    memset(out + available, 0, n - available);
    pos_ += available;
  }
  bool done() const { return pos_ >= size_; }

 private:
  const uint8_t* const data_;
  const size_t size_;
  size_t pos_ = 0;
};

// A memory file large enough for any run (64 records of at most 64 KiB):
// the writers rewind and seek, which a memory stream's reported size does not
// follow, so the step takes the file's length from what the writer reported.
// One buffer for the whole process: a fresh 8 MiB allocation per run costs
// the fuzzer most of its speed.
struct MemoryFile {
  static constexpr size_t kCapacity = 8 << 20;
  MemoryFile() : buffer(Buffer()), file(fmemopen(buffer, kCapacity, "w+")) {}
  static char* Buffer() {
    static char* const buffer = new char[kCapacity];
    return buffer;
  }
  char* const buffer;
  FILE* file;
};

uint64_t Le(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

uint32_t Be(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

bool RunIvf(Reader* in) {
  MemoryFile memory;
  if (memory.file == nullptr) return true;
  const size_t byte_limit = in->U16() * size_t{16};
  std::unique_ptr<vrtc::IvfFileWriter> writer =
      vrtc::IvfFileWriter::Wrap(vrtc::FileWrapper(memory.file), byte_limit);
  std::vector<uint8_t> frame;
  uint32_t rtp_timestamp = 0;
  int64_t capture_ms = 0;
  for (int op = 0; op < kMaxOps && !in->done(); ++op) {
    const auto codec = static_cast<vrtc::VideoCodecType>(in->U8() % 6);
    const uint8_t flags = in->U8();
    vrtc::EncodedImage image;
    image._encodedWidth = in->U16();
    image._encodedHeight = in->U16();
    rtp_timestamp += in->U16() * 16u;
    capture_ms += in->U8();
    image.SetTimestamp((flags & 1) ? 0 : rtp_timestamp);
    image.capture_time_ms_ = capture_ms;
    frame.resize(std::min<size_t>(in->U16(), kMaxIvfFrameSize));
    const int8_t spatial_index = static_cast<int8_t>(in->U8());
    if (flags & 2) image.SetSpatialIndex(spatial_index);
    for (int layer = 0; layer < 4; ++layer) {
      const uint16_t layer_size = in->U16();
      if (layer_size != 0) image.SetSpatialLayerFrameSize(layer, layer_size);
    }
    in->Bytes(frame.data(), frame.size());
    image.set_buffer(frame.data(), frame.size());
    image.set_size(frame.size());
    writer->WriteFrame(image, codec);
  }
  const size_t frames = writer->frames_written();
  const size_t bytes = writer->bytes_written();
  writer->Close();
  const uint8_t* file = reinterpret_cast<const uint8_t*>(memory.buffer);
  const size_t length = bytes;
  // Without frames at most the header was written (even past a limit below
  // its 32 bytes: the limit is checked per frame).
  if (frames == 0) return length == 0 || length == 32;
  if (byte_limit != 0 && length > byte_limit) return false;
  // The header counts the frames, which lie back to back up to the end.
  if (length < 32 || memcmp(file, "DKIF", 4) != 0 || Le(file + 24, 4) != frames) return false;
  size_t offset = 32;
  size_t walked = 0;
  while (offset + 12 <= length) {
    offset += 12 + Le(file + offset, 4);
    ++walked;
  }
  return offset == length && walked == frames;
}

bool RunRtpDump(Reader* in) {
  MemoryFile memory;
  if (memory.file == nullptr) return true;
  auto writer = std::make_unique<vrtc::test::RtpDumpWriter>(vrtc::FileWrapper(memory.file));
  auto packet = std::make_unique<vrtc::test::CapturedRtpPacket>();
  struct Written {
    size_t length;
    size_t original_length;
    uint32_t time_ms;
    std::vector<uint8_t> bytes;
  };
  std::vector<Written> written;
  for (int op = 0; op < kMaxOps && !in->done(); ++op) {
    const uint8_t flags = in->U8();
    packet->length = in->U16() + ((flags & 1) ? 2 * size_t{32768} : 0);
    packet->original_length = in->U16();
    packet->time_ms = in->U32();
    // Only as many bytes as the record can hold are ever read.
    const size_t copied = std::min(packet->length, vrtc::test::CapturedRtpPacket::kMaxDataSize);
    in->Bytes(packet->data, copied);
    if (writer->WritePacket(*packet)) {
      written.push_back({packet->length, packet->original_length, packet->time_ms,
                         std::vector<uint8_t>(packet->data, packet->data + packet->length)});
    } else if (packet->length <= vrtc::test::CapturedRtpPacket::kMaxDataSize &&
               packet->original_length <= vrtc::test::CapturedRtpPacket::kMaxDataSize) {
      return false;  // a memory file does not fail
    }
  }
  writer.reset();
  const uint8_t* file = reinterpret_cast<const uint8_t*>(memory.buffer);
  size_t offset = 39;
  if (memcmp(file, "#!rtpplay1.0 0.0.0.0/0\n", 23) != 0) return false;
  for (const Written& w : written) {
    if (Be(file + offset, 2) != w.length + 8 || Be(file + offset + 2, 2) != w.original_length ||
        Be(file + offset + 4, 4) != w.time_ms ||
        (w.length != 0 && memcmp(file + offset + 8, w.bytes.data(), w.length) != 0)) {
      return false;
    }
    offset += 8 + w.length;
  }
  return true;
}

}  // namespace

bool RunDumpWriterOps(const uint8_t* data, size_t size) {
  Reader in(data, size);
  return (in.U8() & 1) ? RunRtpDump(&in) : RunIvf(&in);
}

}  // namespace test
