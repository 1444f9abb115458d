// vrtc::EncodedImage: one encoded video frame on its way from encoder to
// packetizer or from depacketizer to decoder, with its timing and size
// fields, and the reference-counted byte buffers that hold its data.
//
// An image holds its bytes either in a shared vrtc::EncodedImageBufferInterface
// (copies of the image share it) or, so a producer can hand out data without
// copying, as a plain pointer it keeps alive itself; Retain() turns the second
// form into the first.
//
//   vrtc::EncodedImage image;
//   image.SetEncodedData(vrtc::EncodedImageBuffer::Create(bitstream, length));
//   image._frameType = vrtc::VideoFrameType::kVideoFrameKey;
//   image.SetTimestamp(rtp_timestamp);
//   callback->OnEncodedImage(image, &codec_info, nullptr);
#ifndef API_VIDEO_ENCODED_IMAGE_H_
#define API_VIDEO_ENCODED_IMAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <map>

#include "absl/types/optional.h"
#include "api/rtp_headers.h"
#include "api/rtp_packet_infos.h"
#include "api/scoped_refptr.h"
#include "api/video/color_space.h"
#include "api/video/video_frame_type.h"
#include "api/video/video_rotation.h"
#include "api/video/video_timing.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

// Bytes of an encoded frame, shared by reference.
class EncodedImageBufferInterface : public rtc::RefCountInterface {
 public:
  virtual const uint8_t* data() const = 0;
  virtual uint8_t* data() = 0;
  virtual size_t size() const = 0;
  // Changes the size, keeping the common prefix of the bytes.
  virtual void Realloc(size_t new_size) = 0;

 protected:
  ~EncodedImageBufferInterface() override = default;
};

// The plain heap-backed implementation.
class EncodedImageBuffer : public EncodedImageBufferInterface {
 public:
  // `size` bytes, not initialised.
  static rtc::scoped_refptr<EncodedImageBuffer> Create(size_t size);
  // A copy of `size` bytes from `data`.
  static rtc::scoped_refptr<EncodedImageBuffer> Create(const uint8_t* data, size_t size);

  EncodedImageBuffer(const EncodedImageBuffer&) = delete;
  EncodedImageBuffer& operator=(const EncodedImageBuffer&) = delete;

  const uint8_t* data() const override { return buffer_; }
  uint8_t* data() override { return buffer_; }
  size_t size() const override { return size_; }
  void Realloc(size_t new_size) override;

 protected:
  explicit EncodedImageBuffer(size_t size);
  EncodedImageBuffer(const uint8_t* data, size_t size);
  ~EncodedImageBuffer() override;

 private:
  size_t size_;
  uint8_t* buffer_;
};

class EncodedImage {
 public:
  // Timing stamps filled by the send and receive paths, in ms.
  struct Timing {
    uint8_t flags = VideoTimingFlags::kInvalid;
    int64_t encode_start_ms = 0;
    int64_t encode_finish_ms = 0;
    int64_t packetization_finish_ms = 0;
    int64_t pacer_exit_ms = 0;
    int64_t network_timestamp_ms = 0;
    int64_t network2_timestamp_ms = 0;
    int64_t receive_start_ms = 0;
    int64_t receive_finish_ms = 0;
  };

  EncodedImage();
  EncodedImage(const EncodedImage&);
  EncodedImage(EncodedImage&&);
  EncodedImage& operator=(const EncodedImage&);
  EncodedImage& operator=(EncodedImage&&);
  virtual ~EncodedImage();

  uint32_t Timestamp() const { return timestamp_rtp_; }
  void SetTimestamp(uint32_t timestamp) { timestamp_rtp_ = timestamp; }

  const absl::optional<int>& SpatialIndex() const { return spatial_index_; }
  void SetSpatialIndex(absl::optional<int> spatial_index) { spatial_index_ = spatial_index; }

  // Two further per-image values whose producers and consumers give them
  // their meaning; carried, copied and moved with the image.
  const absl::optional<int>& SideValue0() const { return side_value0_; }
  void SetSideValue0(absl::optional<int> value) { side_value0_ = value; }
  const absl::optional<int>& SideValue1() const { return side_value1_; }
  void SetSideValue1(absl::optional<int> value) { side_value1_ = value; }

  // The frame size of one spatial layer; empty when never set.
  absl::optional<size_t> SpatialLayerFrameSize(int spatial_index) const;
  void SetSpatialLayerFrameSize(int spatial_index, size_t size_bytes);

  const absl::optional<ColorSpace>& ColorSpaceInfo() const { return color_space_; }
  void SetColorSpace(const absl::optional<ColorSpace>& color_space) {
    color_space_ = color_space;
  }

  const RtpPacketInfos& PacketInfos() const { return packet_infos_; }
  void SetPacketInfos(RtpPacketInfos packet_infos) { packet_infos_ = std::move(packet_infos); }

  bool RetransmissionAllowed() const { return retransmission_allowed_; }
  void SetRetransmissionAllowed(bool allowed) { retransmission_allowed_ = allowed; }

  size_t size() const { return size_; }
  // Must not exceed the capacity of the data in use.
  void set_size(size_t new_size) { size_ = new_size; }
  // Of the plain buffer when set, else of the shared data.
  size_t capacity() const {
    if (buffer_) return capacity_;
    return encoded_data_ ? encoded_data_->size() : 0;
  }

  // Makes `buffer` the image's data: its size becomes the image size and
  // any plain pointer is dropped.
  void SetEncodedData(rtc::scoped_refptr<EncodedImageBufferInterface> encoded_data);
  rtc::scoped_refptr<EncodedImageBufferInterface> GetEncodedData() const { return encoded_data_; }

  // Plain-pointer mode: `buffer` stays owned (and kept alive) by the caller.
  void set_buffer(uint8_t* buffer, size_t capacity);

  // The plain pointer when set, else the shared data, else null.
  const uint8_t* data() const;
  uint8_t* data();

  // Copies plain-pointer data into an owned shared buffer; nothing otherwise.
  void Retain();

  uint32_t _encodedWidth = 0;
  uint32_t _encodedHeight = 0;
  int64_t ntp_time_ms_ = 0;
  int64_t capture_time_ms_ = 0;
  VideoFrameType _frameType = VideoFrameType::kVideoFrameDelta;
  VideoRotation rotation_ = kVideoRotation_0;
  VideoContentType content_type_ = VideoContentType::UNSPECIFIED;
  bool _completeFrame = false;
  int qp_ = -1;  // -1: not known
  PlayoutDelay playout_delay_;
  Timing timing_;

 private:
  rtc::scoped_refptr<EncodedImageBufferInterface> encoded_data_;
  size_t size_ = 0;
  uint8_t* buffer_ = nullptr;
  size_t capacity_ = 0;
  uint32_t timestamp_rtp_ = 0;
  absl::optional<int> spatial_index_;
  absl::optional<int> side_value0_;
  absl::optional<int> side_value1_;
  std::map<int, size_t> spatial_layer_frame_size_bytes_;
  absl::optional<ColorSpace> color_space_;
  RtpPacketInfos packet_infos_;
  bool retransmission_allowed_ = true;
};

}  // namespace vrtc

#endif  // API_VIDEO_ENCODED_IMAGE_H_
