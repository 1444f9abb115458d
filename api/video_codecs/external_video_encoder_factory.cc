/*
 * Wraps frames whose native buffers already carry an H.264 or H.265 bitstream as encoded images.
 * Encode reads the bitstream from the buffer's Y plane, using the Y stride as its byte length. It
 * marks the frame key when any NAL unit is an IDR (H.264) or IRAP (H.265) picture, builds a
 * fragmentation header from the NAL units and hands all three to the callback registered
 * beforehand. The codec type comes from the settings given to InitEncode, which must run first;
 * the factory advertises H.264 and H.265 formats and makes this encoder for any format.
 */
#include "api/video_codecs/external_video_encoder_factory.h"

#include <cmath>
#include <limits>

#include "api/video/encoded_image.h"
#include "api/video/rtp_fragmentation_header.h"
#include "common_video/h264/h264_common.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// The low five bits of an H.264 NAL header byte give its type, e.g. 0x65 & 0x1F = 5, an IDR.
constexpr uint8_t kH264NaluTypeMask = 0x1F;
constexpr uint8_t kH264IdrType = 5;
// H.265 IRAP pictures (BLA, IDR, CRA and the reserved IRAP types) start a
// decodable sequence, as an H.264 IDR does.
constexpr uint8_t kH265FirstIrapType = 16;
constexpr uint8_t kH265LastIrapType = 23;

// The H.265 type sits in bits 1 to 6 of the first header byte, e.g. 0x26 gives 19, inside 16..23,
// so a key frame.
uint8_t H265NaluType(uint8_t header_byte) { return (header_byte >> 1) & 0x3F; }

SdpVideoFormat H264Format(const char* profile_level_id, const char* packetization_mode) {
  return SdpVideoFormat("H264", {{"profile-level-id", profile_level_id},
                                 {"level-asymmetry-allowed", "1"},
                                 {"packetization-mode", packetization_mode}});
}

// Both GetSupportedFormats and GetImplementations return this list, in this order.
std::vector<SdpVideoFormat> ExternalFormats() {
  return {H264Format("42001f", "1"), H264Format("42001f", "0"), H264Format("42e01f", "1"),
          H264Format("42e01f", "0"), SdpVideoFormat("H265")};
}

}  // namespace

ExternalEncoder::ExternalEncoder() = default;
ExternalEncoder::~ExternalEncoder() = default;

void ExternalEncoder::SetFecControllerOverride(FecControllerOverride*) {}

int ExternalEncoder::InitEncode(const VideoCodec* codec_settings, const Settings& /*settings*/) {
  // Of the copied settings, only the codec type is read later, by Encode.
  codec_settings_ = *codec_settings;
  RTC_LOG(LS_WARNING) << "InitEncode";
  return VRTC_VIDEO_CODEC_OK;
}

int32_t ExternalEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  callback_ = callback;
  return VRTC_VIDEO_CODEC_OK;
}

int32_t ExternalEncoder::Release() { return VRTC_VIDEO_CODEC_OK; }

