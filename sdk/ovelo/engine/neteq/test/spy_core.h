// A jitter-buffer core for the handle's tests: a real core (made by the
// default factory, on the clock the test gives) that records what reaches
// it and lets a test replace the figures a handle reshapes or reacts to
// (target delay, filtered delay, NACK list, buffer size, packet infos).
//
//   vrtc::ovelo::test::SpyCoreFactory factory(&clock);
//   ovelo::OveloNetEqM124Impl impl(&FakeNanos, &factory);
//   factory.core()->target_delay_ms = 800;
//   EXPECT_EQ(1u, factory.core()->maximum_delays.size());
#ifndef SDK_OVELO_ENGINE_NETEQ_TEST_SPY_CORE_H_
#define SDK_OVELO_ENGINE_NETEQ_TEST_SPY_CORE_H_

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio/audio_frame.h"
#include "api/neteq/neteq.h"
#include "modules/audio_coding/neteq/default_neteq_factory.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace ovelo {
namespace test {

// A clock the test moves by hand.
class ManualClock : public Clock {
 public:
  // Returns now_us as is; a test moves time by writing that field.
  int64_t CurrentTime() override { return now_us; }
  // The microsecond value is passed through as the NTP value, with no epoch shift.
  uint64_t ConvertTimestampToNtpTime(int64_t time_us) override {
    return static_cast<uint64_t>(time_us);
  }
  // Starts at 1 000 000 us, one second.
  int64_t now_us = 1000000;
};

// Forwards every NetEq call to the real core. Insert, maximum-delay and NACK-enable calls are
// counted or recorded first, and the optional replacements overwrite selected outputs afterwards.
class SpyCore : public NetEq {
 public:
  explicit SpyCore(std::unique_ptr<NetEq> real) : real_(std::move(real)) {}

  // Replacements (absent: the real core answers).
  absl::optional<int> target_delay_ms;
  absl::optional<int> filtered_delay_ms;
  // When engaged, this is returned whatever the rtt. An engaged empty vector yields an empty list.
  absl::optional<std::vector<uint16_t>> nack_list;
  // Overwrites only this one field, in both NetworkStatistics and CurrentNetworkStatistics; the
  // other figures stay real.
  absl::optional<uint16_t> current_buffer_size_ms;
  absl::optional<RtpPacketInfos> packet_infos;
  // Records.
  int inserted_packets = 0;
  int inserted_empty_packets = 0;
  std::vector<int> maximum_delays;
  std::vector<size_t> nack_sizes;

