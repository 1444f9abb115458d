// A send channel stand-in that really sends: each 10 ms frame goes through an
// audio encoder, and every encoded packet through the RTP sender's audio path
// into a transport, so end-to-end tests see real RTP. Measurements and other
// inputs behave as in test::FakeChannelSend.
//
//   test::RtpAudioChannelSend channel(&clock, &transport, global.get(), /*ssrc=*/1234);
//   channel.SetEncoder(111, factory->MakeAudioEncoder(111, {"opus", 48000, 2}, {}));   // or
//   through the stream's configuration
//   channel.StartSend(64000);
//   channel.ProcessAndEncodeAudio(std::move(frame));   // an RTP packet every 20 ms
#ifndef TEST_AUDIO_RTP_AUDIO_CHANNEL_SEND_H_
#define TEST_AUDIO_RTP_AUDIO_CHANNEL_SEND_H_

#include <memory>
#include <utility>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/audio_encoder.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "rtc_base/buffer.h"
#include "test/audio/fake_channel_send.h"

namespace test {

class RtpAudioChannelSend : public FakeChannelSend {
 public:
  RtpAudioChannelSend(vrtc::Clock* clock, vrtc::Transport* transport,
                      const ::VexoGlobalConfig* global_config, uint32_t ssrc) {
    vrtc::RTPSender::Configuration config;
    config.audio = true;
    config.clock = clock;
    config.local_media_ssrc = ssrc;
    config.outgoing_transport = transport;
    config.paced_sender = &pacer_;
    config.global_config = global_config;
    rtp_sender_ = std::make_unique<vrtc::RTPSender>(config);
    audio_ = std::make_unique<vrtc::RTPSenderAudio>(clock, nullptr, rtp_sender_.get());
  }

  void SetEncoder(int payload_type, std::unique_ptr<vrtc::AudioEncoder> new_encoder) override {
    FakeChannelSend::SetEncoder(payload_type, std::move(new_encoder));
    if (!encoder) return;
    audio_->RegisterAudioPayload("opus", static_cast<int8_t>(payload_type),
                                 encoder->RtpTimestampRateHz(), encoder->NumChannels(), 0);
  }

  // Telephone events leave as RFC 4733 packets with the next audio frames.
  void SetSendTelephoneEventPayloadType(int payload_type, int payload_frequency) override {
    FakeChannelSend::SetSendTelephoneEventPayloadType(payload_type, payload_frequency);
    audio_->RegisterAudioPayload("telephone-event", static_cast<int8_t>(payload_type),
                                 static_cast<uint32_t>(payload_frequency), 0, 0);
  }
  bool SendTelephoneEventOutband(int event, int duration_ms) override {
    FakeChannelSend::SendTelephoneEventOutband(event, duration_ms);
    return audio_->SendTelephoneEvent(static_cast<uint8_t>(event),
                                      static_cast<uint16_t>(duration_ms), 10) == 0;
  }

  void StartSend(int max_bitrate_bps) override {
    FakeChannelSend::StartSend(max_bitrate_bps);
    rtp_sender_->SetSendingMediaStatus(true);
  }
  void StopSend() override {
    FakeChannelSend::StopSend();
    rtp_sender_->SetSendingMediaStatus(false);
  }

  void ProcessAndEncodeAudio(std::unique_ptr<vrtc::AudioFrame> frame) override {
    ++frames;
    if (!encoder) return;
    rtc::Buffer encoded;
    const vrtc::AudioEncoder::EncodedInfo info = encoder->Encode(
        rtp_timestamp_,
        absl::Span<const int16_t>(frame->data(), frame->samples_per_channel_ * frame->num_channels_),
        &encoded);
    rtp_timestamp_ += static_cast<uint32_t>(frame->samples_per_channel_);
    if (info.encoded_bytes == 0) return;
    audio_->SendAudio(vrtc::AudioFrameType::kAudioFrameSpeech,
                      static_cast<int8_t>(encoder_payload_type),
                      info.encoded_timestamp, encoded.data(), encoded.size());
    // No pacing here: every queued packet goes straight out.
    for (auto& packet : pacer_.Take()) rtp_sender_->TrySendPacket(packet.get(), vrtc::PacedPacketInfo());
  }

 private:
  vrtc::rtp_test::RecordingPacer pacer_;
  std::unique_ptr<vrtc::RTPSender> rtp_sender_;
  std::unique_ptr<vrtc::RTPSenderAudio> audio_;
  uint32_t rtp_timestamp_ = 0;
};

}  // namespace test

#endif  // TEST_AUDIO_RTP_AUDIO_CHANNEL_SEND_H_