int32_t ExternalEncoder::Encode(const VideoFrame& frame,
                                const std::vector<VideoFrameType>* /*frame_types*/) {
  // Without a callback there is nowhere to deliver, so the frame is refused before its buffer is
  // touched.
  if (callback_ == nullptr) {
    RTC_LOG(LS_WARNING) << "RegisterEncodeCompleteCallback() not called";
    return VRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
  if (buffer == nullptr || buffer->type() != VideoFrameBuffer::Type::kNative) {
    RTC_LOG(LS_WARNING) << "buffer type must be kNative";
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // The I420 view only carries the data: its Y pointer and stride serve as bitstream and length.
  const I420BufferInterface* view = buffer->GetI420();
  if (view == nullptr) {
    RTC_LOG(LS_WARNING) << "GetI420() returned null";
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  const uint8_t* bitstream = view->DataY();
  // A negative stride is no length: treat it as an empty bitstream.
  const size_t length = view->StrideY() > 0 && bitstream != nullptr
                            ? static_cast<size_t>(view->StrideY())
                            : 0;

  const VideoCodecType codec_type = codec_settings_.codecType;
  // Delta unless a NAL unit proves otherwise; one IDR among several NAL units is enough.
  VideoFrameType frame_type = VideoFrameType::kVideoFrameDelta;
  if (codec_type == kVideoCodecH264) {
    for (const H264::NaluIndex& nalu : H264::FindNaluIndices(bitstream, length)) {
      // An empty payload has no header byte to read.
      if (nalu.payload_size == 0) continue;
      const uint8_t type = bitstream[nalu.payload_start_offset] & kH264NaluTypeMask;
      RTC_LOG(LS_SENSITIVE) << "Encode" << " nalu:" << static_cast<int>(type)
                            << " payload_start_offset:" << nalu.payload_start_offset
                            << " start_offset:" << nalu.start_offset
                            << " size:" << nalu.payload_size;
      if (type == kH264IdrType) frame_type = VideoFrameType::kVideoFrameKey;
    }
  } else if (codec_type == kVideoCodecH265) {
    for (const H264::NaluIndex& nalu : H264::FindNaluIndices(bitstream, length)) {
      if (nalu.payload_size == 0) continue;
      const uint8_t type = H265NaluType(bitstream[nalu.payload_start_offset]);
      if (type >= kH265FirstIrapType && type <= kH265LastIrapType) {
        frame_type = VideoFrameType::kVideoFrameKey;
      }
    }
  } else {
    // Any other codec type reports success without delivering anything.
    return VRTC_VIDEO_CODEC_OK;
  }

  EncodedImage image;
  // Copies the bitstream; the NAL scan below indexes this copy rather than the frame's buffer.
  image.SetEncodedData(EncodedImageBuffer::Create(bitstream, length));
  image.ntp_time_ms_ = frame.ntp_time_ms();
  image.SetTimestamp(frame.timestamp());
  image._frameType = frame_type;
  image._encodedWidth = buffer->width();
  image._encodedHeight = buffer->height();
  if (codec_type == kVideoCodecH265) {
    RTC_LOG(LS_SENSITIVE) << "EncodedImage " << static_cast<int>(frame_type) << " "
                          << buffer->width() << "x" << buffer->height() << " " << length;
  }

  CodecSpecificInfo info;
  info.codecType = codec_type;
  const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(image.data(), image.size());
  // With no start code found there is nothing to fragment, and the callback is not called.
  if (nalus.empty()) return VRTC_VIDEO_CODEC_ERROR;
  // The fragmentation header counts its entries in 16 bits.
  if (nalus.size() > std::numeric_limits<uint16_t>::max()) {
    RTC_LOG(LS_WARNING) << "Too many NAL units in one frame: " << nalus.size();
    return VRTC_VIDEO_CODEC_ERROR;
  }
  RTPFragmentationHeader fragmentation;
  fragmentation.Resize(nalus.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    // Offsets and lengths cover only the NAL payload after its start code, e.g. a four-byte start
    // code at 0 puts the first payload at offset 4.
    fragmentation.fragmentationOffset[i] = nalus[i].payload_start_offset;
    fragmentation.fragmentationLength[i] = nalus[i].payload_size;
  }

  EncodedImageCallback::Result result = callback_->OnEncodedImage(image, &info, &fragmentation);
  if (result.error == EncodedImageCallback::Result::ERROR_SEND_FAILED) {
    RTC_LOG(LS_ERROR) << "Error in parsing EncodedImage" << static_cast<int>(frame_type);
  }
  // Returns success whatever the callback answered.
  return VRTC_VIDEO_CODEC_OK;
}

void ExternalEncoder::SetRates(const RateControlParameters& parameters) {
  RTC_LOG(LS_SENSITIVE) << "SetRates() " << parameters.bitrate.ToString() << " "
                        << parameters.bitrate.ToString() << " "
                        << std::llround(static_cast<double>(parameters.bandwidth_allocation.bps()) /
                                        1000.0)
                        << " " << parameters.framerate_fps;
}

void ExternalEncoder::OnPacketLossRateUpdate(float) {}
void ExternalEncoder::OnRttUpdate(int64_t) {}
void ExternalEncoder::OnLossNotification(const LossNotification&) {}
void ExternalEncoder::OnActiveSimulcastUpdate(const std::vector<bool>&) {}
void ExternalEncoder::SetSimulcastFrameRate(int, int) {}
bool ExternalEncoder::isSupportVQC() { return true; }

// Accepts native handles, matching Encode's demand for kNative buffers.
VideoEncoder::EncoderInfo ExternalEncoder::GetEncoderInfo() const {
  EncoderInfo info;
  info.supports_native_handle = true;
  info.has_trusted_rate_controller = true;
  info.implementation_name = "ExternalEncoder";
  return info;
}

ExternalVideoEncoderFactory::ExternalVideoEncoderFactory() : supported_formats_(ExternalFormats()) {}
ExternalVideoEncoderFactory::~ExternalVideoEncoderFactory() = default;

std::vector<SdpVideoFormat> ExternalVideoEncoderFactory::GetSupportedFormats() const {
  return supported_formats_;
}

std::vector<SdpVideoFormat> ExternalVideoEncoderFactory::GetImplementations() const {
  return supported_formats_;
}

VideoEncoderFactory::CodecInfo ExternalVideoEncoderFactory::QueryVideoEncoder(
    const SdpVideoFormat& /*format*/) const {
  CodecInfo info;
  // Reported as hardware accelerated for every format, unlike the built-in factory.
  info.is_hardware_accelerated = true;
  info.has_internal_source = false;
  return info;
}

std::unique_ptr<VideoEncoder> ExternalVideoEncoderFactory::CreateVideoEncoder(
    const SdpVideoFormat& format) {
  RTC_LOG(LS_INFO) << "Create external Encoder format:" << format.name;
  // The format is only logged; the codec type is decided later by InitEncode.
  return std::make_unique<ExternalEncoder>();
}

std::unique_ptr<VideoEncoderFactory> CreateExternalVideoEncoderFactory() {
  return std::make_unique<ExternalVideoEncoderFactory>();
}

}  // namespace vrtc
