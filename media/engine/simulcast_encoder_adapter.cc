/*
 * Runs one inner encoder per simulcast stream behind a single VideoEncoder interface, unless the
 * first encoder accepts the whole simulcast setting itself. InitEncode checks the codec, moves
 * earlier encoders onto a stack for reuse, and builds a per-stream VideoCodec plus a StreamInfo
 * holding encoder, callback and frame-rate limiter, merging the encoders' info as it goes. Encode
 * converts the input to I420 at most once and gives each sending stream its own resized frame.
 * SetRates splits the allocation by spatial layer. Per-stream callbacks tag each output with its
 * stream index before it reaches the registered callback, which must be set before Encode.
 */
#include "media/engine/simulcast_encoder_adapter.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <utility>

#include "api/video/i420_buffer.h"
#include "libyuv/scale.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "modules/video_coding/utility/simulcast_rate_allocator.h"
#include "modules/video_coding/utility/simulcast_utility.h"
#include "rtc_base/experiments/rate_control_settings.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// QP ceiling for any stream whose qpMax is below 2.
constexpr unsigned int kDefaultMaxQp = 56;
// Cap for the lowest of several streams when base-layer boosting is on, outside screen sharing.
constexpr unsigned int kLowestStreamMaxQp = 45;
// Minimum gap between the per-layer rate logs in SetRates.
constexpr int64_t kRateLogIntervalMs = 5000;
// Limiter mode numbers; the due-time mode is used only when the advanced frame-control option is
// set.
constexpr int kFrameRateModeFixed = 0;
constexpr int kFrameRateModeDueTime = 2;

// No trial value, or one that does not start with an unsigned number, gives no boost. Any number
// is clamped into 1..63, so 0 becomes 1 and 80 becomes 63.
absl::optional<unsigned int> BoostedScreenshareQp() {
  const std::string value = FindFieldTrial("VRTC-BoostedScreenshareQp");
  unsigned int qp = 0;
  if (sscanf(value.c_str(), "%u", &qp) != 1) return absl::nullopt;
  return std::max(1u, std::min(qp, 63u));
}

// A stream is "lower" when it is smaller, then has a lower maximum bitrate,
// then a lower frame rate.
bool StreamLess(const SimulcastStream& a, const SimulcastStream& b) {
  // Compares height before width, then maximum bitrate, then frame rate. Equal streams compare
  // false both ways, so in InitEncode's search the earlier of two equal streams stays lowest or
  // highest.
  if (a.height != b.height) return a.height < b.height;
  if (a.width != b.width) return a.width < b.width;
  if (a.maxBitrate != b.maxBitrate) return a.maxBitrate < b.maxBitrate;
  return a.maxFramerate < b.maxFramerate;
}

const char* kScaleLogTag = "[VideoEncoder]";

}  // namespace

// Bound to one stream index; forwards each encoded image to the adapter, which tags it with that
// index. Held by the stream's StreamInfo and points back at the adapter.
class SimulcastEncoderAdapter::AdapterEncodedImageCallback : public EncodedImageCallback {
 public:
  AdapterEncodedImageCallback(SimulcastEncoderAdapter* adapter, size_t stream_idx)
      : adapter_(adapter), stream_idx_(stream_idx) {}

  Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info,
                        const RTPFragmentationHeader* fragmentation) override {
    return adapter_->OnEncodedImage(stream_idx_, image, info, fragmentation);
  }

 private:
  SimulcastEncoderAdapter* const adapter_;
  const size_t stream_idx_;
};

SimulcastEncoderAdapter::StreamInfo::StreamInfo(
    std::unique_ptr<VideoEncoder> encoder, std::unique_ptr<EncodedImageCallback> callback,
    std::unique_ptr<FrameRateLimiter> framerate_controller, uint16_t width,
    uint16_t height, bool send_stream, const VideoCodec& codec)
    : encoder(std::move(encoder)),
      callback(std::move(callback)),
      framerate_controller(std::move(framerate_controller)),
      width(width),
      height(height),
      send_stream(send_stream),
      codec(codec) {}
SimulcastEncoderAdapter::StreamInfo::StreamInfo(StreamInfo&&) = default;
SimulcastEncoderAdapter::StreamInfo& SimulcastEncoderAdapter::StreamInfo::operator=(StreamInfo&&) =
    default;
