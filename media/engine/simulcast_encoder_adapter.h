// SimulcastEncoderAdapter: simulcast from encoders that encode one stream.
// One encoder per simulcast stream, each configured from its stream's
// settings; the rate allocation is split per stream, the input is scaled to
// each stream's size, each stream's frame rate is limited, and each
// encoder's output is relabelled with its stream index.
//
//   vrtc::SimulcastEncoderAdapter adapter(&internal_factory, vrtc::SdpVideoFormat("H264"));
//   adapter.RegisterEncodeCompleteCallback(&sink);
//   adapter.InitEncode(&codec_with_three_streams, settings);
//   adapter.SetRates(parameters);
//   adapter.Encode(frame, &frame_types);
//   adapter.SetSimulcastFrameRate(/*stream_index=*/1, /*fps=*/5);
//
// Encoders are kept across Release/InitEncode; there is no fallback encoder
// factory (nothing in this system gives one). All calls come from the
// owning stream encoder's task queue.
#ifndef MEDIA_ENGINE_SIMULCAST_ENCODER_ADAPTER_H_
#define MEDIA_ENGINE_SIMULCAST_ENCODER_ADAPTER_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <stack>
#include <vector>

#include "absl/types/optional.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "modules/video_coding/utility/frame_rate_limiter.h"

namespace vrtc {

class SimulcastEncoderAdapter : public VideoEncoder {
 public:
  // The two global switches the adapter reads at construction.
  struct Options {
    // "yuv_filter_box_enable": scale every stream with the box filter.
    bool use_box_filter = false;
    // "support_advance_frame_control": the due-time frame-rate controller.
    bool advanced_frame_control = false;
  };
  static Options OptionsFromGlobalConfig();

  static constexpr size_t kMaxStreams = 4;

  SimulcastEncoderAdapter(VideoEncoderFactory* factory, const SdpVideoFormat& format);
  SimulcastEncoderAdapter(VideoEncoderFactory* factory, const SdpVideoFormat& format,
                          const Options& options);
  ~SimulcastEncoderAdapter() override;

  void SetFecControllerOverride(FecControllerOverride* fec_controller_override) override;
  int InitEncode(const VideoCodec* codec, const VideoEncoder::Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& input_image,
                 const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  void OnPacketLossRateUpdate(float packet_loss_rate) override;
  void OnRttUpdate(int64_t rtt_ms) override;
  void OnLossNotification(const LossNotification& loss_notification) override;
  void OnActiveSimulcastUpdate(const std::vector<bool>& active_streams) override;
  EncoderInfo GetEncoderInfo() const override;
  void SetSimulcastFrameRate(int stream_index, int framerate_fps) override;
  bool isSupportVQC() override;

  // What the stream encoders were last configured with, lowest stream first.
  size_t NumberOfStreams() const { return streaminfos_.size(); }
  const VideoCodec& StreamCodecForTesting(size_t stream) const {
    return streaminfos_[stream].codec;
  }

 private:
  class AdapterEncodedImageCallback;

  struct StreamInfo {
    StreamInfo(std::unique_ptr<VideoEncoder> encoder,
               std::unique_ptr<EncodedImageCallback> callback,
               std::unique_ptr<FrameRateLimiter> framerate_controller, uint16_t width,
               uint16_t height, bool send_stream, const VideoCodec& codec);
    StreamInfo(StreamInfo&&);
    StreamInfo& operator=(StreamInfo&&);
    ~StreamInfo();

    std::unique_ptr<VideoEncoder> encoder;
    std::unique_ptr<EncodedImageCallback> callback;
    std::unique_ptr<FrameRateLimiter> framerate_controller;
    uint16_t width;
    uint16_t height;
    bool key_frame_request = false;
    bool send_stream;
    // Below 1 fps the controller is left alone (it divides by the rate) and
    // the stream's frames are dropped here.
    bool paused_by_frame_rate = false;
    VideoCodec codec;
  };

  EncodedImageCallback::Result OnEncodedImage(size_t stream_idx, const EncodedImage& image,
                                              const CodecSpecificInfo* info,
                                              const RTPFragmentationHeader* fragmentation);
  void DestroyStoredEncoders();
  bool Initialized() const { return inited_.load() == 1; }

  std::atomic<int> inited_{0};
  VideoEncoderFactory* const primary_encoder_factory_;
  const SdpVideoFormat video_format_;
  VideoCodec codec_;
  std::vector<StreamInfo> streaminfos_;
  EncodedImageCallback* encoded_complete_callback_ = nullptr;
  EncoderInfo encoder_info_;
  std::stack<std::unique_ptr<VideoEncoder>> stored_encoders_;
  const absl::optional<unsigned int> experimental_boosted_screenshare_qp_;
  const bool boost_base_layer_quality_;
  const Options options_;
  int64_t last_rate_log_ms_ = -1;
};

}  // namespace vrtc

#endif  // MEDIA_ENGINE_SIMULCAST_ENCODER_ADAPTER_H_
