/*
 * Turns the RTCP feedback of one video send stream into encoder calls. RTCP key-frame requests
 * pass a time gate held under mutex_, while media-transport requests pass only for the first SSRC.
 * Loss notifications are translated through the RTP video sender published in an atomic pointer,
 * and remote simulcast control becomes a per-SSRC active list plus, with EnableReduceFps2, a
 * frame-rate request.
 */
#include "video/encoder_rtcp_feedback.h"

#include <string>

#include "call/rtp_video_sender.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"
#include "video/video_stream_encoder_interface.h"

namespace vrtc {

EncoderRtcpFeedback::EncoderRtcpFeedback(Clock* clock, const std::vector<uint32_t>& ssrcs,
                                         VideoStreamEncoderInterface* encoder,
                                         const VexoGlobalConfig* global_config)
    : clock_(clock),
      ssrcs_(ssrcs),
      video_stream_encoder_(encoder),
      global_config_(global_config != nullptr ? global_config : VexoGlobalConfig::GetInstance()),
      // The trial store carries no key values, so the interval trial can
      // never give its key here.
      min_keyframe_send_interval_ms_(kDefaultMinKeyframeSendIntervalMs) {}

void EncoderRtcpFeedback::SetRtpVideoSender(RtpVideoSender* sender) {
  // Release pairs with the acquire load in OnReceivedLossNotification, so a reader that sees the
  // sender also sees what the storing thread did before the store.
  rtp_video_sender_.store(sender, std::memory_order_release);
}

void EncoderRtcpFeedback::OnReceivedIntraFrameRequest(uint32_t ssrc) {
  const int64_t now_ms = clock_->NowMs();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // -1 means no request yet, so the first one always passes, even on a clock below 300 ms; after
    // that, with a request at 10000, 10299 is dropped and 10300 passes. Only accepted requests
    // move the timestamp, so dropped ones do not extend the gate.
    if (time_last_intra_request_ms_ >= 0 &&
        time_last_intra_request_ms_ + min_keyframe_send_interval_ms_ > now_ms) {
      return;
    }
    time_last_intra_request_ms_ = now_ms;
  }
  // The encoder is called outside the lock.
  RTC_LOG(LS_INFO) << " SendKeyFrame OnReceivedIntraFrameRequest:" << ssrc;
  video_stream_encoder_->SendKeyFrame();
}

void EncoderRtcpFeedback::OnKeyFrameRequested(uint64_t channel_id) {
  // channel_id is compared with the first SSRC widened to 64 bits; an empty list rejects every id.
  if (ssrcs_.empty() || channel_id != ssrcs_[0]) {
    RTC_LOG(LS_INFO) << "Key frame request on unknown channel id " << channel_id << " expected "
                     << (ssrcs_.empty() ? 0 : ssrcs_[0]);
    return;
  }
  RTC_LOG(LS_INFO) << " SendKeyFrame OnKeyFrameRequested";
  video_stream_encoder_->SendKeyFrame();
}

void EncoderRtcpFeedback::OnReceivedLossNotification(uint32_t ssrc,
                                                     uint16_t seq_num_of_last_decodable,
                                                     uint16_t seq_num_of_last_received,
                                                     bool decodability_flag) {
  RtpVideoSender* sender = rtp_video_sender_.load(std::memory_order_acquire);
  // Nothing can be translated before the sender is known.
  if (sender == nullptr) return;
  const uint16_t seq_nums[] = {seq_num_of_last_decodable, seq_num_of_last_received};
  const std::vector<RtpSequenceNumberMap::Info> infos =
      sender->GetSentRtpPacketInfos(ssrc, seq_nums);
  // When fewer than two entries come back, nothing is reported.
  if (infos.size() < 2) return;

  VideoEncoder::LossNotification notification;
  notification.timestamp_of_last_decodable = infos[0].timestamp;
  notification.timestamp_of_last_received = infos[1].timestamp;
  const bool flag = decodability_flag;
  const RtpSequenceNumberMap::Info& last = infos[1];
  if (last.is_first && last.is_last) {
    // The whole frame is the one packet: the flag speaks for both.
    notification.dependencies_of_last_received_decodable = flag;
    notification.last_received_decodable = flag;
  } else if (last.is_first) {
    notification.dependencies_of_last_received_decodable = flag;
    if (!flag) notification.last_received_decodable = false;
  } else if (last.is_last) {
    if (flag) notification.dependencies_of_last_received_decodable = true;
    notification.last_received_decodable = flag;
  } else {
    if (flag) {
      notification.dependencies_of_last_received_decodable = true;
    } else {
      notification.last_received_decodable = false;
    }
  }
  video_stream_encoder_->OnLossNotification(notification);
}

void EncoderRtcpFeedback::OnRemoteSimulcastControl(uint32_t ssrc, uint8_t layer_mask, bool flag) {
  bool known = false;
  // An SSRC outside the list returns without touching layers or frame rate.
  for (uint32_t own : ssrcs_) known = known || own == ssrc;
  if (!known) return;

  // An empty mask becomes 2 (layer 1) with the flag, else 1 (layer 0); mask 0x5 over three SSRCs
  // gives {true, false, true}.
  const int64_t layers = layer_mask != 0 ? layer_mask : (flag ? 2 : 1);
  // The encoder hears only changes; the -1 start lets the first request through.
  if (layers != last_remote_layers_requested_) {
    RTC_LOG(LS_INFO) << "new css " << ssrc << " layers " << layers
                     << " last_remote_layers_requested_ " << last_remote_layers_requested_;
    last_remote_layers_requested_ = layers;
    std::vector<bool> active(ssrcs_.size());
    std::string text = "{ ";
    for (size_t i = 0; i < ssrcs_.size(); ++i) {
      active[i] = ((layers >> (i % 32)) & 1) != 0;
      text += active[i] ? "1 " : "0 ";
    }
    text += " }";
    RTC_LOG(LS_INFO) << "actives " << text;
    video_stream_encoder_->UpdateDynamicSimulcast(active);
  }
  // Sent on every call for a known SSRC, changed layers or not: 2 for an empty mask, -1 otherwise.
  if (global_config_->EnableReduceFps2) {
    video_stream_encoder_->SetEncoderFps(layer_mask == 0 ? 2 : -1);
  }
}

}  // namespace vrtc
