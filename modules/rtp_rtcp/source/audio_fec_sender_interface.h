// What the audio RTP sender needs of the audio Reed-Solomon FEC sender: every
// outgoing audio packet goes in and the repair packets for it come out, and
// the sender forwards the protection settings it is given.
//
//   std::unique_ptr<vrtc::AudioFECSenderInterface> fec = ...;  // the audio FEC sender
//   for (auto& repair : fec->AddPacketAndGenerateFec(media_packet))
//     SendToNetwork(std::move(repair));   // before the media packet
#ifndef MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_SENDER_INTERFACE_H_
#define MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_SENDER_INTERFACE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace vrtc {

class AudioFECSenderInterface {
 public:
  virtual ~AudioFECSenderInterface() = default;

  // Records the media packet; returns the repair packets (possibly none)
  // that protect it, to be sent along with it.
  virtual std::vector<std::unique_ptr<RtpPacketToSend>> AddPacketAndGenerateFec(
      const RtpPacketToSend& packet) = 0;
  // Network quality: RTT and loss in 1/256 units.
  virtual void OnNetWorkQuality(int64_t rtt_ms, int loss_fraction) = 0;
  // Extra redundancy (the active-NACK level 0..3 by default).
  virtual void SetFecGain(int gain) = 0;
  // An explicit level; false when the sender does not take one.
  virtual bool SetAudioFecLevel(int level) = 0;
  virtual void RegisterFecExtension(RtpExtensionType type, int id) = 0;
  virtual void SetMid(const std::string& mid) = 0;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_SOURCE_AUDIO_FEC_SENDER_INTERFACE_H_
