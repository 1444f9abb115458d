// The send channel's hold on the RTP audio sender. The RTP layer and the
// audio coding module each name their own frame-type enumeration
// AudioFrameType, so no file may see both declarations: the channel talks
// to the RTP audio sender only through this class, with frame types as the
// plain numbers both share (1 speech, 2 comfort noise).
//
//   vrtc::voe::ChannelRtpAudioSender sender(clock, std::move(fec_sender), module->RtpSender());
//   sender.SendAudio(/*frame_type=*/1, payload_type, timestamp, payload, size);
#ifndef AUDIO_INTERNAL_CHANNEL_RTP_AUDIO_SENDER_H_
#define AUDIO_INTERNAL_CHANNEL_RTP_AUDIO_SENDER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vrtc {

class AudioFECSender;
class Clock;
class RTPSender;
class RTPSenderAudio;

namespace voe {

class ChannelRtpAudioSender {
 public:
  // `fec_sender` may be null.
  ChannelRtpAudioSender(Clock* clock, std::unique_ptr<AudioFECSender> fec_sender,
                        RTPSender* rtp_sender);
  ~ChannelRtpAudioSender();
  ChannelRtpAudioSender(const ChannelRtpAudioSender&) = delete;
  ChannelRtpAudioSender& operator=(const ChannelRtpAudioSender&) = delete;

  void RegisterAudioPayload(const std::string& name, int payload_type, int frequency,
                            size_t channels);
  void SetAudioLevel(int level_dbov);
  bool SendAudio(int frame_type, int payload_type, uint32_t rtp_timestamp,
                 const uint8_t* payload, size_t size);
  bool SendTelephoneEvent(int event, int duration_ms, int level);
  void RegisterFecExtension(RtpExtensionType type, int id);
  void SetFecMid(const std::string& mid, int id);
  bool SetAudioFecLevel(int level);
  void SetAllowRetransmissionOfFecPackets(bool allow);
  void UpdatePacketLossRate(float loss_ratio);
  uint32_t AudioSendRate() const;
  uint32_t AudioFecSendRate() const;

 private:
  std::unique_ptr<RTPSenderAudio> sender_;
};

}  // namespace voe
}  // namespace vrtc

#endif  // AUDIO_INTERNAL_CHANNEL_RTP_AUDIO_SENDER_H_
