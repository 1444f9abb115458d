// vrtc::RTPSenderVideo: turns one encoded video frame into the RTP packets of
// one RTP stream (one simulcast layer).
//
// Per frame it chooses the header extensions (rotation, content type, timing,
// playout delay, frame marking, the generic frame descriptor, the layer
// indicator and the FEC information extension), packetizes the payload with
// the codec's packetizer, optionally encrypts it, decides per temporal layer
// whether the packets may be retransmitted, protects them with RED/ULPFEC,
// FlexFEC, Reed-Solomon FEC or RQ FEC, remembers their sequence numbers and
// hands everything to the RTP sender.
//
//   vrtc::RTPSenderVideo::Config config;
//   config.clock = clock;
//   config.rtp_sender = module->RtpSender();
//   config.playout_delay_oracle = &oracle;
//   config.rs_fec_sender = rs_fec_sender.get();
//   vrtc::RTPSenderVideo video(config);
//   video.SetFecParameters(delta_params, key_params);
//   video.SendVideo(96, vrtc::kVideoCodecVP8, rtp_timestamp, capture_ms, payload,
//                   nullptr, header, expected_retransmission_ms, absl::nullopt);
//
// SendVideo runs on the stream's encoder queue and must never run on two
// threads at once (checked). SetFecParameters comes from the FEC controller's
// thread. The FEC lock and the statistics lock are never held together.
#ifndef MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_
#define MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "api/rtp_sender_interface.h"
#include "api/scoped_refptr.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/video/rtp_fragmentation_header.h"
#include "api/video/video_codec_type.h"
#include "modules/rtp_rtcp/source/flexfec_sender.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/rtp_rtcp/source/playout_delay_oracle.h"
#include "modules/rtp_rtcp/source/rq_fec_sender.h"
#include "modules/rtp_rtcp/source/rs_fec_sender.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_video_frame_transformer_delegate.h"
#include "modules/rtp_rtcp/source/rtp_sequence_number_map.h"
#include "modules/rtp_rtcp/source/rtp_video_header.h"
#include "modules/rtp_rtcp/source/ulpfec_generator.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/run_rate_limited.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class RTPSenderVideo {
 public:
  // Retransmission settings: which temporal layers may be re-sent.
  enum RetransmissionSettings : int {
    kRetransmitOff = 0x0,
    kRetransmitBaseLayer = 0x2,
    kRetransmitHigherLayers = 0x4,
    // Higher layers only when no lower layer is expected to repair the loss
    // in time (see AllowRetransmission).
    kConditionallyRetransmitHigherLayers = 0x8,
    kRetransmitAllPackets = 0xFF,
  };
  static constexpr size_t kSequenceNumberMapEntries = 8192;
  // A higher layer this long without a frame may always be re-sent.
  static constexpr int64_t kMaxUnretransmittableFrameIntervalMs = 33 * 4;

  struct Config {
    Clock* clock = nullptr;
    RTPSender* rtp_sender = nullptr;
    FlexfecSender* flexfec_sender = nullptr;
    RSfecSender* rs_fec_sender = nullptr;
    RqfecSender* rq_fec_sender = nullptr;
    PlayoutDelayOracle* playout_delay_oracle = nullptr;
    FrameEncryptorInterface* frame_encryptor = nullptr;
    rtc::scoped_refptr<FrameTransformerInterface> frame_transformer;
    bool require_frame_encryption = false;
    bool need_rtp_packet_infos = false;
    bool enable_retransmit_all_layers = false;
    absl::optional<int> red_payload_type;
    absl::optional<int> ulpfec_payload_type;
    const VrtcKeyValueConfig* field_trials = nullptr;
    // Null: the process-wide configuration.
    const VexoGlobalConfig* global_config = nullptr;
  };

  explicit RTPSenderVideo(const Config& config);
  RTPSenderVideo(const RTPSenderVideo&) = delete;
  RTPSenderVideo& operator=(const RTPSenderVideo&) = delete;
  ~RTPSenderVideo();

  void SetFecParameters(const FecProtectionParams& delta_params,
                        const FecProtectionParams& key_params);

  // False when the frame could not be sent; nothing of it is then queued.
  bool SendVideo(int payload_type, absl::optional<VideoCodecType> codec_type,
                 uint32_t rtp_timestamp, int64_t capture_time_ms,
                 absl::Span<const uint8_t> payload, const RTPFragmentationHeader* fragmentation,
                 RTPVideoHeader video_header,
                 absl::optional<int64_t> expected_retransmission_time_ms,
                 absl::optional<VideoLayerIndication> layer_indication);

  uint32_t VideoBitrateSent() const;
  uint32_t FecOverheadRate() const;
  uint32_t PacketizationOverheadBps() const;
  uint32_t RsFecOverheadBps() const;

  // Null without a frame transformer.
  RTPSenderVideoFrameTransformerDelegate* frame_transformer_delegate_for_testing() const {
    return frame_transformer_delegate_.get();
  }

  // Empty when packet infos are not kept or any number is unknown.
  std::vector<RtpSequenceNumberMap::Info> GetSentRtpPacketInfos(
      absl::Span<const uint16_t> sequence_numbers) const;

  // Whether `temporal_id` frames may be re-sent under `settings`; updates
  // the layer's frame-rate record. Public for tests of the layer rules.
  bool AllowRetransmission(uint8_t temporal_id, int32_t settings,
                           int64_t expected_retransmission_time_ms);

 private:
  struct TemporalLayerStats {
    TemporalLayerStats() : frame_rate_fp1000s(2500, 1000000), last_frame_time_ms(0) {}
    RateStatistics frame_rate_fp1000s;
    int64_t last_frame_time_ms;
  };

  void AddRtpHeaderExtensions(const RTPVideoHeader& video_header,
                              const absl::optional<PlayoutDelay>& playout_delay,
                              bool set_rotation, bool set_color_space, bool set_frame_marking,
                              bool set_fec_info, bool first_packet, bool last_packet,
                              RtpPacketToSend* packet) const;
  size_t FecPacketOverhead() const;
  bool UlpfecEnabled() const { return red_payload_type_ && ulpfec_payload_type_; }
  // Turns `media_packet` into its RED copy and, when protected, any ULPFEC
  // packets it completes; appends them to `packets`.
  void AppendAsRedMaybeWithUlpfec(std::unique_ptr<RtpPacketToSend> media_packet,
                                  bool protect_media_packet,
                                  std::vector<std::unique_ptr<RtpPacketToSend>>* packets);
  void AppendWithFlexfec(std::unique_ptr<RtpPacketToSend> media_packet, bool protect_media_packet,
                         std::vector<std::unique_ptr<RtpPacketToSend>>* packets);

  Clock* const clock_;
  RTPSender* const rtp_sender_;
  FlexfecSender* const flexfec_sender_;
  RSfecSender* const rs_fec_sender_;
  RqfecSender* const rq_fec_sender_;
  PlayoutDelayOracle* const playout_delay_oracle_;
  FrameEncryptorInterface* const frame_encryptor_;
  const bool require_frame_encryption_;
  const int32_t retransmission_settings_;
  const absl::optional<int> red_payload_type_;
  const absl::optional<int> ulpfec_payload_type_;
  const bool generic_descriptor_auth_experiment_;
  const bool exclude_transport_sequence_number_from_fec_experiment_;
  const bool rq_fec_enabled_;

  // Encoder queue only.
  std::atomic<bool> send_in_progress_{false};
  VideoRotation last_rotation_ = kVideoRotation_0;
  absl::optional<ColorSpace> last_color_space_;
  bool transmit_color_space_next_frame_ = false;
  rtc::RateLimitedRuns log_runs_;
  bool first_frame_sent_ = false;

  mutable rtc::RecursiveLock fec_lock_;
  FecProtectionParams delta_fec_params_;
  FecProtectionParams key_fec_params_;
  std::unique_ptr<RtpSequenceNumberMap> sequence_number_map_;
  UlpfecGenerator ulpfec_generator_;

  mutable rtc::RecursiveLock stats_lock_;
  std::map<int, TemporalLayerStats> frame_stats_by_temporal_layer_;
  mutable RateStatistics rs_fec_overhead_bitrate_;
  mutable RateStatistics fec_bitrate_;
  mutable RateStatistics video_bitrate_;
  mutable RateStatistics packetization_overhead_bitrate_;

  rtc::scoped_refptr<RTPSenderVideoFrameTransformerDelegate> frame_transformer_delegate_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_RTP_SENDER_VIDEO_H_