  // Both InsertPacket overloads count into the same field, and they count even when the real core
  // returns an error.
  int InsertPacket(const RTPHeader& header, absl::Span<const uint8_t> payload) override {
    ++inserted_packets;
    return real_->InsertPacket(header, payload);
  }
  int InsertPacket(const RTPHeader& header, const absl::optional<PacketSideInfo>& side_info,
                   absl::Span<const uint8_t> payload) override {
    ++inserted_packets;
    return real_->InsertPacket(header, side_info, payload);
  }
  void InsertEmptyPacket(const RTPHeader& header) override {
    ++inserted_empty_packets;
    real_->InsertEmptyPacket(header);
  }
  int GetAudio(AudioFrame* frame, bool* muted, int* current_sample_rate_hz,
               absl::optional<Operation> action_override) override {
    const int result = real_->GetAudio(frame, muted, current_sample_rate_hz, action_override);
    // Written after the real call, so it replaces whatever the real core put in the frame,
    // whatever the result.
    if (packet_infos) frame->packet_infos_ = *packet_infos;
    return result;
  }
  void SetCodecs(const std::map<int, SdpAudioFormat>& codecs) override {
    real_->SetCodecs(codecs);
  }
  bool RegisterPayloadType(int payload_type, const SdpAudioFormat& format) override {
    return real_->RegisterPayloadType(payload_type, format);
  }
  int RemovePayloadType(uint8_t payload_type) override {
    return real_->RemovePayloadType(payload_type);
  }
  void RemoveAllPayloadTypes() override { real_->RemoveAllPayloadTypes(); }
  bool SetMinimumDelay(int delay_ms) override { return real_->SetMinimumDelay(delay_ms); }
  bool SetMaximumDelay(int delay_ms) override {
    // Recorded before forwarding, so values the real core rejects are listed too.
    maximum_delays.push_back(delay_ms);
    return real_->SetMaximumDelay(delay_ms);
  }
  bool SetBaseMinimumDelayMs(int delay_ms) override {
    return real_->SetBaseMinimumDelayMs(delay_ms);
  }
  int GetBaseMinimumDelayMs() const override { return real_->GetBaseMinimumDelayMs(); }
  // value_or evaluates its argument, so the real core is queried even when the replacement is set.
  int TargetDelayMs() const override { return target_delay_ms.value_or(real_->TargetDelayMs()); }
  int FilteredCurrentDelayMs() const override {
    return filtered_delay_ms.value_or(real_->FilteredCurrentDelayMs());
  }
  int NetworkStatistics(NetEqNetworkStatistics* stats) override {
    const int result = real_->NetworkStatistics(stats);
    if (current_buffer_size_ms) stats->current_buffer_size_ms = *current_buffer_size_ms;
    return result;
  }
  NetEqNetworkStatistics CurrentNetworkStatistics() const override {
    NetEqNetworkStatistics stats = real_->CurrentNetworkStatistics();
    if (current_buffer_size_ms) stats.current_buffer_size_ms = *current_buffer_size_ms;
    return stats;
  }
  NetEqLifetimeStatistics GetLifetimeStatistics() const override {
    return real_->GetLifetimeStatistics();
  }
  NetEqOperationsAndState GetOperationsAndState() const override {
    return real_->GetOperationsAndState();
  }
  absl::optional<uint32_t> GetPlayoutTimestamp() const override {
    return real_->GetPlayoutTimestamp();
  }
  int last_output_sample_rate_hz() const override { return real_->last_output_sample_rate_hz(); }
  absl::optional<DecoderFormat> GetDecoderFormat(int payload_type) const override {
    return real_->GetDecoderFormat(payload_type);
  }
  void FlushBuffers() override { real_->FlushBuffers(); }
  void EnableNack(size_t max_size) override {
    // DisableNack is not recorded, only each EnableNack size.
    nack_sizes.push_back(max_size);
    real_->EnableNack(max_size);
  }
  void DisableNack() override { real_->DisableNack(); }
  std::vector<uint16_t> GetNackList(int64_t rtt_ms) const override {
    return nack_list ? *nack_list : real_->GetNackList(rtt_ms);
  }
  int SyncBufferSizeMs() const override { return real_->SyncBufferSizeMs(); }

 private:
  // The spy owns the real core, and the real core is destroyed with it.
  const std::unique_ptr<NetEq> real_;
};

// Makes one spy core on `clock` (whatever clock the receiver passes).
class SpyCoreFactory : public NetEqFactory {
 public:
  // clock_ is not owned and must outlive every core made here.
  explicit SpyCoreFactory(Clock* clock) : clock_(clock) {}

  // The Clock* argument is ignored, so the core runs on the test's clock, not the receiver's.
  std::unique_ptr<NetEq> CreateNetEq(const NetEq::Config& config,
                                     const rtc::ovelo::scoped_refptr<AudioDecoderFactory>& decoders,
                                     Clock*) const override {
    auto core = std::make_unique<SpyCore>(DefaultNetEqFactory().CreateNetEq(config, decoders, clock_));
    // Overwritten on each call, so core() names the latest core. The pointer stays valid only
    // while the caller holds the returned unique_ptr.
    core_ = core.get();
    return core;
  }
  SpyCore* core() const { return core_; }

 private:
  Clock* const clock_;
  // Mutable because CreateNetEq is const.
  mutable SpyCore* core_ = nullptr;
};

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_ENGINE_NETEQ_TEST_SPY_CORE_H_