SimulcastEncoderAdapter::StreamInfo::~StreamInfo() = default;

// Reads the process-wide configuration singleton. The two-argument constructor calls this, so the
// values are fixed at construction.
SimulcastEncoderAdapter::Options SimulcastEncoderAdapter::OptionsFromGlobalConfig() {
  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  Options options;
  options.use_box_filter = config->YuvFilterBoxEnable;
  options.advanced_frame_control = config->SupportAdvanceFrameControl;
  return options;
}

SimulcastEncoderAdapter::SimulcastEncoderAdapter(VideoEncoderFactory* factory,
                                                 const SdpVideoFormat& format)
    : SimulcastEncoderAdapter(factory, format, OptionsFromGlobalConfig()) {}

SimulcastEncoderAdapter::SimulcastEncoderAdapter(VideoEncoderFactory* factory,
                                                 const SdpVideoFormat& format,
                                                 const Options& options)
    : primary_encoder_factory_(factory),
      video_format_(format),
      experimental_boosted_screenshare_qp_(BoostedScreenshareQp()),
      boost_base_layer_quality_(
          RateControlSettings::ParseFromFieldTrials().Vp8BoostBaseLayerQuality()),
      options_(options) {
  memset(static_cast<void*>(&codec_), 0, sizeof(codec_));
  encoder_info_.implementation_name = "SimulcastEncoderAdapter";
}

// Only the stack of spare encoders is emptied here.
SimulcastEncoderAdapter::~SimulcastEncoderAdapter() { DestroyStoredEncoders(); }

// FEC controller overrides are dropped and never reach the inner encoders.
void SimulcastEncoderAdapter::SetFecControllerOverride(FecControllerOverride* /*override*/) {}

