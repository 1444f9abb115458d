// vrtc::RtpTransceiver: the senders and receivers of one media section with
// the channel that carries them, its mid and negotiated directions, and the
// codecs the application prefers. It also relays the channel's first-frame
// diagnostics to its senders and receivers.
//
//   auto transceiver = rtc::make_ref_counted<vrtc::RtpTransceiver>(sender_proxy, receiver_proxy,
//                                                                  channel_manager);
//   transceiver->SignalNegotiationNeeded.connect(this, &Connection::OnNegotiationNeeded);
//   transceiver->SetChannel(voice_channel);   // senders and receivers follow
//   transceiver->set_current_direction(vrtc::RtpTransceiverDirection::kSendRecv);
//
// Two forms: one media type with any number of senders and receivers (no
// channel manager), or exactly one sender and one receiver with a channel
// manager for the codec capabilities. Signalling thread only; the first-frame
// callbacks arrive on the channel's reporting thread and only log and relay.
#ifndef PC_RTP_TRANSCEIVER_H_
#define PC_RTP_TRANSCEIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtp_receiver_proxy.h"
#include "api/rtp_sender_proxy.h"
#include "api/rtp_transceiver_interface.h"
#include "media/base/first_frame_callback.h"
#include "pc/rtp_receiver.h"
#include "pc/rtp_sender.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/sigslot.h"

namespace rtcmedia {
class ChannelInterface;
class ChannelManager;
}  // namespace rtcmedia

namespace vrtc {

class RtpTransceiver : public rtc::RefCountedObject<RtpTransceiverInterface>,
                       public sigslot::has_slots<>,
                       public rtcmedia::VideoFirstFrameReceivedCallback,
                       public rtcmedia::AudioFirstFrameReceivedCallback,
                       public rtcmedia::VideoFirstFrameSentCallback,
                       public rtcmedia::AudioFirstFrameSentCallback {
 public:
  using SenderProxy = RtpSenderProxyWithInternal<RtpSenderInternal>;
  using ReceiverProxy = RtpReceiverProxyWithInternal<RtpReceiverInternal>;

  // Multi-sender form.
  explicit RtpTransceiver(rtcmedia::MediaType media_type);
  // Single-pair form; the media type is the sender's.
  RtpTransceiver(rtc::scoped_refptr<SenderProxy> sender, rtc::scoped_refptr<ReceiverProxy> receiver,
                 rtcmedia::ChannelManager* channel_manager);
  ~RtpTransceiver() override;

  RtpTransceiver(const RtpTransceiver&) = delete;
  RtpTransceiver& operator=(const RtpTransceiver&) = delete;

  // Raised by a direction change the application made.
  sigslot::signal<> SignalNegotiationNeeded;

  rtcmedia::ChannelInterface* channel() const { return channel_; }
  // Gives the senders and receivers the channel's media channel (null
  // detaches and stops the receivers). A stopped transceiver takes no new
  // channel.
  void SetChannel(rtcmedia::ChannelInterface* channel);

  void AddSender(rtc::scoped_refptr<SenderProxy> sender);
  // Stops and drops the sender; false when it is not this transceiver's.
  bool RemoveSender(RtpSenderInterface* sender);
  std::vector<rtc::scoped_refptr<SenderProxy>> senders() const { return senders_; }
  void AddReceiver(rtc::scoped_refptr<ReceiverProxy> receiver);
  bool RemoveReceiver(RtpReceiverInterface* receiver);
  std::vector<rtc::scoped_refptr<ReceiverProxy>> receivers() const { return receivers_; }
  // The only sender's / receiver's internal object.
  rtc::scoped_refptr<RtpSenderInternal> sender_internal() const;
  rtc::scoped_refptr<RtpReceiverInternal> receiver_internal() const;

  void set_mid(const absl::optional<std::string>& mid) { mid_ = mid; }
  absl::optional<size_t> mline_index() const { return mline_index_; }
  void set_mline_index(absl::optional<size_t> index) { mline_index_ = index; }
  bool created_by_addtrack() const { return created_by_addtrack_; }
  void set_created_by_addtrack(bool created) { created_by_addtrack_ = created; }
  bool has_ever_been_used_to_send() const { return has_ever_been_used_to_send_; }
  // After a description was applied.
  void set_current_direction(RtpTransceiverDirection direction);
  void set_fired_direction(RtpTransceiverDirection direction) { fired_direction_ = direction; }
  // The direction without the negotiation-needed signal: for changes the
  // connection makes itself while negotiating (rollback, offer_to_receive).
  void set_direction(RtpTransceiverDirection direction) { direction_ = direction; }

  // RtpTransceiverInterface.
  rtcmedia::MediaType media_type() const override { return media_type_; }
  absl::optional<std::string> mid() const override { return mid_; }
  rtc::scoped_refptr<RtpSenderInterface> sender() const override;
  rtc::scoped_refptr<RtpReceiverInterface> receiver() const override;
  bool stopped() const override { return stopped_; }
  RtpTransceiverDirection direction() const override { return direction_; }
  void SetDirection(RtpTransceiverDirection new_direction) override;
  absl::optional<RtpTransceiverDirection> current_direction() const override { return current_direction_; }
  absl::optional<RtpTransceiverDirection> fired_direction() const override { return fired_direction_; }
  void Stop() override;
  RTCError SetCodecPreferences(rtc::ArrayView<RtpCodecCapability> codecs) override;
  std::vector<RtpCodecCapability> codec_preferences() const override { return codec_preferences_; }

  // First-frame diagnostics of the channel, relayed.
  void OnVideoFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstKeyPacketReceived(void*, uint32_t, int64_t) override {}
  void OnVideoFirstKeyFrameComplete(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFramePreDecode(void*, int64_t) override {}
  void OnVideoFirstFrameDecoded(void* source, int64_t abs_tm) override;
  void OnAudioFirstPacketReceived(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFrameCapture(void* source, int64_t abs_tm) override;
  void OnVideoFirstFramePreEncode(void*, int64_t) override {}
  void OnVideoFirstFrameEncoded(void* source, int64_t abs_tm) override;
  void OnVideoFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnVideoFirstFrameSent(void* source, uint32_t ssrc, int64_t abs_tm) override;
  void OnAudioFirstPacketSent(void* source, uint32_t ssrc, int64_t abs_tm) override;

 private:
  // Stores this transceiver's callbacks in the channel (null pointers when
  // `unregister`); only while "support_first_frame_callback" is on.
  void RegisterFirstFrameCallbacks(rtcmedia::ChannelInterface* channel, bool unregister);

  const bool single_pair_;
  const rtcmedia::MediaType media_type_;
  std::vector<rtc::scoped_refptr<SenderProxy>> senders_;
  std::vector<rtc::scoped_refptr<ReceiverProxy>> receivers_;
  bool stopped_ = false;
  RtpTransceiverDirection direction_ = RtpTransceiverDirection::kInactive;
  absl::optional<RtpTransceiverDirection> current_direction_;
  absl::optional<RtpTransceiverDirection> fired_direction_;
  absl::optional<std::string> mid_;
  absl::optional<size_t> mline_index_;
  bool created_by_addtrack_ = false;
  bool has_ever_been_used_to_send_ = false;
  rtcmedia::ChannelInterface* channel_ = nullptr;
  rtcmedia::ChannelManager* const channel_manager_;
  std::vector<RtpCodecCapability> codec_preferences_;
};

// Equal in every field of the capability.
bool SameCodecCapability(const RtpCodecCapability& a, const RtpCodecCapability& b);

}  // namespace vrtc

#endif  // PC_RTP_TRANSCEIVER_H_
