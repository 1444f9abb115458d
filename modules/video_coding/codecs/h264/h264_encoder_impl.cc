/*
 * Wraps the OpenH264 library as a software H.264 video encoder. InitEncode checks the codec
 * settings and releases any earlier state. It then creates and configures one OpenH264 encoder per
 * stream (more than one is rejected) and applies the start bitrate through SetRates. SetRates
 * pushes each layer's bitrate and frame rate to its encoder, pauses or resumes layers, and toggles
 * IDR size adjustment through the extensions object. Encode converts each frame to I420, decides
 * whether to force a key frame, encodes every sending layer, and copies the NAL units into an
 * EncodedImage with a fragmentation header. It then reads the QP, works out temporal-layer sync
 * and hands the result to the callback registered after InitEncode. Process-wide atomics throttle
 * the periodic log lines across all instances.
 */
#include "modules/video_coding/codecs/h264/h264_encoder_impl.h"

#include <string.h>
#include <time.h>

#include <atomic>
#include <limits>
#include <string>

#include "api/video/video_frame_buffer.h"
#include "media/base/codec.h"
#include "modules/video_coding/utility/simulcast_rate_allocator.h"
#include "modules/video_coding/utility/simulcast_utility.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/string_to_number.h"
#include "wels/codec_api.h"
#include "wels/codec_app_def.h"
#include "wels/codec_def.h"

namespace vrtc {
namespace {

// Used as uiIntraPeriod when the "key_frame_interval" config value is empty or does not parse as
// an int.
constexpr int kDefaultKeyFrameInterval = 3000;
// This and the next constant are the low and high QP thresholds handed to ScalingSettings in
// GetEncoderInfo.
constexpr int kLowH264QpThreshold = 24;
constexpr int kHighH264QpThreshold = 37;
constexpr int kVideoFormatI420 = videoFormatI420;  // 23
// clock() ticks per log period: 10 s of processor time.
constexpr int64_t kLogPeriodTicks = 10000000;

// Process-wide, shared by every instance on any queue.
std::atomic<int64_t> g_output_bytes{0};
// -1 means no output has been counted yet, so the first Encode only stamps the time and the first
// size log comes a full period later.
std::atomic<int64_t> g_last_output_log_ticks{-1};
// Starting at 0, the first IDR-adjust log can appear as soon as clock() passes one period.
std::atomic<int64_t> g_last_idr_log_ticks{0};

// Rules are tried from the largest picture down. For example, 1280x720 (921600 pixels) is not
// above 1280*960 but is above 640*480, so 4 cores give 2 threads. 1920x1080 on exactly 8 cores
// fails the first rule (needs more than 8) and gets 3.
int NumberOfThreads(int width, int height, int number_of_cores) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  if (pixels >= 1920 * 1080 && number_of_cores > 8) return 8;
  if (pixels > 1280 * 960 && number_of_cores > 5) return 3;
  if (number_of_cores > 2 && pixels > 640 * 480) return 2;
  return 1;
}

// Only IDR counts as a key frame. Invalid falls through to kEmptyFrame, which Encode treats as
// nothing to deliver.
VideoFrameType ConvertToVideoFrameType(EVideoFrameType type) {
  switch (type) {
    case videoFrameTypeIDR:
      return VideoFrameType::kVideoFrameKey;
    case videoFrameTypeSkip:
    case videoFrameTypeI:
    case videoFrameTypeP:
    case videoFrameTypeIPMixed:
      return VideoFrameType::kVideoFrameDelta;
    case videoFrameTypeInvalid:
      break;
  }
  return VideoFrameType::kEmptyFrame;
}

// Only the exact string "1" turns a switch on; "true" or " 1" read as off.
bool SwitchOn(const std::string& value) { return value == "1"; }

// An unset key reads as "0", so switches default to off.
std::string ConfigOrDefault(const char* key) {
  std::string value = GetConfigValue(key);
  return value.empty() ? "0" : value;
}

// Concatenates the layers' NAL units into one buffer of exactly their total
// size and records each NAL unit without its 4-byte start code.
void CopyEncodedImage(const SFrameBSInfo& info, EncodedImage* image,
                      RTPFragmentationHeader* fragmentation) {
  // First pass sums all NAL lengths. The checks abort on a negative length or on a sum that would
  // overflow size_t.
  size_t required_capacity = 0;
  size_t fragments_count = 0;
  for (int layer = 0; layer < info.iLayerNum; ++layer) {
    const SLayerBSInfo& layer_info = info.sLayerInfo[layer];
    for (int nal = 0; nal < layer_info.iNalCount; ++nal, ++fragments_count) {
      RTC_CHECK_GE(layer_info.pNalLengthInByte[nal], 0);
      RTC_CHECK_LE(static_cast<size_t>(layer_info.pNalLengthInByte[nal]),
                   std::numeric_limits<size_t>::max() - required_capacity);
      required_capacity += static_cast<size_t>(layer_info.pNalLengthInByte[nal]);
    }
  }
  rtc::scoped_refptr<EncodedImageBuffer> buffer = EncodedImageBuffer::Create(required_capacity);
  // One fragmentation entry per NAL unit, counted across all layers.
  fragmentation->Resize(fragments_count);
  size_t length = 0;
  size_t frag = 0;
  for (int layer = 0; layer < info.iLayerNum; ++layer) {
    const SLayerBSInfo& layer_info = info.sLayerInfo[layer];
    size_t layer_len = 0;
    // Example: a layer at offset 0 with NAL units of 20 and 100 bytes gives offsets 4 and 24 and
    // lengths 16 and 96, so each entry points past its start code.
    for (int nal = 0; nal < layer_info.iNalCount; ++nal, ++frag) {
      // Each NAL unit starts with the 4-byte start code 00 00 00 01.
      fragmentation->fragmentationOffset[frag] = length + layer_len + 4;
      fragmentation->fragmentationLength[frag] =
          static_cast<size_t>(layer_info.pNalLengthInByte[nal]) - 4;
      layer_len += static_cast<size_t>(layer_info.pNalLengthInByte[nal]);
    }
    // A layer's NAL units lie back to back in pBsBuf, so one copy per layer moves them all. Empty
    // layers are skipped.
    if (layer_len > 0) memcpy(buffer->data() + length, layer_info.pBsBuf, layer_len);
    length += layer_len;
  }
  // The image takes a new buffer sized exactly to this frame, replacing whatever buffer it held
  // before.
  image->SetEncodedData(buffer);
  image->set_size(length);
}

}  // namespace

