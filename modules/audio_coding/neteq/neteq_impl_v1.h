// vrtc::NetEqImplV1: the jitter-buffer interface over the audio engine
// library's jitter buffer (ovelo/ovelo_netEq_interface.h). It owns one engine
// handle, converts records both ways under one lock, and answers the
// operations the engine does not offer with fixed values.
//
//   // NetEq::Create builds it while "rtc_netEq_v1_enable" is true:
//   std::unique_ptr<vrtc::NetEq> neteq(new vrtc::NetEqImplV1(config));
//   neteq->InsertPacket(header, side_info, payload, size);
//   neteq->GetAudio(&frame, &muted);
//
// The engine keeps its own codec table: RegisterPayloadType reports false,
// and GetDecoderFormat always answers from the engine.
#ifndef MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_V1_H_
#define MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_V1_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/audio_coding/neteq/neteq.h"

struct OveloNetEq;

namespace vrtc {

class NetEqImplV1 final : public NetEq {
 public:
  static constexpr int kNackCapacity = 300;

  explicit NetEqImplV1(const NetEq::Config& config);
  ~NetEqImplV1() override;
  NetEqImplV1(const NetEqImplV1&) = delete;
  NetEqImplV1& operator=(const NetEqImplV1&) = delete;

  int InsertPacket(const ParsedRtpHeader& rtp_header,
                   const absl::optional<RtpPacketSideInfo>& side_info, const uint8_t* payload,
                   size_t payload_length) override;
  void InsertEmptyPacket(const ParsedRtpHeader& rtp_header) override;
  int GetAudio(AudioFrame* audio_frame, bool* muted,
               absl::optional<NetEqOperation> action_override = absl::nullopt) override;
  void SetCodecs(const std::map<int, SdpAudioFormat>& codecs) override;
  bool RegisterPayloadType(int rtp_payload_type, const SdpAudioFormat& audio_format) override;
  int RemovePayloadType(uint8_t rtp_payload_type) override;
  void RemoveAllPayloadTypes() override;
  bool SetMinimumDelay(int delay_ms) override;
  bool SetMaximumDelay(int delay_ms) override;
  bool SetBaseMinimumDelayMs(int delay_ms) override;
  int GetBaseMinimumDelayMs() const override;
  int TargetDelayMs() const override;
  int FilteredCurrentDelayMs() const override;
  int NetworkStatistics(NetEqNetworkStatistics* stats) override;
  NetEqLifetimeStatistics GetLifetimeStatistics() const override;
  NetEqOperationsAndState GetOperationsAndState() const override;
  void EnableVad() override;
  void DisableVad() override;
  absl::optional<uint32_t> GetPlayoutTimestamp() const override;
  int last_output_sample_rate_hz() const override;
  absl::optional<DecoderFormatInfo> GetDecoderFormat(int payload_type) const override;
  void FlushBuffers() override;
  void EnableNack(size_t max_nack_list_size) override;
  void DisableNack() override;
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const override;
  std::vector<uint32_t> LastDecodedTimestamps() const override;
  int SyncBufferSizeMs() const override;

  int instance_index() const { return instance_index_; }

 private:
  void LogCall(const char* operation) const;

  mutable std::mutex mutex_;
  OveloNetEq* handle_ = nullptr;
  const int instance_index_;
  const int nack_capacity_ = kNackCapacity;
  const std::unique_ptr<uint16_t[]> nack_buffer_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_V1_H_
