// vrtc::EncoderRtcpFeedback turns what the receivers of one video send stream
// report over RTCP into requests to its video stream encoder: key frames
// (at most one per 300 ms), loss notifications (translated from RTP sequence
// numbers into frame timestamps and decodability) and the media server's
// remote simulcast control, which says which simulcast layers anybody still
// subscribes to.
//
//   vrtc::EncoderRtcpFeedback feedback(clock, config.rtp.ssrcs, encoder);
//   observers.intra_frame_callback = &feedback;          // RTCP side
//   observers.rtcp_loss_notification_observer = &feedback;
//   observers.css_request_observer = &feedback;
//   ... create the RTP video sender with `observers` ...
//   feedback.SetRtpVideoSender(sender);
//
// The callbacks arrive on the RTCP receiving thread; the encoder posts the
// requests to its own queue.
#ifndef VIDEO_ENCODER_RTCP_FEEDBACK_H_
#define VIDEO_ENCODER_RTCP_FEEDBACK_H_

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"

class VexoGlobalConfig;

namespace vrtc {

class Clock;
class RtpVideoSender;
class VideoStreamEncoderInterface;

class EncoderRtcpFeedback : public RtcpIntraFrameObserver,
                            public RtcpLossNotificationObserver,
                            public RemoteSimulcastControlObserver {
 public:
  // Without a configured key-frame interval trial value, key-frame requests
  // closer than this are dropped.
  static constexpr int kDefaultMinKeyframeSendIntervalMs = 300;

  // `ssrcs`: the stream's media SSRCs in layer order. `global_config` null
  // reads VexoGlobalConfig::GetInstance().
  EncoderRtcpFeedback(Clock* clock, const std::vector<uint32_t>& ssrcs,
                      VideoStreamEncoderInterface* encoder,
                      const VexoGlobalConfig* global_config = nullptr);
  ~EncoderRtcpFeedback() override = default;
  EncoderRtcpFeedback(const EncoderRtcpFeedback&) = delete;
  EncoderRtcpFeedback& operator=(const EncoderRtcpFeedback&) = delete;

  // Where loss notifications look up their packets; until it is set they are
  // ignored.
  void SetRtpVideoSender(RtpVideoSender* sender);

  // A PLI or FIR arrived.
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override;
  // A key-frame request of a media transport channel; only the first SSRC's
  // channel is served.
  void OnKeyFrameRequested(uint64_t channel_id);
  void OnReceivedLossNotification(uint32_t ssrc, uint16_t seq_num_of_last_decodable,
                                  uint16_t seq_num_of_last_received,
                                  bool decodability_flag) override;
  // One entry of the remote simulcast control: bit i of `layer_mask` keeps
  // simulcast layer i; an empty mask asks for layer 1 when `flag` is set,
  // else layer 0.
  void OnRemoteSimulcastControl(uint32_t ssrc, uint8_t layer_mask, bool flag) override;

 private:
  Clock* const clock_;
  const std::vector<uint32_t> ssrcs_;
  VideoStreamEncoderInterface* const video_stream_encoder_;
  const VexoGlobalConfig* const global_config_;
  std::atomic<RtpVideoSender*> rtp_video_sender_{nullptr};
  const int min_keyframe_send_interval_ms_;

  std::mutex mutex_;
  int64_t time_last_intra_request_ms_ = -1;  // under mutex_
  // Only the remote simulcast control callback touches it, on one thread.
  int64_t last_remote_layers_requested_ = -1;
};

}  // namespace vrtc

#endif  // VIDEO_ENCODER_RTCP_FEEDBACK_H_