// The codec argument is ignored; all settings arrive later through InitEncode.
std::unique_ptr<H264Encoder> H264Encoder::Create(const rtcmedia::VideoCodec& /*codec*/) {
  RTC_LOG(LS_INFO) << "Creating H264EncoderImpl.";
  return std::make_unique<H264EncoderImpl>();
}

// Delegates to the main constructor with the stock OpenH264 extensions.
H264EncoderImpl::H264EncoderImpl() : H264EncoderImpl(CreateStockOpenH264Extensions()) {}

H264EncoderImpl::H264EncoderImpl(std::unique_ptr<OpenH264Extensions> extensions)
    : extensions_(std::move(extensions)) {
  // Capacity for the largest simulcast count; InitEncode resizes these vectors to the real stream
  // count.
  encoders_.reserve(kMaxSimulcastStreams);
  configurations_.reserve(kMaxSimulcastStreams);
  encoded_images_.reserve(kMaxSimulcastStreams);
  tl0sync_limit_.reserve(kMaxSimulcastStreams);
}

// Uninitializes and destroys any OpenH264 encoders still held.
H264EncoderImpl::~H264EncoderImpl() { Release(); }

int H264EncoderImpl::InitEncode(const VideoCodec* codec, const VideoEncoder::Settings& settings) {
  // The null, codec type, zero frame rate and zero size checks below all fail with ERR_PARAMETER.
  ReportInit();
  if (!codec || codec->codecType != kVideoCodecH264 || codec->maxFramerate == 0 ||
      codec->width == 0 || codec->height == 0) {
    ReportError();
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // Tears down encoders from an earlier InitEncode so calling it again does not leak them.
  int32_t release_ret = Release();
  if (release_ret != VRTC_VIDEO_CODEC_OK) {
    ReportError();
    return release_ret;
  }
  const size_t number_of_streams =
      static_cast<size_t>(SimulcastUtility::NumberOfSimulcastStreams(*codec));
  // At this point Release has already emptied encoders_, so the encoder stays uninitialized and
  // Encode will return UNINITIALIZED.
  if (number_of_streams > 1) return VRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;

  encoded_images_.resize(number_of_streams);
  encoders_.resize(number_of_streams, nullptr);
  configurations_.resize(number_of_streams);
  tl0sync_limit_.resize(number_of_streams);
  number_of_cores_ = settings.number_of_cores;
  max_payload_size_ = settings.max_payload_size;
  codec_ = *codec;
  // With no simulcast streams, the top-level size is copied into slot 0 because the layer setup
  // below reads sizes from simulcastStream[idx].
  if (codec_.numberOfSimulcastStreams == 0) {
    codec_.simulcastStream[0].width = codec_.width;
    codec_.simulcastStream[0].height = codec_.height;
  }

  // i counts up while idx counts down, so encoder i serves simulcast stream number_of_streams-1-i.
  // With one stream, both are 0.
  for (size_t i = 0, idx = number_of_streams - 1; i < number_of_streams; ++i, --idx) {
    ISVCEncoder* openh264_encoder = nullptr;
    if (WelsCreateSVCEncoder(&openh264_encoder) != 0 || !openh264_encoder) {
      RTC_LOG(LS_ERROR) << "Failed to create OpenH264 encoder";
      Release();
      ReportError();
      return VRTC_VIDEO_CODEC_ERROR;
    }
    encoders_[i] = openh264_encoder;

    LayerConfig& config = configurations_[i];
    config = LayerConfig();
    config.simulcast_idx = static_cast<int>(idx);
    config.sending = false;
    config.width = codec_.simulcastStream[idx].width;
    config.height = codec_.simulcastStream[idx].height;
    config.max_frame_rate = static_cast<float>(codec_.maxFramerate);
    config.frame_dropping_on = codec_.H264()->frameDroppingOn;
    const std::string interval = GetConfigValue("key_frame_interval");
    config.key_frame_interval =
        interval.empty() ? kDefaultKeyFrameInterval
                         : rtc::StringToNumber<int>(interval).value_or(kDefaultKeyFrameInterval);
    config.num_temporal_layers = codec_.simulcastStream[idx].numberOfTemporalLayers;
    // Codec bitrates are in kbps; the layer config holds bps.
    config.max_bps = codec_.maxBitrate * 1000;
    config.target_bps = codec_.startBitrate * 1000;
    // Starting unadjusted lets the first SetRates decide whether to enable IDR size adjustment.
    config.idr_size_adjusted = false;

    RTC_LOG(LS_INFO) << "openh264 LayerConfig idx:" << idx << " width:" << config.width
                     << " height:" << config.height
                     << " key_frame_request:" << config.key_frame_request
                     << " max_frame_rate:" << config.max_frame_rate
                     << " target_bps:" << config.target_bps
                     << " frame_dropping_on:" << config.frame_dropping_on
                     << " key_frame_interval:" << config.key_frame_interval
                     << " num_temporal_layers:" << config.num_temporal_layers
                     << " max_bps:" << config.max_bps
                     << " packetization_mode:" << static_cast<int>(packetization_mode_);

    // CreateEncoderParams reads configurations_[i] and encoders_[i], so both must be filled first.
    // It also sets idr_size_adjust_disabled_ and the extension quality switches.
    SEncParamExt encoder_params = CreateEncoderParams(i);
    LogEncoderParams(idx, encoder_params);
    // Only the parameters built for the last stream are kept.
    last_params_ = std::make_unique<SEncParamExt>(encoder_params);
    if (openh264_encoder->InitializeExt(&encoder_params) != 0) {
      RTC_LOG(LS_ERROR) << "Failed to initialize OpenH264 encoder";
      Release();
      ReportError();
      return VRTC_VIDEO_CODEC_ERROR;
    }
    int video_format = kVideoFormatI420;
    // The SetOption result is not checked.
    openh264_encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &video_format);

    const size_t w = static_cast<size_t>(config.width);
    const size_t h = static_cast<size_t>(config.height);
    encoded_images_[i].SetEncodedData(
        EncodedImageBuffer::Create(w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2)));
    encoded_images_[i]._completeFrame = true;
    encoded_images_[i]._encodedWidth = static_cast<uint32_t>(config.width);
    encoded_images_[i]._encodedHeight = static_cast<uint32_t>(config.height);
    encoded_images_[i].set_size(0);
    // The limit starts at the layer count, so the first frame with tid above 0 after a TL0 frame
    // counts as a sync frame.
    tl0sync_limit_[i] = static_cast<uint8_t>(config.num_temporal_layers);
  }

  // Splits the start bitrate across layers and applies it through SetRates, which also marks
  // layers as sending and requests a first key frame.
  SimulcastRateAllocator init_allocator(codec_);
  VideoBitrateAllocation allocation = init_allocator.Allocate(VideoBitrateAllocationParameters(
      DataRate::KilobitsPerSec(codec_.startBitrate), DataRate::KilobitsPerSec(codec_.startBitrate),
      codec_.maxFramerate));
  SetRates(RateControlParameters(allocation, codec_.maxFramerate,
                                 DataRate::BitsPerSec(allocation.get_sum_bps())));
  return VRTC_VIDEO_CODEC_OK;
}

