// vrtc::VideoEncoder: the interface every video encoder implements, with its
// settings, capability record, rate-control parameters and the callback that
// receives encoded frames.
//
// An encoder is driven from one task queue at a time and calls its callback
// on that same queue.
//
//   class MyEncoder : public vrtc::VideoEncoder { ... };
//   encoder->InitEncode(&codec, vrtc::VideoEncoder::Settings(caps, /*cores=*/2, 1200));
//   encoder->RegisterEncodeCompleteCallback(&sink);
//   encoder->SetRates(vrtc::VideoEncoder::RateControlParameters(allocation, 30.0));
//   encoder->Encode(frame, &frame_types);
#ifndef API_VIDEO_CODECS_VIDEO_ENCODER_H_
#define API_VIDEO_CODECS_VIDEO_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/types/optional.h"
#include "api/fec_controller_override.h"
#include "api/units/data_rate.h"
#include "api/video/encoded_image.h"
#include "api/video/rtp_fragmentation_header.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_codec_constants.h"
#include "api/video/video_frame.h"
#include "api/video/video_frame_type.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_error_codes.h"

namespace vrtc {

struct CodecSpecificInfo;

class EncodedImageCallback {
 public:
  virtual ~EncodedImageCallback() = default;

  struct Result {
    enum Error {
      OK = 0,
      // Sending the frame failed (e.g. the packetizer refused it).
      ERROR_SEND_FAILED = 1,
    };

    explicit Result(Error error) : error(error) {}
    Result(Error error, uint32_t frame_id) : error(error), frame_id(frame_id) {}

    Error error;
    // The RTP timestamp the frame was sent with, when OK.
    uint32_t frame_id = 0;
    // Asks the encoder to drop the next frame (the sender is overloaded).
    bool drop_next_frame = false;
  };

  enum class DropReason : uint8_t {
    kDroppedByMediaOptimizations = 0,
    kDroppedByEncoder = 1,
  };

  // `codec_specific_info` and `fragmentation` may be null.
  virtual Result OnEncodedImage(const EncodedImage& encoded_image,
                                const CodecSpecificInfo* codec_specific_info,
                                const RTPFragmentationHeader* fragmentation) = 0;

  virtual void OnDroppedFrame(DropReason /*reason*/) {}

  // A codec that detects a scene change reports it with its frame rate.
  virtual void OnSceneChanged(int /*fps*/) {}
};

class VideoEncoder {
 public:
  struct QpThresholds {
    QpThresholds(int low, int high) : low(low), high(high) {}
    QpThresholds() = default;
    int low = -1;
    int high = -1;
  };

  // When the stream may be scaled down for quality; off unless thresholds
  // are given.
  struct ScalingSettings {
    static constexpr int kDefaultMinPixelsPerFrame = 160 * 90;

    ScalingSettings();
    ScalingSettings(int low, int high);
    ScalingSettings(int low, int high, int min_pixels);
    ScalingSettings(const ScalingSettings&);
    ScalingSettings& operator=(const ScalingSettings&);
    ~ScalingSettings();

    absl::optional<QpThresholds> thresholds;
    int min_pixels_per_frame = kDefaultMinPixelsPerFrame;
  };

  // Bitrate limits of an encoder for one frame size.
  struct ResolutionBitrateLimits {
    ResolutionBitrateLimits(int frame_size_pixels, int min_start_bitrate_bps,
                            int min_bitrate_bps, int max_bitrate_bps)
        : frame_size_pixels(frame_size_pixels),
          min_start_bitrate_bps(min_start_bitrate_bps),
          min_bitrate_bps(min_bitrate_bps),
          max_bitrate_bps(max_bitrate_bps) {}
    bool operator==(const ResolutionBitrateLimits& o) const {
      return frame_size_pixels == o.frame_size_pixels &&
             min_start_bitrate_bps == o.min_start_bitrate_bps &&
             min_bitrate_bps == o.min_bitrate_bps && max_bitrate_bps == o.max_bitrate_bps;
    }
    int frame_size_pixels = 0;
    int min_start_bitrate_bps = 0;
    int min_bitrate_bps = 0;
    int max_bitrate_bps = 0;
  };

  // What an encoder can do and how it wants to be driven.
  struct EncoderInfo {
    static constexpr uint8_t kMaxFramerateFraction = 255;

