/*
 * Forwards each call of the send channel to an owned RTPSenderAudio, converting the channel's
 * plain integers into the narrower integer types and enumerations that sender takes. The
 * constructor builds that sender from the clock, the FEC sender, whose ownership moves in, and the
 * RTP sender pointer. No conversion here checks ranges, so callers must pass values that fit the
 * target types.
 */
#include "audio/internal/channel_rtp_audio_sender.h"

#include <utility>

#include "modules/rtp_rtcp/source/audio_fec_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"

namespace vrtc {
namespace voe {

ChannelRtpAudioSender::ChannelRtpAudioSender(Clock* clock,
                                             std::unique_ptr<AudioFECSender> fec_sender,
                                             RTPSender* rtp_sender)
    : sender_(std::make_unique<RTPSenderAudio>(clock, std::move(fec_sender), rtp_sender)) {}

ChannelRtpAudioSender::~ChannelRtpAudioSender() = default;

void ChannelRtpAudioSender::RegisterAudioPayload(const std::string& name, int payload_type,
                                                 int frequency, size_t channels) {
  // payload_type must stay within int8_t (0..127 for RTP payload types) to survive the cast, and
  // frequency is passed as an unsigned 32-bit rate.
  sender_->RegisterAudioPayload(name, static_cast<int8_t>(payload_type),
                                static_cast<uint32_t>(frequency), channels, 0);
}

void ChannelRtpAudioSender::SetAudioLevel(int level_dbov) {
  // Cast straight to uint8_t, so the level must already lie in 0..255; nothing here clamps it.
  sender_->SetAudioLevel(static_cast<uint8_t>(level_dbov));
}

bool ChannelRtpAudioSender::SendAudio(int frame_type, int payload_type, uint32_t rtp_timestamp,
                                      const uint8_t* payload, size_t size) {
  // The integer becomes the RTP layer's AudioFrameType by a plain cast, so only values that
  // enumeration defines may be passed.
  return sender_->SendAudio(static_cast<AudioFrameType>(frame_type),
                            static_cast<int8_t>(payload_type), rtp_timestamp, payload, size);
}

// Success means the underlying call returned 0. The duration is narrowed to 16 bits and the event
// and level to 8 bits, so a duration over 65535 ms does not fit.
bool ChannelRtpAudioSender::SendTelephoneEvent(int event, int duration_ms, int level) {
  return sender_->SendTelephoneEvent(static_cast<uint8_t>(event),
                                     static_cast<uint16_t>(duration_ms),
                                     static_cast<uint8_t>(level)) == 0;
}

void ChannelRtpAudioSender::RegisterFecExtension(RtpExtensionType type, int id) {
  sender_->RegisterFecExtension(type, id);
}

void ChannelRtpAudioSender::SetFecMid(const std::string& mid, int id) {
  sender_->SetFecMid(mid, id);
}

bool ChannelRtpAudioSender::SetAudioFecLevel(int level) { return sender_->SetAudioFecLevel(level); }

void ChannelRtpAudioSender::SetAllowRetransmissionOfFecPackets(bool allow) {
  sender_->SetAllowRetransmissionOfFecPackets(allow);
}

void ChannelRtpAudioSender::UpdatePacketLossRate(float loss_ratio) {
  sender_->UpdatePacketLossRate(loss_ratio);
}

uint32_t ChannelRtpAudioSender::AudioSendRate() const { return sender_->AudioSendRate(); }

uint32_t ChannelRtpAudioSender::AudioFecSendRate() const { return sender_->AudioFecSendRate(); }

}  // namespace voe
}  // namespace vrtc