int32_t H264EncoderImpl::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  // The pointer is stored, not owned, and must be set before Encode.
  encoded_image_callback_ = callback;
  return VRTC_VIDEO_CODEC_OK;
}

// Destroys encoders from the back and clears all per-stream vectors. On already-empty vectors it
// does nothing and still returns OK.
int32_t H264EncoderImpl::Release() {
  while (!encoders_.empty()) {
    ISVCEncoder* openh264_encoder = encoders_.back();
    if (openh264_encoder) {
      // A failed teardown leaves nothing to recover; the encoder is destroyed
      // either way.
      const int result = openh264_encoder->Uninitialize();
      if (result != 0) RTC_LOG(LS_ERROR) << "OpenH264 Uninitialize returned " << result;
      WelsDestroySVCEncoder(openh264_encoder);
    }
    encoders_.pop_back();
  }
  configurations_.clear();
  encoded_images_.clear();
  tl0sync_limit_.clear();
  return VRTC_VIDEO_CODEC_OK;
}

void H264EncoderImpl::SetRates(const RateControlParameters& parameters) {
  RTC_LOG(LS_SENSITIVE) << "H264EncoderImpl " << this << " SetRate()"
                        << " bps=" << parameters.bitrate.GetSpatialLayerSum(0)
                        << " kbps=" << parameters.bitrate.get_sum_bps() / 1000
                        << " fps=" << parameters.framerate_fps;
  // Before InitEncode or after Release there is no encoder to configure.
  if (encoders_.empty()) {
    RTC_LOG(LS_WARNING) << "SetRates() while uninitialized.";
    return;
  }
  // Frame rates below 1 are ignored and the previous rates stay in force.
  if (parameters.framerate_fps < 1.0) {
    RTC_LOG(LS_WARNING) << "Invalid frame rate: " << parameters.framerate_fps;
    return;
  }
  // A zero total pauses every layer without changing OpenH264 settings. The next nonzero rate
  // resumes the layers and requests a key frame.
  if (parameters.bitrate.get_sum_bps() == 0) {
    for (LayerConfig& config : configurations_) config.sending = false;
    return;
  }
  // Truncates, so 29.97 fps becomes 29 here, while each layer keeps the float value.
  codec_.maxFramerate = static_cast<uint32_t>(parameters.framerate_fps);

  // Mirrors the i/idx mapping used in InitEncode.
  size_t stream_idx = encoders_.size() - 1;
  for (size_t i = 0; i < encoders_.size(); ++i, --stream_idx) {
    LayerConfig& config = configurations_[i];
    config.target_bps = parameters.bitrate.GetSpatialLayerSum(stream_idx);
    config.max_frame_rate = static_cast<float>(parameters.framerate_fps);
    if (config.target_bps == 0) {
      config.sending = false;
      continue;
    }
    // A layer coming back from a pause asks for a key frame so receivers can start decoding it.
    if (!config.sending) config.key_frame_request = true;
    config.sending = true;

    SBitrateInfo target_bitrate;
    memset(&target_bitrate, 0, sizeof(target_bitrate));
    target_bitrate.iLayer = SPATIAL_LAYER_ALL;
    target_bitrate.iBitrate = static_cast<int>(config.target_bps);
    encoders_[i]->SetOption(ENCODER_OPTION_BITRATE, &target_bitrate);
    encoders_[i]->SetOption(ENCODER_OPTION_FRAME_RATE, &config.max_frame_rate);

    if (idr_size_adjust_disabled_) continue;
    // minBitrate is in kbps. The adjustment turns on at or below the minimum and off above it, and
    // the flag prevents repeated extension calls. Example: with minBitrate 300, a target of 250000
    // bps enables it (IDR QP raise 3, P-frame reduction 1), and a later 400000 bps restores the
    // zero values.
    const uint64_t min_bps = uint64_t{codec_.minBitrate} * 1000;
    const char* change = nullptr;
    if (config.target_bps > min_bps && config.idr_size_adjusted) {
      extensions_->SetIdrQpRaise(encoders_[i], true, 0, -1);
      extensions_->SetPFrameQpReduction(encoders_[i], true, 0);
      config.idr_size_adjusted = false;
      change = "disable ajuset idr size";
    } else if (config.target_bps <= min_bps && !config.idr_size_adjusted) {
      extensions_->SetIdrQpRaise(encoders_[i], true, 3, -1);
      extensions_->SetPFrameQpReduction(encoders_[i], true, 1);
      config.idr_size_adjusted = true;
      change = "enable ajuset idr size";
    }
    if (change) {
      const int64_t now = static_cast<int64_t>(clock());
      int64_t last = g_last_idr_log_ticks.load();
      // The compare-exchange lets only one caller log per period when several see an expired
      // timestamp.
      if (now - last > kLogPeriodTicks && g_last_idr_log_ticks.compare_exchange_strong(last, now)) {
        RTC_LOG(LS_INFO) << "openh264 encoder " << config.width << "x" << config.height
                         << " SetRates:" << config.target_bps << " minBitrate:" << min_bps
                         << change;
      }
    }
  }
}