int SimulcastEncoderAdapter::InitEncode(const VideoCodec* codec,
                                        const VideoEncoder::Settings& settings) {
  // A maxBitrate of 0 means no cap, so the start-bitrate check applies only when a cap is set.
  if (!codec || settings.number_of_cores < 1 || codec->maxFramerate == 0 ||
      (codec->maxBitrate > 0 && codec->maxBitrate < codec->startBitrate) || codec->width < 2 ||
      codec->height < 2 ||
      (codec->codecType == kVideoCodecVP8 && codec->VP8().automaticResizeOn &&
       codec->numberOfSimulcastStreams > 1) ||
      // The stream records hold four entries; more would read past them.
      codec->numberOfSimulcastStreams > kMaxStreams) {
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // Re-initialising first moves the current encoders onto the stack, so the loop below reuses them
  // before asking the factory for new ones.
  int ret = Release();
  if (ret < 0) return ret;

  size_t number_of_streams =
      static_cast<size_t>(SimulcastUtility::NumberOfSimulcastStreams(*codec));
  // Counts active entries only among the listed simulcast streams; the single-encoder path uses it
  // for its send flag.
  size_t num_active = 0;
  for (size_t i = 0; i < codec->numberOfSimulcastStreams; ++i) {
    if (codec->simulcastStream[i].active) ++num_active;
  }
  codec_ = *codec;

  // Splits startBitrate across the streams the way the rate allocator splits run-time rates, using
  // the same value as target and stable rate. A stream given 0 starts out not sending.
  SimulcastRateAllocator rate_allocator(codec_);
  const VideoBitrateAllocation allocation =
      rate_allocator.Allocate(VideoBitrateAllocationParameters(
          DataRate::KilobitsPerSec(codec_.startBitrate),
          DataRate::KilobitsPerSec(codec_.startBitrate), codec_.maxFramerate));
  uint32_t start_kbps[kMaxStreams] = {};
  // The sums are in bps and are truncated to kbps, so 350500 becomes 350.
  for (size_t i = 0; i < kMaxStreams; ++i) start_kbps[i] = allocation.GetSpatialLayerSum(i) / 1000;

  encoder_info_ = EncoderInfo();
  encoder_info_.scaling_settings = ScalingSettings();
  encoder_info_.supports_native_handle = true;
  bool doing_simulcast = number_of_streams > 1;

  size_t lowest = 0;
  size_t highest = 0;
  // Both searches start at stream 0, so with one stream, or with every stream comparing equal,
  // lowest equals highest.
  for (size_t i = 1; i < number_of_streams; ++i) {
    if (StreamLess(codec_.simulcastStream[i], codec_.simulcastStream[lowest])) lowest = i;
    if (StreamLess(codec_.simulcastStream[highest], codec_.simulcastStream[i])) highest = i;
  }

  // Every inner encoder is asked for plain VP8, or for H264 whenever the codec type is anything
  // other than VP8.
  const SdpVideoFormat stream_format(codec_.codecType == kVideoCodecVP8 ? "VP8" : "H264");
  for (size_t i = 0; i < number_of_streams; ++i) {
    std::unique_ptr<VideoEncoder> encoder;
    // The stack is last in, first out; see Release for why this hands encoders back in stream
    // order.
    if (!stored_encoders_.empty()) {
      encoder = std::move(stored_encoders_.top());
      stored_encoders_.pop();
    } else {
      encoder = primary_encoder_factory_->CreateVideoEncoder(stream_format);
    }
    // Release here returns the streams already built to the stack; this encoder is null and is not
    // stored.
    if (!encoder) {
      Release();
      return VRTC_VIDEO_CODEC_ERROR;
    }

    bool took_whole_setting = false;
    // If the first encoder reports simulcast support and accepts the whole codec, it alone serves
    // every stream: number_of_streams becomes 1, so the loop ends after this pass. If it refuses,
    // it is released and set up for stream 0 only.
    if (i == 0 && doing_simulcast && encoder->GetEncoderInfo().supports_simulcast) {
      if (encoder->InitEncode(&codec_, settings) == VRTC_VIDEO_CODEC_OK) {
        doing_simulcast = false;
        number_of_streams = 1;
        took_whole_setting = true;
      } else {
        encoder->Release();
      }
    }

    VideoCodec stream_codec = codec_;
    bool send_stream;
    if (doing_simulcast) {
      const SimulcastStream& stream = codec_.simulcastStream[i];
      // The copy describes only this stream: no simulcast list, and its own size, rates, QP and
      // frame rate.
      stream_codec.numberOfSimulcastStreams = 0;
      stream_codec.width = stream.width;
      stream_codec.height = stream.height;
      stream_codec.maxBitrate = stream.maxBitrate;
      stream_codec.minBitrate = stream.minBitrate;
      stream_codec.qpMax = stream.qpMax;
      stream_codec.maxFramerate = static_cast<uint32_t>(stream.maxFramerate);
      // The stream starts at least at its minimum even when the allocation gave it less. With a
      // minimum of 30 and an allocation of 0, it starts at 30 but send_stream is false.
      stream_codec.startBitrate = std::max(stream.minBitrate, start_kbps[i]);
      send_stream = start_kbps[i] > 0;
      // Only the lowest stream gets a raised QP, and only when a distinct highest stream exists.
      // In screen sharing it takes the trial value; otherwise it takes kLowestStreamMaxQp when
      // base-layer boosting is on.
      if (i == lowest && i != highest) {
        if (codec_.mode == VideoCodecMode::kScreensharing) {
          if (experimental_boosted_screenshare_qp_) {
            stream_codec.qpMax = *experimental_boosted_screenshare_qp_;
          }
        } else if (boost_base_layer_quality_) {
          stream_codec.qpMax = kLowestStreamMaxQp;
        }
      }
      if (codec_.codecType == kVideoCodecH264) {
        stream_codec.H264()->numberOfTemporalLayers = stream.numberOfTemporalLayers;
      } else if (codec_.codecType == kVideoCodecVP8) {
        stream_codec.VP8()->numberOfTemporalLayers = stream.numberOfTemporalLayers;
        // Streams below the highest that are smaller than 352x288 (101376 pixels), such as 320x180
        // (57600), get higher complexity. Every stream below the highest has denoising turned off.
        if (i != highest) {
          if (stream.width * stream.height < 352 * 288) {
            stream_codec.VP8()->complexity = VideoCodecComplexity::kComplexityHigher;
          }
          stream_codec.VP8()->denoisingOn = false;
        }
      }
      // Only stream 0 keeps the legacy conference mode flag.
      stream_codec.legacy_conference_mode = i == 0 && codec_.legacy_conference_mode;
    } else {
      // A single encoder sees at least one stream entry. Its send flag follows whether any listed
      // simulcast stream is active.
      stream_codec.numberOfSimulcastStreams =
          std::max<unsigned char>(1, stream_codec.numberOfSimulcastStreams);
      send_stream = num_active > 0;
    }
    // QP values 0 and 1 are treated as unset and replaced with 56.
    if (stream_codec.qpMax < 2) stream_codec.qpMax = kDefaultMaxQp;

    // The encoder that took the whole simulcast setting is initialised
    // already.
    if (!took_whole_setting) {
      ret = encoder->InitEncode(&stream_codec, settings);
      if (ret < 0) {
        encoder.reset();
        Release();
        return ret;
      }
    }

    const int mode = options_.advanced_frame_control ? kFrameRateModeDueTime : kFrameRateModeFixed;
    // Each stream's limiter starts at that stream's own maximum frame rate.
    auto framerate_controller =
        std::make_unique<FrameRateLimiter>(mode, stream_codec.maxFramerate);
    const EncoderInfo encoder_info = encoder->GetEncoderInfo();
    if (doing_simulcast) {
      // Each stream gets its own callback, so its output is tagged with index i.
      auto callback = std::make_unique<AdapterEncodedImageCallback>(this, i);
      encoder->RegisterEncodeCompleteCallback(callback.get());
      streaminfos_.emplace_back(std::move(encoder), std::move(callback),
                                std::move(framerate_controller), stream_codec.width,
                                stream_codec.height, send_stream, stream_codec);
      RTC_LOG(LS_WARNING) << "simulcast streaminfo i:" << i << " fps:" << stream_codec.maxFramerate
                          << " w:" << stream_codec.width << " h:" << stream_codec.height
                          << " send_stream:" << send_stream;
      // Stream 0 seeds the merged info. Later streams append their names, e.g.
      // "SimulcastEncoderAdapter (A B)", and combine flags: native handles, trusted rate control
      // and internal source need every encoder to have them, while hardware acceleration needs
      // only one.
      if (i == 0) {
        encoder_info_.scaling_settings = ScalingSettings();
        encoder_info_.scaling_settings.min_pixels_per_frame =
            ScalingSettings::kDefaultMinPixelsPerFrame;
        encoder_info_.implementation_name =
            "SimulcastEncoderAdapter (" + encoder_info.implementation_name;
        encoder_info_.supports_native_handle = encoder_info.supports_native_handle;
        encoder_info_.has_trusted_rate_controller = encoder_info.has_trusted_rate_controller;
        encoder_info_.is_hardware_accelerated = encoder_info.is_hardware_accelerated;
        encoder_info_.has_internal_source = encoder_info.has_internal_source;
      } else {
        encoder_info_.implementation_name += " " + encoder_info.implementation_name;
        encoder_info_.supports_native_handle &= encoder_info.supports_native_handle;
        encoder_info_.has_trusted_rate_controller &= encoder_info.has_trusted_rate_controller;
        encoder_info_.is_hardware_accelerated |= encoder_info.is_hardware_accelerated;
        encoder_info_.has_internal_source &= encoder_info.has_internal_source;
      }
      // Slot i takes the inner encoder's single-stream frame-rate allocation.
      encoder_info_.fps_allocation[i] = encoder_info.fps_allocation[0];
      encoder_info_.requested_resolution_alignment = 1;
    } else {
      // A single encoder's own info is exposed unchanged, and it reports straight to the
      // registered callback with no tagging. If no callback is registered yet,
      // RegisterEncodeCompleteCallback passes it on later.
      encoder_info_ = encoder_info;
      encoder->RegisterEncodeCompleteCallback(encoded_complete_callback_);
      streaminfos_.emplace_back(std::move(encoder), nullptr, std::move(framerate_controller),
                                stream_codec.width, stream_codec.height, send_stream, stream_codec);
    }
  }
  // Closes the parenthesis opened when stream 0 was added.
  if (doing_simulcast) encoder_info_.implementation_name += ")";
  // Encoders left on the stack from an earlier setup with more streams are destroyed here.
  DestroyStoredEncoders();
  // Initialized reads this flag; Release clears it.
  inited_.store(1);
  return VRTC_VIDEO_CODEC_OK;
}

// With several streams the callback is only stored, since each inner encoder reports to its own
// adapter callback. With one stream it is also handed to that encoder.
int32_t SimulcastEncoderAdapter::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  encoded_complete_callback_ = callback;
  if (streaminfos_.size() == 1) streaminfos_[0].encoder->RegisterEncodeCompleteCallback(callback);
  return VRTC_VIDEO_CODEC_OK;
}

