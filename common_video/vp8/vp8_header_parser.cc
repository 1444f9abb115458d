#include "common_video/vp8/vp8_header_parser.h"

#include "rtc_base/logging.h"

namespace vrtc {
namespace vp8 {
namespace {

constexpr size_t kKeyFrameHeaderSize = 10;  // frame tag, start code, dimensions
constexpr size_t kFrameTagSize = 3;

// The boolean entropy decoder of the first partition, reading only as far
// as the header fields. Past the end it feeds zero bytes and remembers that.
class BoolDecoder {
 public:
  BoolDecoder(const uint8_t* data, size_t size) : data_(data), end_(data + size) {
    for (int i = 0; i < 2; ++i) value_ = (value_ << 8) | NextByte();
  }

  bool ReadBool(int probability) {
    const uint32_t split = 1 + (((range_ - 1) * static_cast<uint32_t>(probability)) >> 8);
    const uint32_t big_split = split << 8;
    bool bit;
    if (value_ >= big_split) {
      bit = true;
      range_ -= split;
      value_ -= big_split;
    } else {
      bit = false;
      range_ = split;
    }
    while (range_ < 128) {
      value_ <<= 1;
      range_ <<= 1;
      if (++bit_count_ == 8) {
        bit_count_ = 0;
        value_ |= NextByte();
      }
    }
    return bit;
  }

  // An unsigned literal of `bits` bits, most significant first.
  uint32_t ReadLiteral(int bits) {
    uint32_t value = 0;
    while (bits-- > 0) value = (value << 1) | (ReadBool(128) ? 1 : 0);
    return value;
  }

  // A flag, then when it is set a value of `bits` bits and a sign bit.
  void SkipOptionalSigned(int bits) {
    if (ReadLiteral(1)) ReadLiteral(bits + 1);
  }

  bool end_of_data() const { return end_of_data_; }

 private:
  uint8_t NextByte() {
    if (data_ < end_) return *data_++;
    end_of_data_ = true;
    return 0;
  }

  const uint8_t* data_;
  const uint8_t* const end_;
  uint32_t value_ = 0;
  uint32_t range_ = 255;
  int bit_count_ = 0;
  bool end_of_data_ = false;
};

constexpr int kMbFeatureTreeProbs = 3;
constexpr int kNumMbSegments = 4;
constexpr int kNumRefLfDeltas = 4;
constexpr int kNumModeLfDeltas = 4;

}  // namespace

bool GetQp(const uint8_t* buf, size_t length, int* qp) {
  if (length <= 2) {
    RTC_LOG(LS_WARNING) << "Failed to get QP, invalid length.";
    return false;
  }
  const bool key_frame = (buf[0] & 1) == 0;
  const uint32_t partition_size = (buf[0] | (buf[1] << 8) | (buf[2] << 16)) >> 5;
  const size_t header_size = key_frame ? kKeyFrameHeaderSize : kFrameTagSize;
  if (header_size + partition_size > length) {
    RTC_LOG(LS_WARNING) << "Failed to get QP, invalid length: " << length;
    return false;
  }
  BoolDecoder header(buf + header_size, partition_size);
  if (key_frame) header.ReadLiteral(2);  // colour space, clamping type
  if (header.ReadLiteral(1)) {           // segmentation_enabled
    const bool update_map = header.ReadLiteral(1) != 0;
    if (header.ReadLiteral(1)) {  // update_segment_feature_data
      header.ReadLiteral(1);      // segment_feature_mode
      for (int i = 0; i < kNumMbSegments; ++i) header.SkipOptionalSigned(7);  // quantiser
      for (int i = 0; i < kNumMbSegments; ++i) header.SkipOptionalSigned(6);  // loop filter
    }
    if (update_map) {
      for (int i = 0; i < kMbFeatureTreeProbs; ++i) {
        if (header.ReadLiteral(1)) header.ReadLiteral(8);
      }
    }
  }
  header.ReadLiteral(1 + 6 + 3);  // filter_type, loop_filter_level, sharpness_level
  if (header.ReadLiteral(1) && header.ReadLiteral(1)) {  // loop filter delta update
    for (int i = 0; i < kNumRefLfDeltas; ++i) header.SkipOptionalSigned(6);
    for (int i = 0; i < kNumModeLfDeltas; ++i) header.SkipOptionalSigned(6);
  }
  header.ReadLiteral(2);  // log2_nbr_of_dct_partitions
  const int y_ac_qi = static_cast<int>(header.ReadLiteral(7));
  if (header.end_of_data()) {
    RTC_LOG(LS_WARNING) << "Failed to get QP, end of file reached.";
    return false;
  }
  *qp = y_ac_qi;
  return true;
}

}  // namespace vp8
}  // namespace vrtc
