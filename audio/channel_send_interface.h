// vrtc::voe::ChannelSendInterface: the send channel an audio send stream owns
// (encoder queue, RTP sender, audio FEC sender), as far as the stream's
// bitrate, level and statistics work uses it. The channel itself belongs to
// the audio pipeline's send side; tests give the stream a fake.
//
//   std::unique_ptr<vrtc::voe::ChannelSendInterface> channel = ...;
//   channel->OnBitrateAllocation(update);
//   channel->ProcessAndEncodeAudio(std::move(frame));
#ifndef AUDIO_CHANNEL_SEND_INTERFACE_H_
#define AUDIO_CHANNEL_SEND_INTERFACE_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/audio_codecs/audio_encoder.h"
#include "api/scoped_refptr.h"
#include "call/bitrate_allocator.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"

namespace vrtc {

class AudioFrame;
class FrameEncryptorInterface;
class IAudioFecControllerInterface;
class RtpRtcp;
class RtpTransportControllerSendInterface;

namespace voe {

// What GetRTCPStatistics reports of the sent stream (RTP and RTX together
// unless said otherwise).
struct CallSendStatistics {
  int64_t rtt_ms = 0;
  size_t bytes_sent = 0;
  size_t header_and_padding_bytes_sent = 0;
  // RTP retransmissions only.
  size_t retransmitted_bytes_sent = 0;
  int packets_sent = 0;
  uint64_t retransmitted_packets_sent = 0;
  std::vector<ReportBlockData> report_block_datas;
};

class ChannelSendInterface {
 public:
  virtual ~ChannelSendInterface() = default;

  // The encoder the channel owns from now on.
  virtual void SetEncoder(int payload_type, std::unique_ptr<AudioEncoder> encoder) = 0;
  // Runs `function` on the encoder; not called when there is none.
  virtual void CallEncoder(std::function<void(AudioEncoder*)> function) = 0;

  virtual void StartSend(int max_bitrate_bps) = 0;
  virtual void StopSend() = 0;
  virtual void SetInputMute(bool muted) = 0;
  // Queued to the channel's encoder queue.
  virtual void ProcessAndEncodeAudio(std::unique_ptr<AudioFrame> audio_frame) = 0;
  // Audio that is already encoded.
  virtual void SendEncodedData(const uint8_t* data, size_t length,
                               const AudioEncoder::EncodedInfo& info) = 0;
  virtual void SetSendTelephoneEventPayloadType(int payload_type, int payload_frequency) = 0;
  virtual bool SendTelephoneEventOutband(int event, int duration_ms) = 0;

  // Stores the target as the encoder bitrate and passes the update on.
  virtual void OnBitrateAllocation(const AllocatedRateUpdate& update) = 0;
  // The current encoder bitrate (bps).
  virtual int GetBitrate() const = 0;
  // Measured send rates (bps, 0 when unknown).
  virtual int GetMediaSentBitrate() const = 0;
  virtual int GetFecSentBitrate() const = 0;
  virtual int GetRetransmissionSentBitrate() const = 0;
  virtual int GetTotalSentBitrate() const = 0;

  // The send level on the encoder input, dB below full scale (0..127).
  virtual int GetSendLevel() const = 0;
  // Round-trip time ms, 0 when unknown.
  virtual int64_t GetRTT() const = 0;
  virtual std::vector<RTCPReportBlock> GetRemoteRTCPReportBlocks() const = 0;
  // The average send-side delay the RTP sender last reported.
  virtual int GetSendSideDelayMs() const = 0;
  // Taken and reset; false when there are none for the channel.
  virtual bool GetSendDelayStats(int* samples, int* min_ms, int* max_ms, int* avg_ms) = 0;

  // Redundancy level of the Reed-Solomon FEC sender.
  virtual void SetAudioFecLevel(int level) = 0;
  // Marks the FEC packets the RTP sender sends as sent under high loss.
  virtual void SetFecHighLoss(bool high_loss) = 0;
  virtual void SetAudioFecController(IAudioFecControllerInterface* controller) = 0;

  // The channel's RTP/RTCP module (header extensions are registered there).
  virtual RtpRtcp* GetRtpRtcp() const = 0;
  virtual void SetSendAudioLevelIndicationStatus(bool enable, int id) = 0;

  // RTCP from the network; RTT changes reach the encoder and the
  // retransmission window.
  virtual void ReceivedRTCPPacket(const uint8_t* data, size_t length) = 0;
  virtual CallSendStatistics GetRTCPStatistics() const = 0;
  virtual void ModifyEncoder(std::function<void(std::unique_ptr<AudioEncoder>*)> modifier) = 0;
  virtual ANAStats GetANAStatistics() const = 0;
  virtual void SetRid(const std::string& rid, int extension_id, int repaired_extension_id) = 0;
  virtual void SetMid(const std::string& mid, int extension_id) = 0;
  // At most the first 255 characters are used.
  virtual void SetRTCP_CNAME(const std::string& c_name) = 0;
  virtual void SetExtmapAllowMixed(bool extmap_allow_mixed) = 0;
  virtual void EnableSendTransportSequenceNumber(int id) = 0;
  virtual void RegisterSenderCongestionControlObjects(
      RtpTransportControllerSendInterface* transport, RtcpBandwidthObserver* bandwidth_observer) = 0;
  virtual void ResetSenderCongestionControlObjects() = 0;
  virtual void RegisterCngPayloadType(int payload_type, int payload_frequency) = 0;
  // The peer's burst-loss report (RTCP thread).
  virtual void OnFecBurstLossLength(const rtcp::BurstLossLengthEstimate& estimate) = 0;
  // Uplink loss from transport-wide feedback; the first counts only under
  // the "UseTwccPlrForAna" trial.
  virtual void OnTwccBasedUplinkPacketLossRate(float packet_loss_rate) = 0;
  virtual void OnRecoverableUplinkPacketLossRate(float recoverable_packet_loss_rate) = 0;
  // The level (0..127 dB below full scale) of the last frame sent.
  virtual int GetLastAudioLevel() const = 0;
  // Applied on the encoder queue, before the next encoded frame.
  virtual void SetFrameEncryptor(rtc::scoped_refptr<FrameEncryptorInterface> frame_encryptor) = 0;
};

}  // namespace voe
}  // namespace vrtc

#endif  // AUDIO_CHANNEL_SEND_INTERFACE_H_