// Encoders are popped from the back, so stream 0's encoder ends up on top of the stack, and the
// next InitEncode takes the encoders back in stream order.
int32_t SimulcastEncoderAdapter::Release() {
  while (!streaminfos_.empty()) {
    std::unique_ptr<VideoEncoder> encoder = std::move(streaminfos_.back().encoder);
    encoder->Release();
    // Detaching keeps a stored encoder from reporting to a callback that may no longer exist.
    encoder->RegisterEncodeCompleteCallback(nullptr);
    streaminfos_.pop_back();
    stored_encoders_.push(std::move(encoder));
  }
  inited_.store(0);
  return VRTC_VIDEO_CODEC_OK;
}

int32_t SimulcastEncoderAdapter::Encode(const VideoFrame& input_image,
                                        const std::vector<VideoFrameType>* frame_types) {
  if (!Initialized() || !encoded_complete_callback_) return VRTC_VIDEO_CODEC_UNINITIALIZED;

  // Every sending stream gets a key frame if the caller asks for one at any position, or if any
  // sending stream has a request pending from SetRates.
  bool send_key_frame = false;
  if (frame_types) {
    for (VideoFrameType type : *frame_types) {
      if (type == VideoFrameType::kVideoFrameKey) send_key_frame = true;
    }
  }
  for (const StreamInfo& info : streaminfos_) {
    if (info.key_frame_request && info.send_stream) send_key_frame = true;
  }

  const int src_width = input_image.width();
  const int src_height = input_image.height();
  // Rounded to whole milliseconds; computed in 64 bits so that timestamps
  // past 2^32 / 1000 do not wrap.
  const int64_t time_ms = ((int64_t{input_image.timestamp()} / 90) * 1000 + 500) / 1000;
  // Converted at most once per call and shared by every stream that needs scaling.
  rtc::scoped_refptr<I420BufferInterface> source_i420;

  for (size_t stream_idx = 0; stream_idx < streaminfos_.size(); ++stream_idx) {
    StreamInfo& info = streaminfos_[stream_idx];
    // Paused and non-sending streams are skipped before their limiter is consulted or updated.
    if (!info.send_stream || info.paused_by_frame_rate) continue;

    std::vector<VideoFrameType> stream_frame_types;
    if (send_key_frame) {
      stream_frame_types.push_back(VideoFrameType::kVideoFrameKey);
      // Key frames skip the limiter's drop check but are still recorded by OnFrame below.
      info.key_frame_request = false;
    } else {
      if (info.framerate_controller->ShouldDropFrame(time_ms)) continue;
      stream_frame_types.push_back(VideoFrameType::kVideoFrameDelta);
    }
    info.framerate_controller->OnFrame(time_ms);

    const int dst_width = info.width;
    const int dst_height = info.height;
    const bool native = input_image.video_frame_buffer()->type() == VideoFrameBuffer::Type::kNative;
    const int64_t start_ms = rtc::MonotonicMillis();
    int ret;
    // Native buffers are never scaled here; the same frame goes to each stream's encoder whatever
    // its size.
    if ((dst_width == src_width && dst_height == src_height) || native) {
      RTC_LOG(LS_SENSITIVE) << kScaleLogTag << " start encode no sacle:"
                            << " stream_idx=" << stream_idx << ", " << dst_width << "x"
                            << dst_height << ", is_key_frame=" << send_key_frame;
      ret = info.encoder->Encode(input_image, &stream_frame_types);
    } else {
      if (!source_i420) source_i420 = input_image.video_frame_buffer()->ToI420();
      // A failed conversion ends the whole call; streams already encoded for this frame stay
      // encoded.
      if (!source_i420) return VRTC_VIDEO_CODEC_ERR_PARAMETER;
      rtc::scoped_refptr<I420Buffer> dst_buffer = I420Buffer::Create(dst_width, dst_height);
      // The box filter is used for small targets (within 320x180 in either orientation) or when
      // the option forces it; larger targets use bilinear.
      const bool small =
          (dst_width <= 320 && dst_height <= 180) || (dst_width <= 180 && dst_height <= 320);
      const libyuv::FilterMode filter =
          options_.use_box_filter || small ? libyuv::kFilterBox : libyuv::kFilterBilinear;
      libyuv::I420Scale(source_i420->DataY(), source_i420->StrideY(), source_i420->DataU(),
                        source_i420->StrideU(), source_i420->DataV(), source_i420->StrideV(),
                        source_i420->width(), source_i420->height(), dst_buffer->MutableDataY(),
                        dst_buffer->StrideY(), dst_buffer->MutableDataU(), dst_buffer->StrideU(),
                        dst_buffer->MutableDataV(), dst_buffer->StrideV(), dst_width, dst_height,
                        filter);
      // The copy keeps the input's timestamps and metadata, and only the buffer is swapped.
      VideoFrame frame(input_image);
      frame.set_video_frame_buffer(dst_buffer);
      frame.set_rotation(input_image.rotation());
      RTC_LOG(LS_SENSITIVE) << kScaleLogTag << " start encode has sacle:"
                            << " stream_idx=" << stream_idx << ", " << dst_width << "x"
                            << dst_height << ", is_key_frame=" << send_key_frame;
      ret = info.encoder->Encode(frame, &stream_frame_types);
    }
    if (ret != VRTC_VIDEO_CODEC_OK) {
      RTC_LOG(LS_SENSITIVE) << kScaleLogTag << " encode failed:"
                            << " stream_idx=" << stream_idx << ", " << dst_width << "x"
                            << dst_height << ", is_key_frame=" << send_key_frame << ", ret=" << ret;
      // An error stops at this stream, so later streams skip this frame.
      return ret;
    }
    RTC_LOG(LS_SENSITIVE) << kScaleLogTag << " encode end:"
                          << " stream_idx=" << stream_idx << ", " << dst_width << "x" << dst_height
                          << ", is_key_frame=" << send_key_frame
                          << ", encode cost=" << rtc::MonotonicMillis() - start_ms;
  }
  return VRTC_VIDEO_CODEC_OK;
}

