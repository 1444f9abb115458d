/*
 * Writes encoded frames as an IVF file: a file header built from the first frame that has a size,
 * then one frame header and payload per frame. Each frame header holds the little-endian payload
 * size and a 64-bit timestamp. The file header is written when the first frame arrives and again
 * by Close, which rewinds to put the final frame count in it. bytes_written_ is counted against
 * byte_limit_, and crossing the limit closes the file, so later writes fail.
 */
#include "modules/video_coding/utility/ivf_file_writer.h"

#include <string.h>

#include <utility>

#include "api/video_codecs/video_codec.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

void PutLe16(uint16_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutLe64(uint64_t value, uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Only VP8, VP9 and H264 have a FourCC; for any other type WriteHeader fails and no frame is
// written.
const char* FourCc(VideoCodecType codec_type) {
  switch (codec_type) {
    case kVideoCodecVP8:
      return "VP80";
    case kVideoCodecVP9:
      return "VP90";
    case kVideoCodecH264:
      return "H264";
    default:
      return nullptr;
  }
}

}  // namespace

constexpr size_t IvfFileWriter::kIvfHeaderSize;
constexpr size_t IvfFileWriter::kFrameHeaderSize;

IvfFileWriter::IvfFileWriter(FileWrapper file, size_t byte_limit)
    : byte_limit_(byte_limit), file_(std::move(file)) {}

IvfFileWriter::~IvfFileWriter() { Close(); }

std::unique_ptr<IvfFileWriter> IvfFileWriter::Wrap(FileWrapper file, size_t byte_limit) {
  return std::unique_ptr<IvfFileWriter>(new IvfFileWriter(std::move(file), byte_limit));
}

bool IvfFileWriter::WriteHeader() {
  // Rewinding lets Close overwrite the first header in place with the final frame count.
  if (!file_.Rewind()) {
    RTC_LOG(LS_WARNING) << "Unable to rewind ivf output file.";
    return false;
  }
  const char* fourcc = FourCc(codec_type_);
  if (fourcc == nullptr) {
    RTC_LOG(LS_ERROR) << "Unknown CODEC type: " << static_cast<int>(codec_type_);
    return false;
  }
  uint8_t header[kIvfHeaderSize] = {};
  memcpy(header, "DKIF", 4);
  PutLe16(0, &header[4]);   // version
  PutLe16(kIvfHeaderSize, &header[6]);
  memcpy(&header[8], fourcc, 4);
  PutLe16(width_, &header[12]);
  PutLe16(height_, &header[14]);
  // One tick is a millisecond with capture times, and a 90 kHz RTP tick otherwise.
  PutLe32(using_capture_timestamps_ ? 1000 : 90000, &header[16]);  // time base denominator
  PutLe32(1, &header[20]);                                          // numerator
  PutLe32(static_cast<uint32_t>(num_frames_), &header[24]);
  PutLe32(0, &header[28]);
  if (!file_.Write(header, kIvfHeaderSize)) {
    RTC_LOG(LS_ERROR) << "Unable to write IVF header for ivf output file.";
    return false;
  }
  // The header is counted once, however often it is rewritten.
  if (bytes_written_ < kIvfHeaderSize) bytes_written_ = kIvfHeaderSize;
  return true;
}

bool IvfFileWriter::InitFromFirstFrame(const EncodedImage& encoded_image,
                                       VideoCodecType codec_type) {
  width_ = static_cast<uint16_t>(encoded_image._encodedWidth);
  height_ = static_cast<uint16_t>(encoded_image._encodedHeight);
  codec_type_ = codec_type;
  // An RTP timestamp of 0 on the first frame makes the whole file use capture times.
  using_capture_timestamps_ = encoded_image.Timestamp() == 0;
  if (!WriteHeader()) return false;
  RTC_LOG(LS_WARNING) << "Created IVF file for codec data of type " << CodecTypeToName(codec_type)
                      << " at resolution " << width_ << " x " << height_ << ", using "
                      << (using_capture_timestamps_ ? "1" : "90") << "kHz clock resolution.";
  return true;
}

bool IvfFileWriter::WriteFrame(const EncodedImage& encoded_image, VideoCodecType codec_type) {
  if (!file_.is_open()) return false;

  if (num_frames_ == 0) {
    // The header's size comes from the first frame; a dump that starts with
    // a frame without one waits for a frame that has it.
    if (static_cast<uint16_t>(encoded_image._encodedWidth) == 0 ||
        static_cast<uint16_t>(encoded_image._encodedHeight) == 0) {
      RTC_LOG(LS_WARNING) << "IVF writer skips a first frame without a size.";
      return false;
    }
    if (!InitFromFirstFrame(encoded_image, codec_type)) return false;
  }

  // A size change is only logged; the header keeps the first frame's size.
  if ((encoded_image._encodedWidth > 0 || encoded_image._encodedHeight > 0) &&
      (encoded_image._encodedHeight != height_ || encoded_image._encodedWidth != width_)) {
    RTC_LOG(LS_WARNING) << "Incoming frame has resolution different from previous: (" << width_
                        << "x" << height_ << ") -> (" << encoded_image._encodedWidth << "x"
                        << encoded_image._encodedHeight << ")";
  }

  // RTP timestamps are unwrapped to 64 bits, so they keep rising when the 32-bit value wraps.
  const int64_t timestamp = using_capture_timestamps_
                                ? encoded_image.capture_time_ms_
                                : wrap_handler_.Unwrap(encoded_image.Timestamp());
  // A non-increasing timestamp is logged, but the frame is still written.
  if (last_timestamp_ != -1 && timestamp <= last_timestamp_) {
    RTC_LOG(LS_WARNING) << "Timestamp no increasing: " << last_timestamp_ << " -> " << timestamp;
  }
  last_timestamp_ = timestamp;

  const uint8_t* data = encoded_image.data();
  const size_t size = data != nullptr ? encoded_image.size() : 0;
  // Each recorded spatial layer is written as its own IVF frame with the same timestamp. With a
  // 1000-byte buffer, layers of 300 and 700 bytes give two frames; layers of 300 and 800 do not
  // fit, and the whole buffer goes out as one frame.
  if (encoded_image.SpatialIndex().has_value() && *encoded_image.SpatialIndex() >= 0) {
    // The layer sizes are the encoder's word, not the buffer's: use them only
    // when every recorded layer lies inside it.
    const int max_spatial_index = *encoded_image.SpatialIndex();
    size_t total = 0;
    bool fits = true;
    for (int i = 0; i <= max_spatial_index && fits; ++i) {
      const size_t layer_size = encoded_image.SpatialLayerFrameSize(i).value_or(0);
      // Comparing against size - total never underflows, since total stays at most size.
      if (layer_size > size - total) {
        fits = false;
      } else {
        total += layer_size;
      }
    }
    if (fits && total > 0) {
      size_t offset = 0;
      for (int i = 0; i <= max_spatial_index; ++i) {
        const size_t layer_size = encoded_image.SpatialLayerFrameSize(i).value_or(0);
        if (layer_size == 0) continue;
        // A failure here leaves the earlier layers in the file.
        if (!WriteOneFrame(timestamp, data + offset, layer_size)) return false;
        offset += layer_size;
      }
      return true;
    }
  }
  return WriteOneFrame(timestamp, data, size);
}

bool IvfFileWriter::WriteOneFrame(int64_t timestamp, const uint8_t* data, size_t size) {
  // A limit of 0 means no limit. The frame header counts toward the limit, and crossing it closes
  // the file, so every later WriteFrame returns false.
  if (byte_limit_ != 0 && byte_limit_ < bytes_written_ + size + kFrameHeaderSize) {
    RTC_LOG(LS_WARNING) << "Closing IVF file due to reaching size limit: " << byte_limit_
                        << " bytes.";
    Close();
    return false;
  }
  uint8_t frame_header[kFrameHeaderSize];
  PutLe32(static_cast<uint32_t>(size), &frame_header[0]);
  PutLe64(static_cast<uint64_t>(timestamp), &frame_header[4]);
  if (!file_.Write(frame_header, kFrameHeaderSize) || (size > 0 && !file_.Write(data, size))) {
    RTC_LOG(LS_ERROR) << "Unable to write frame to file.";
    return false;
  }
  // The counters move only after both writes succeed.
  bytes_written_ += kFrameHeaderSize + size;
  ++num_frames_;
  return true;
}

bool IvfFileWriter::Close() {
  if (!file_.is_open()) return false;
  // With no frames written, the header is not rewritten.
  if (num_frames_ == 0) {
    file_.Close();
    return true;
  }
  const bool ok = WriteHeader();
  file_.Close();
  return ok;
}

}  // namespace vrtc