    EncoderInfo();
    EncoderInfo(const EncoderInfo&);
    EncoderInfo& operator=(const EncoderInfo&);
    ~EncoderInfo();

    ScalingSettings scaling_settings;
    // Frame sizes the encoder wants divisible by this (0 or 1: no wish), and
    // whether that applies to every simulcast layer.
    int requested_resolution_alignment = 0;
    bool apply_alignment_to_all_simulcast_layers = false;
    bool supports_native_handle = false;
    std::string implementation_name = "unknown";
    bool has_trusted_rate_controller = false;
    bool is_hardware_accelerated = true;
    bool has_internal_source = false;
    // Per spatial layer, the cumulative frame-rate fractions of its temporal
    // layers in 1/255 (255: the full rate).
    absl::InlinedVector<uint8_t, kMaxTemporalStreams> fps_allocation[kMaxSpatialLayers];
    std::vector<ResolutionBitrateLimits> resolution_bitrate_limits;
    bool supports_simulcast = false;
    // Carried for the stream encoder and the quality controller, which set
    // and read them.
    absl::InlinedVector<int, 6> preferred_values;
    absl::optional<bool> is_qp_trusted;
    absl::optional<int> min_qp;
    absl::optional<int> max_qp;
  };

  struct RateControlParameters {
    RateControlParameters();
    RateControlParameters(const VideoBitrateAllocation& bitrate, double framerate_fps);
    RateControlParameters(const VideoBitrateAllocation& bitrate, double framerate_fps,
                          DataRate bandwidth_allocation);
    virtual ~RateControlParameters();

    bool operator==(const RateControlParameters& o) const {
      return bitrate == o.bitrate && framerate_fps == o.framerate_fps &&
             bandwidth_allocation == o.bandwidth_allocation;
    }
    bool operator!=(const RateControlParameters& o) const { return !(*this == o); }

    VideoBitrateAllocation bitrate;
    double framerate_fps = 0.0;
    // All bandwidth given to the stream, overhead included.
    DataRate bandwidth_allocation = DataRate::Zero();
  };

  // Which frames the receiver could and could not decode.
  struct LossNotification {
    uint32_t timestamp_of_last_decodable = 0;
    uint32_t timestamp_of_last_received = 0;
    absl::optional<bool> dependencies_of_last_received_decodable;
    absl::optional<bool> last_received_decodable;
  };

  struct Capabilities {
    explicit Capabilities(bool loss_notification) : loss_notification(loss_notification) {}
    bool loss_notification;
  };

  struct Settings {
    Settings(const Capabilities& capabilities, int number_of_cores, size_t max_payload_size)
        : capabilities(capabilities),
          number_of_cores(number_of_cores),
          max_payload_size(max_payload_size) {}
    Capabilities capabilities;
    int number_of_cores;
    size_t max_payload_size;
  };

  virtual ~VideoEncoder() = default;

  // Hands on the FEC override of the stream encoder; ignored by default.
  virtual void SetFecControllerOverride(FecControllerOverride* fec_controller_override);

  // Builds Settings {no loss notification, cores, payload size} and calls the
  // form below.
  virtual int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                             size_t max_payload_size);
  virtual int InitEncode(const VideoCodec* codec_settings, const Settings& settings) = 0;

  virtual int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) = 0;
  virtual int32_t Release() = 0;
  // `frame_types` may be null: the encoder chooses.
  virtual int32_t Encode(const VideoFrame& frame,
                         const std::vector<VideoFrameType>* frame_types) = 0;
  virtual void SetRates(const RateControlParameters& parameters) = 0;

  // Updates from the stream encoder; ignored by default.
  virtual void OnPacketLossRateUpdate(float packet_loss_rate);
  virtual void OnRttUpdate(int64_t rtt_ms);
  virtual void OnLossNotification(const LossNotification& loss_notification);
  // One flag per simulcast stream: whether it is being sent.
  virtual void OnActiveSimulcastUpdate(const std::vector<bool>& active_streams);

  virtual EncoderInfo GetEncoderInfo() const;

  // Caps one simulcast stream's frame rate; ignored by default.
  virtual void SetSimulcastFrameRate(int stream_index, int framerate_fps);

  // Whether the encoder follows the simulcast video quality controller.
  virtual bool isSupportVQC();
};

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_VIDEO_ENCODER_H_