void SimulcastEncoderAdapter::SetRates(const RateControlParameters& parameters) {
  if (!Initialized()) {
    RTC_LOG(LS_WARNING) << "SetRates while not initialized";
    return;
  }
  // A rate below 1 fps rejects the whole update, and no bitrates are applied.
  if (parameters.framerate_fps < 1.0) {
    RTC_LOG(LS_WARNING) << "Invalid framerate: " << parameters.framerate_fps;
    return;
  }
  // Rounded to the nearest whole number: 29.6 becomes 30.
  codec_.maxFramerate = static_cast<uint32_t>(parameters.framerate_fps + 0.5);

  // A single encoder, including one serving every stream itself, gets the parameters unchanged.
  if (streaminfos_.size() == 1) {
    streaminfos_[0].encoder->SetRates(parameters);
    return;
  }

  for (size_t stream_idx = 0; stream_idx < streaminfos_.size(); ++stream_idx) {
    StreamInfo& info = streaminfos_[stream_idx];
    const uint32_t stream_bps = parameters.bitrate.GetSpatialLayerSum(stream_idx);
    // A stream given less than 1000 bps stops sending. A stream that starts again is marked for a
    // key frame on its next Encode.
    const bool send = stream_bps >= 1000;
    if (send && !info.send_stream) info.key_frame_request = true;
    info.send_stream = send;

    RateControlParameters stream_parameters = parameters;
    stream_parameters.bitrate = VideoBitrateAllocation();
    // This stream's temporal layers are moved to spatial index 0, because its encoder sees a
    // single stream.
    for (size_t t = 0; t < kMaxTemporalStreams; ++t) {
      if (parameters.bitrate.HasBitrate(stream_idx, t)) {
        stream_parameters.bitrate.SetBitrate(0, t, parameters.bitrate.GetBitrate(stream_idx, t));
      }
    }
    // A nonzero bandwidth allocation is split in proportion to each stream's bitrate, but never
    // below that bitrate. Example: 1000000 bps with a stream at 300000 of 1200000 gives a share of
    // 250000, so 300000 is used.
    if (parameters.bandwidth_allocation != DataRate::Zero()) {
      const uint32_t total = parameters.bitrate.get_sum_bps();
      const int64_t share =
          total == 0
              ? 0
              : static_cast<int64_t>(static_cast<double>(parameters.bandwidth_allocation.bps()) *
                                     stream_bps / total);
      stream_parameters.bandwidth_allocation =
          DataRate::BitsPerSec(std::max<int64_t>(stream_bps, share));
    }
    // The frame rate is capped at the stream's limiter target, which SetSimulcastFrameRate can
    // lower.
    stream_parameters.framerate_fps =
        std::min<double>(parameters.framerate_fps, info.framerate_controller->target_framerate_fps());
    info.encoder->SetRates(stream_parameters);
  }

  const int64_t now_ms = rtc::MonotonicMillis();
  // A negative last time counts as never logged; after that, logs at most once every 5 s.
  if (last_rate_log_ms_ < 0 || now_ms - last_rate_log_ms_ >= kRateLogIntervalMs) {
    last_rate_log_ms_ = now_ms;
    for (size_t i = 0; i < streaminfos_.size(); ++i) {
      RTC_LOG(LS_INFO) << "[AA-layers] idx " << i << " bps "
                       << parameters.bitrate.GetSpatialLayerSum(i) / 1000 << " fps "
                       << parameters.framerate_fps << " size " << streaminfos_[i].width << "*"
                       << streaminfos_[i].height;
    }
  }
}

