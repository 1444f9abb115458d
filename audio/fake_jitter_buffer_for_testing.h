// A scriptable jitter buffer for tests of the receive channel and stream:
// records every insertion and hands out the frames a test queued, with the
// speech type, packet information, playout timestamp and delays it chose.
//
//   auto buffer = std::make_unique<vrtc::voe::FakeJitterBufferForTesting>();
//   buffer->QueueFrame(vrtc::voe::FakeJitterBufferForTesting::ScriptedFrame());
//   FakeJitterBufferForTesting* seen = buffer.get();   // keep before moving
#ifndef AUDIO_FAKE_JITTER_BUFFER_FOR_TESTING_H_
#define AUDIO_FAKE_JITTER_BUFFER_FOR_TESTING_H_

#include <deque>
#include <mutex>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/rtp_packet_info.h"
#include "audio/channel_receive_jitter_buffer.h"

namespace vrtc {
namespace voe {

class FakeJitterBufferForTesting : public ChannelJitterBuffer {
 public:
  struct Inserted {
    ParsedRtpHeader header;
    std::vector<uint8_t> payload;
    bool payload_was_null = false;
  };
  struct ScriptedFrame {
    AudioFrame::SpeechType speech_type = AudioFrame::kNormalSpeech;
    std::vector<RtpPacketInfo> packet_infos;
    uint32_t rtp_timestamp = 0;
    size_t num_channels = 1;
    // Every sample gets this value.
    int16_t sample_value = 0;
    bool muted = false;
    bool fail = false;
  };

  // Inserts.
  int InsertPacket(const ParsedRtpHeader& header, const uint8_t* payload, size_t length) override;
  std::vector<Inserted> inserted() const;
  size_t inserted_count() const;
  // Benchmarks and fuzzers only count the insertions.
  void set_keep_inserted(bool keep);

  // Frames: the queued ones in order, then the last one again (timestamps
  // advancing by 10 ms) so that a long run needs one script entry.
  void QueueFrame(const ScriptedFrame& frame);
  int GetAudio(int sample_rate_hz, AudioFrame* frame, bool* muted) override;

  void SetCodecs(const std::map<int, SdpAudioFormat>& codecs) override;
  std::map<int, SdpAudioFormat> codecs() const;
  absl::optional<std::pair<int, SdpAudioFormat>> LastDecoder() const override;
  void set_last_decoder(absl::optional<std::pair<int, SdpAudioFormat>> decoder);
  absl::optional<int> LastPacketSampleRate() const override;
  int LastOutputSampleRate() const override;
  absl::optional<uint32_t> PlayoutTimestamp() const override;
  void set_playout_timestamp(absl::optional<uint32_t> timestamp);
  int FilteredCurrentDelayMs() const override;
  void set_filtered_current_delay_ms(int delay_ms);
  int TargetDelayMs() const override;
  void SetMinimumDelay(int delay_ms) override;
  int minimum_delay_ms() const;
  void SetMaximumDelay(int delay_ms) override;
  void ResetInitialDelay() override {}
  void FlushBuffers() override {}
  bool SetBaseMinimumDelayMs(int delay_ms) override;
  int GetBaseMinimumDelayMs() const override;
  void EnableNack(size_t max_packets) override;
  void DisableNack() override;
  absl::optional<size_t> nack_max_packets() const;
  std::vector<uint16_t> GetNackList(int64_t rtt_ms) const override;
  void set_nack_list(std::vector<uint16_t> list);
  // How often the channel asked for the list (each NACK pass asks once).
  int nack_list_requests() const;
  DecodingCallStats GetDecodingCallStatistics() const override;
  ChannelNetworkStatistics GetNetworkStatistics() const override;
  void set_network_statistics(const ChannelNetworkStatistics& statistics);
  void UpdateNetworkInfo(int delay_ms, int64_t jitter_ms, int64_t rtt_ms,
                         float fraction_lost) override;
  int network_info_updates() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Inserted> inserted_;
  size_t inserted_count_ = 0;
  bool keep_inserted_ = true;
  std::deque<ScriptedFrame> frames_;
  ScriptedFrame last_frame_;
  uint32_t repeat_timestamp_ = 0;
  int last_output_rate_ = 0;
  std::map<int, SdpAudioFormat> codecs_;
  absl::optional<std::pair<int, SdpAudioFormat>> last_decoder_;
  absl::optional<uint32_t> playout_timestamp_;
  int filtered_delay_ms_ = 0;
  int minimum_delay_ms_ = 0;
  int base_minimum_delay_ms_ = 0;
  absl::optional<size_t> nack_max_packets_;
  std::vector<uint16_t> nack_list_;
  mutable int nack_list_requests_ = 0;
  int calls_ = 0;
  int network_info_updates_ = 0;
  ChannelNetworkStatistics network_statistics_;
};

}  // namespace voe
}  // namespace vrtc

#endif  // AUDIO_FAKE_JITTER_BUFFER_FOR_TESTING_H_