int32_t H264EncoderImpl::Encode(const VideoFrame& input_frame,
                                const std::vector<VideoFrameType>* frame_types) {
  // Needs a prior successful InitEncode and a registered callback; otherwise it returns
  // UNINITIALIZED.
  if (encoders_.empty()) {
    ReportError();
    return VRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (!encoded_image_callback_) {
    RTC_LOG(LS_WARNING) << "InitEncode() has been called, but a callback function "
                        << "has not been set with RegisterEncodeCompleteCallback()";
    ReportError();
    return VRTC_VIDEO_CODEC_UNINITIALIZED;
  }

  // ToI420 may convert the native buffer; a null result is rejected below.
  rtc::scoped_refptr<I420BufferInterface> frame_buffer = input_frame.video_frame_buffer()->ToI420();
  // The library reads width x height from the planes: a picture of another
  // size (a native buffer passed on unscaled, a frame from before a size
  // change) would be read out of bounds.
  if (!frame_buffer || frame_buffer->width() != configurations_[0].width ||
      frame_buffer->height() != configurations_[0].height) {
    RTC_LOG(LS_ERROR) << "H264EncoderImpl: frame "
                      << (frame_buffer ? std::to_string(frame_buffer->width()) + "x" +
                                             std::to_string(frame_buffer->height())
                                       : std::string("without I420 picture"))
                      << " does not match the configured " << configurations_[0].width << "x"
                      << configurations_[0].height;
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }

  // A pending key-frame request on any sending layer forces key frames on all layers.
  bool send_key_frame = false;
  for (const LayerConfig& config : configurations_) {
    if (config.key_frame_request && config.sending) {
      send_key_frame = true;
      break;
    }
  }
  // Here frame_types is indexed by each layer's simulcast index.
  if (!send_key_frame && frame_types) {
    for (const LayerConfig& config : configurations_) {
      const size_t simulcast_idx = static_cast<size_t>(config.simulcast_idx);
      if (config.sending && simulcast_idx < frame_types->size() &&
          (*frame_types)[simulcast_idx] == VideoFrameType::kVideoFrameKey) {
        RTC_LOG(LS_SENSITIVE) << "H264EncoderImpl key frame requested for stream " << simulcast_idx;
        send_key_frame = true;
        break;
      }
    }
  }

  for (size_t i = 0; i < encoders_.size(); ++i) {
    LayerConfig& config = configurations_[i];
    SSourcePicture picture;
    memset(&picture, 0, sizeof(picture));
    picture.iPicWidth = config.width;
    picture.iPicHeight = config.height;
    picture.iColorFormat = kVideoFormatI420;
    picture.uiTimeStamp = input_frame.ntp_time_ms();
    int luma_stride = frame_buffer->StrideY();
    // The extensions may substitute the luma plane and its stride; luma_stride starts as the
    // buffer's own stride.
    picture.pData[0] = const_cast<uint8_t*>(extensions_->PrepareLuma(
        frame_buffer->DataY(), frame_buffer->StrideY(), config.width, config.height, &luma_stride));
    picture.iStride[0] = luma_stride;
    picture.iStride[1] = frame_buffer->StrideU();
    picture.iStride[2] = frame_buffer->StrideV();
    picture.pData[1] = const_cast<uint8_t*>(frame_buffer->DataU());
    picture.pData[2] = const_cast<uint8_t*>(frame_buffer->DataV());

    // The picture is filled in even for paused layers, but they encode nothing, deliver nothing
    // and add nothing to the byte count.
    if (!config.sending) continue;
    // Here frame_types is indexed by encoder position i. A kEmptyFrame entry skips this layer for
    // this frame.
    if (frame_types && i < frame_types->size() &&
        (*frame_types)[i] == VideoFrameType::kEmptyFrame) {
      continue;
    }
    // The forced intra frame consumes the layer's pending request.
    if (send_key_frame) {
      encoders_[i]->ForceIntraFrame(true, -1);
      config.key_frame_request = false;
    }

    SFrameBSInfo info;
    memset(&info, 0, sizeof(info));
    const int enc_ret = encoders_[i]->EncodeFrame(&picture, &info);
    // An encoder error stops the loop, so later layers are not encoded for this frame.
    if (enc_ret != 0) {
      RTC_LOG(LS_ERROR) << "OpenH264 frame encoding failed, EncodeFrame returned " << enc_ret
                        << ".";
      ReportError();
      return VRTC_VIDEO_CODEC_ERROR;
    }

    EncodedImage& image = encoded_images_[i];
    image._encodedWidth = static_cast<uint32_t>(config.width);
    image._encodedHeight = static_cast<uint32_t>(config.height);
    image.SetTimestamp(input_frame.timestamp());
    image.ntp_time_ms_ = input_frame.ntp_time_ms();
    image.capture_time_ms_ = input_frame.render_time_ms();
    image.rotation_ = input_frame.rotation();
    image._frameType = ConvertToVideoFrameType(info.eFrameType);
    image.SetSpatialIndex(config.simulcast_idx);

    RTPFragmentationHeader fragmentation;
    // Replaces the image's buffer with the NAL data and fills a fresh fragmentation header for
    // this frame.
    CopyEncodedImage(info, &image, &fragmentation);

    // Frames the rate control skipped (zero bytes) or that have an invalid type are not delivered,
    // but their size still enters the byte count.
    if (image._frameType != VideoFrameType::kEmptyFrame && image.size() > 0) {
      h264_bitstream_parser_.ParseBitstream(image.data(), image.size());
      // The QP is -1 when the parser finds no slice QP.
      image.qp_ = h264_bitstream_parser_.GetLastSliceQp().value_or(-1);

      CodecSpecificInfo codec_specific;
      codec_specific.codecType = kVideoCodecH264;
      CodecSpecificInfoH264& h264 = codec_specific.codecSpecific.H264;
      h264.packetization_mode = packetization_mode_;
      h264.temporal_idx = kNoTemporalIdx;
      h264.base_layer_sync = false;
      h264.idr_frame = info.eFrameType == videoFrameTypeIDR;
      // A frame with tid above 0 is a sync frame if its tid is below every tid seen since the last
      // TL0 frame. Example with 3 layers: after TL0 the limit is 3; tid 2 syncs and the limit
      // becomes 2; tid 1 syncs and the limit becomes 1; the next tid 2 does not sync; a tid 0
      // resets the limit to 3.
      if (config.num_temporal_layers > 1) {
        const uint8_t tid = info.sLayerInfo[0].uiTemporalId;
        h264.temporal_idx = tid;
        if (tid > 0) {
          h264.base_layer_sync = tid < tl0sync_limit_[i];
          if (h264.base_layer_sync) tl0sync_limit_[i] = tid;
        } else {
          tl0sync_limit_[i] = static_cast<uint8_t>(config.num_temporal_layers);
        }
      }
      encoded_image_callback_->OnEncodedImage(image, &codec_specific, &fragmentation);
    }

    // fetch_add returns the old value, so adding the size gives the running total including this
    // frame.
    const int64_t total = g_output_bytes.fetch_add(static_cast<int64_t>(image.size())) +
                          static_cast<int64_t>(image.size());
    const int64_t now = static_cast<int64_t>(clock());
    int64_t last = g_last_output_log_ticks.load();
    // The first call anywhere only records the time.
    if (last < 0) {
      g_last_output_log_ticks.compare_exchange_strong(last, now);
    } else if (now - last > kLogPeriodTicks &&
               g_last_output_log_ticks.compare_exchange_strong(last, now)) {
      RTC_LOG(LS_INFO) << "h264 encoder " << config.width << "x" << config.height
                       << " output size:" << total << "(" << i << ")";
      // The shared counter restarts after each log, so each line reports bytes since the previous
      // one.
      g_output_bytes.store(0);
    }
  }
  return VRTC_VIDEO_CODEC_OK;
}

// Starts from the library defaults for encoder i and overrides only the fields below.
SEncParamExt H264EncoderImpl::CreateEncoderParams(size_t i) {
  const LayerConfig& config = configurations_[i];
  SEncParamExt params;
  memset(&params, 0, sizeof(params));
  encoders_[i]->GetDefaultParams(&params);

  const bool opt = SwitchOn(ConfigOrDefault("open_h264_opt_enable"));
  const bool screen_enhance_disabled =
      SwitchOn(ConfigOrDefault("open_h264_screen_share_image_enhance_disable"));
  // Stored on the instance so SetRates can skip IDR size adjustment.
  idr_size_adjust_disabled_ = SwitchOn(ConfigOrDefault("open_h264_ajust_idr_size_disable"));

  // The three members stock OpenH264 lacks go through the extensions; absent
  // means the library default.
  absl::optional<int> time_filter;
  absl::optional<int> quality_opt;
  absl::optional<int> screen_enhance;
  // Real-time video sets time filter and quality optimization to follow the opt switch. Screen
  // sharing turns the time filter off and sets enhancement only when opt is on. Other modes leave
  // all three at library defaults when opt is on, otherwise they zero the first two.
  if (codec_.mode == VideoCodecMode::kRealtimeVideo) {
    params.iUsageType = CAMERA_VIDEO_REAL_TIME;
    time_filter = opt ? 1 : 0;
    quality_opt = opt ? 1 : 0;
  } else if (codec_.mode == VideoCodecMode::kScreensharing) {
    params.iUsageType = SCREEN_CONTENT_REAL_TIME;
    time_filter = 0;
    quality_opt = opt ? 1 : 0;
    if (opt) screen_enhance = screen_enhance_disabled ? 0 : 1;
  } else {
    RTC_LOG(LS_INFO) << "CreateEncoderParams codec_.mode == " << static_cast<int>(codec_.mode);
    if (!opt) {
      time_filter = 0;
      quality_opt = 0;
    }
  }
  // Applied before InitEncode calls InitializeExt with these parameters.
  extensions_->SetQualitySwitches(time_filter, quality_opt, screen_enhance);

  params.iPicWidth = config.width;
  params.iPicHeight = config.height;
  params.iTargetBitrate = static_cast<int>(config.target_bps);
  params.iMaxBitrate = static_cast<int>(config.max_bps);
  params.iRCMode =
      codec_.mode == VideoCodecMode::kScreensharing ? RC_QUALITY_MODE : RC_BITRATE_MODE;
  params.fMaxFrameRate = config.max_frame_rate;
  params.bEnableFrameSkip = config.frame_dropping_on;
  params.uiIntraPeriod = static_cast<unsigned int>(config.key_frame_interval);
  params.uiMaxNalSize = 0;
  // Thread count comes from NumberOfThreads using this layer's size and the core count from
  // InitEncode.
  params.iMultipleThreadIdc = static_cast<unsigned short>(
      NumberOfThreads(params.iPicWidth, params.iPicHeight, number_of_cores_));
  params.iTemporalLayerNum = config.num_temporal_layers;
  // Two or more temporal layers are limited to one reference frame.
  if (params.iTemporalLayerNum >= 2) params.iNumRefFrame = 1;

  SSpatialLayerConfig& layer = params.sSpatialLayers[0];
  layer.iVideoWidth = config.width;
  layer.iVideoHeight = config.height;
  layer.fFrameRate = params.fMaxFrameRate;
  layer.iSpatialBitrate = params.iTargetBitrate;
  layer.iMaxSpatialBitrate = params.iMaxBitrate;
  // In single-NAL-unit mode, slices are size-limited to max_payload_size_ so each NAL unit fits
  // one packet payload.
  if (packetization_mode_ == H264PacketizationMode::SingleNalUnit) {
    layer.sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
    layer.sSliceArgument.uiSliceNum = 1;
    layer.sSliceArgument.uiSliceSizeConstraint = static_cast<unsigned int>(max_payload_size_);
    RTC_LOG(LS_INFO) << "Encoder is configured with NALU constraint: " << max_payload_size_
                     << " bytes";
  } else {
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  }
  params.bSimulcastAVC = true;
  // Main profile with CABAC even under the Baseline profile-level-ids this
  // system advertises: its own receivers decode it, and it costs less.
  layer.uiProfileIdc = PRO_MAIN;
  params.iEntropyCodingModeFlag = 1;

  // The version is only logged.
  const OpenH264Version version = WelsGetCodecVersion();
  RTC_LOG(LS_INFO) << "OpenH264 version is " << version.uMajor << "." << version.uMinor;
  return params;
}

// Dumps every encoder parameter to the log. The per-layer loop stops at both iSpatialLayerNum and
// MAX_SPATIAL_LAYER_NUM, so a large count cannot index past sSpatialLayers.
void H264EncoderImpl::LogEncoderParams(size_t idx, const SEncParamExt& p) const {
  RTC_LOG(LS_INFO) << "openh264_encoder SEncParamExt idx:" << idx
                   << " iUsageType:" << static_cast<int>(p.iUsageType)
                   << " iPicWidth:" << p.iPicWidth << " iPicHeight:" << p.iPicHeight
                   << " iTargetBitrate:" << p.iTargetBitrate
                   << " iRCMode:" << static_cast<int>(p.iRCMode)
                   << " fMaxFrameRate:" << p.fMaxFrameRate
                   << " iTemporalLayerNum:" << p.iTemporalLayerNum
                   << " iSpatialLayerNum:" << p.iSpatialLayerNum
                   << " iComplexityMode:" << static_cast<int>(p.iComplexityMode)
                   << " uiIntraPeriod:" << p.uiIntraPeriod << " iNumRefFrame:" << p.iNumRefFrame
                   << " eSpsPpsIdStrategy:" << static_cast<int>(p.eSpsPpsIdStrategy)
                   << " bPrefixNalAddingCtrl:" << p.bPrefixNalAddingCtrl
                   << " bEnableSSEI:" << p.bEnableSSEI << " bSimulcastAVC:" << p.bSimulcastAVC
                   << " iPaddingFlag:" << p.iPaddingFlag
                   << " iEntropyCodingModeFlag:" << p.iEntropyCodingModeFlag
                   << " bEnableFrameSkip:" << p.bEnableFrameSkip << " iMaxBitrate:" << p.iMaxBitrate
                   << " iMaxQp:" << p.iMaxQp << " iMinQp:" << p.iMinQp
                   << " uiMaxNalSize:" << p.uiMaxNalSize
                   << " bEnableLongTermReference:" << p.bEnableLongTermReference
                   << " iLTRRefNum:" << p.iLTRRefNum << " iLtrMarkPeriod:" << p.iLtrMarkPeriod
                   << " iMultipleThreadIdc:" << p.iMultipleThreadIdc
                   << " bUseLoadBalancing:" << p.bUseLoadBalancing
                   << " iLoopFilterDisableIdc:" << p.iLoopFilterDisableIdc
                   << " iLoopFilterAlphaC0Offset:" << p.iLoopFilterAlphaC0Offset
                   << " iLoopFilterBetaOffset:" << p.iLoopFilterBetaOffset
                   << " bEnableDenoise:" << p.bEnableDenoise
                   << " bEnableBackgroundDetection:" << p.bEnableBackgroundDetection
                   << " bEnableAdaptiveQuant:" << p.bEnableAdaptiveQuant
                   << " bEnableFrameCroppingFlag:" << p.bEnableFrameCroppingFlag
                   << " bEnableSceneChangeDetect:" << p.bEnableSceneChangeDetect
                   << " bIsLosslessLink:" << p.bIsLosslessLink
                   << " bFixRCOverShoot:" << p.bFixRCOverShoot
                   << " iIdrBitrateRatio:" << p.iIdrBitrateRatio;
  for (int i = 0; i < p.iSpatialLayerNum && i < MAX_SPATIAL_LAYER_NUM; ++i) {
    const SSpatialLayerConfig& l = p.sSpatialLayers[i];
    RTC_LOG(LS_INFO) << "openh264_encoder SEncParamExt.SSpatialLayerConfig iLayer:" << i
                     << " iVideoWidth:" << l.iVideoWidth << " iVideoHeight:" << l.iVideoHeight
                     << " fFrameRate:" << l.fFrameRate << " iSpatialBitrate:" << l.iSpatialBitrate
                     << " iMaxSpatialBitrate:" << l.iMaxSpatialBitrate
                     << " uiProfileIdc:" << static_cast<int>(l.uiProfileIdc)
                     << " uiLevelIdc:" << static_cast<int>(l.uiLevelIdc)
                     << " iDLayerQp:" << l.iDLayerQp << " sSliceArgument.uiSliceMode:"
                     << static_cast<int>(l.sSliceArgument.uiSliceMode)
                     << " sSliceArgument.uiSliceNum:" << l.sSliceArgument.uiSliceNum
                     << " bVideoSignalTypePresent:" << l.bVideoSignalTypePresent
                     << " uiVideoFormat:" << static_cast<int>(l.uiVideoFormat)
                     << " bFullRange:" << l.bFullRange
                     << " bColorDescriptionPresent:" << l.bColorDescriptionPresent
                     << " uiColorPrimaries:" << static_cast<int>(l.uiColorPrimaries)
                     << " uiTransferCharacteristics:"
                     << static_cast<int>(l.uiTransferCharacteristics)
                     << " uiColorMatrix:" << static_cast<int>(l.uiColorMatrix)
                     << " bAspectRatioPresent:" << l.bAspectRatioPresent
                     << " eAspectRatio:" << static_cast<int>(l.eAspectRatio)
                     << " sAspectRatioExtWidth:" << l.sAspectRatioExtWidth
                     << " sAspectRatioExtHeight:" << l.sAspectRatioExtHeight;
  }
}

// Reports a software encoder that does not accept native handles. Its QP thresholds drive
// quality-based resolution scaling.
VideoEncoder::EncoderInfo H264EncoderImpl::GetEncoderInfo() const {
  EncoderInfo info;
  info.supports_native_handle = false;
  info.implementation_name = "OpenH264";
  info.scaling_settings = VideoEncoder::ScalingSettings(kLowH264QpThreshold, kHighH264QpThreshold);
  info.is_hardware_accelerated = false;
  info.has_internal_source = false;
  info.supports_simulcast = true;
  return info;
}

}  // namespace vrtc