void SimulcastEncoderAdapter::OnPacketLossRateUpdate(float packet_loss_rate) {
  for (StreamInfo& info : streaminfos_) info.encoder->OnPacketLossRateUpdate(packet_loss_rate);
}

void SimulcastEncoderAdapter::OnRttUpdate(int64_t rtt_ms) {
  for (StreamInfo& info : streaminfos_) info.encoder->OnRttUpdate(rtt_ms);
}

void SimulcastEncoderAdapter::OnLossNotification(const LossNotification& loss_notification) {
  for (StreamInfo& info : streaminfos_) info.encoder->OnLossNotification(loss_notification);
}

void SimulcastEncoderAdapter::OnActiveSimulcastUpdate(const std::vector<bool>& active_streams) {
  // Ignored unless there is exactly one flag per stream. Unlike SetRates, this sets send_stream
  // directly and requests no key frame when a stream resumes.
  if (streaminfos_.empty() || active_streams.size() != streaminfos_.size()) return;
  for (size_t i = 0; i < streaminfos_.size(); ++i) streaminfos_[i].send_stream = active_streams[i];
}

VideoEncoder::EncoderInfo SimulcastEncoderAdapter::GetEncoderInfo() const { return encoder_info_; }

void SimulcastEncoderAdapter::SetSimulcastFrameRate(int stream_index, int framerate_fps) {
  RTC_LOG(LS_INFO) << "[VQC] SetSimulcastFrameRate index:" << stream_index
                   << " Fps:" << framerate_fps;
  // An index out of range is ignored after being logged.
  if (stream_index < 0 || static_cast<size_t>(stream_index) >= streaminfos_.size()) return;
  StreamInfo& info = streaminfos_[static_cast<size_t>(stream_index)];
  // A rate below 1 pauses the stream in Encode and leaves its limiter as it was. A positive rate
  // resumes the stream and sets the limiter target, which also caps the frame rates given in later
  // SetRates calls.
  if (framerate_fps < 1) {
    info.paused_by_frame_rate = true;
    return;
  }
  info.paused_by_frame_rate = false;
  info.framerate_controller->SetTargetRate(framerate_fps);
}

bool SimulcastEncoderAdapter::isSupportVQC() {
  // Defers to stream 0's encoder; false before initialisation.
  if (!Initialized() || streaminfos_.empty() || !streaminfos_[0].encoder) return false;
  return streaminfos_[0].encoder->isSupportVQC();
}

EncodedImageCallback::Result SimulcastEncoderAdapter::OnEncodedImage(
    size_t stream_idx, const EncodedImage& image, const CodecSpecificInfo* info,
    const RTPFragmentationHeader* fragmentation) {
  // The image is copied so its spatial index can be set to the stream.
  EncodedImage stream_image(image);
  stream_image.SetSpatialIndex(static_cast<int>(stream_idx));
  CodecSpecificInfo stream_info;
  // A null codec info is replaced with a default one, so the registered callback always receives a
  // non-null pointer.
  if (info) stream_info = *info;
  return encoded_complete_callback_->OnEncodedImage(stream_image, &stream_info, fragmentation);
}

// Destroys the spare encoders kept for reuse.
void SimulcastEncoderAdapter::DestroyStoredEncoders() {
  while (!stored_encoders_.empty()) stored_encoders_.pop();
}

}  // namespace vrtc
