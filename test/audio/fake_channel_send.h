// Stand-ins for the audio send stream's neighbours: a send channel whose
// measurements the test sets and whose inputs it records, and a bitrate
// allocator that records registrations.
//
//   auto channel = std::make_unique<test::FakeChannelSend>();
//   test::FakeChannelSend* fake = channel.get();
//   fake->retransmission_bps = 8000;
//   ... stream built with std::move(channel) ...
//   EXPECT_EQ(fake->allocations.back().target_bitrate.bps(), 64000);
#ifndef TEST_AUDIO_FAKE_CHANNEL_SEND_H_
#define TEST_AUDIO_FAKE_CHANNEL_SEND_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/crypto/frame_encryptor_interface.h"
#include "audio/channel_send_interface.h"
#include "call/bitrate_allocator.h"

namespace test {

// Each override either records what it was handed in a public field or returns a public field the
// test set beforehand; nothing reaches a network, and only the encoder given through SetEncoder is
// ever called. Tests read and write the fields directly and no lock guards them; `frames` is the
// one atomic field, so it alone can be polled from another thread while ProcessAndEncodeAudio
// runs.
class FakeChannelSend : public vrtc::voe::ChannelSendInterface {
 public:
  // Takes ownership, destroying any earlier encoder; encoders_set counts every call, including one
  // that passes null.
  void SetEncoder(int payload_type, std::unique_ptr<vrtc::AudioEncoder> new_encoder) override {
    encoder_payload_type = payload_type;
    encoder = std::move(new_encoder);
    ++encoders_set;
  }
  // With no encoder set, `function` is never called, so it never receives null.
  void CallEncoder(std::function<void(vrtc::AudioEncoder*)> function) override {
    if (encoder) function(encoder.get());
  }
  void StartSend(int max_bitrate_bps) override {
    sending = true;
    start_max_bitrate_bps = max_bitrate_bps;
  }
  void StopSend() override { sending = false; }
  void SetInputMute(bool muted) override { input_muted = muted; }
  // The hook runs before the count rises and before the frame is kept, so a hook reading `frames`
  // sees the count without this frame; last_frame holds only the newest frame.
  void ProcessAndEncodeAudio(std::unique_ptr<vrtc::AudioFrame> frame) override {
    if (on_frame) on_frame();
    ++frames;
    last_frame = std::move(frame);
  }
  // Copies the payload, so `data` need not outlive the call; only the payload type of `info` is
  // kept.
  void SendEncodedData(const uint8_t* data, size_t length,
                       const vrtc::AudioEncoder::EncodedInfo& info) override {
    encoded.push_back({std::vector<uint8_t>(data, data + length), info.payload_type});
  }
  void SetSendTelephoneEventPayloadType(int payload_type, int payload_frequency) override {
    telephone_event_payload_type = payload_type;
    telephone_event_frequency = payload_frequency;
  }
  // The event is recorded as (event, duration_ms) even when the test has set
  // telephone_event_result to false.
  bool SendTelephoneEventOutband(int event, int duration_ms) override {
    telephone_events.push_back({event, duration_ms});
    return telephone_event_result;
  }
  // The target rate becomes what GetBitrate returns afterwards, so a test can see an allocation
  // reach the encoder rate.
  void OnBitrateAllocation(const vrtc::AllocatedRateUpdate& update) override {
    allocations.push_back(update);
    encoder_bps = static_cast<int>(update.target_bitrate.bps());
  }
  int GetBitrate() const override { return encoder_bps; }
  int GetMediaSentBitrate() const override { return media_bps; }
  int GetFecSentBitrate() const override { return fec_bps; }
  int GetRetransmissionSentBitrate() const override { return retransmission_bps; }
  int GetTotalSentBitrate() const override { return total_bps; }
  int GetSendLevel() const override { return send_level; }
  int64_t GetRTT() const override { return rtt_ms; }
  std::vector<vrtc::RTCPReportBlock> GetRemoteRTCPReportBlocks() const override {
    return report_blocks;
  }
  int GetSendSideDelayMs() const override { return send_side_delay_ms; }
  // Reports a figure once: while delay_samples is 0 it returns false and leaves the outputs
  // untouched; otherwise it fills them and zeroes delay_samples. With delay_samples = 5, the first
  // call returns true with samples 5 and the next returns false.
  bool GetSendDelayStats(int* samples, int* min_ms, int* max_ms, int* avg_ms) override {
    if (delay_samples == 0) return false;
    *samples = delay_samples;
    *min_ms = delay_min_ms;
    *max_ms = delay_max_ms;
    *avg_ms = delay_avg_ms;
    delay_samples = 0;
    return true;
  }
  void SetAudioFecLevel(int level) override { fec_levels.push_back(level); }
  void SetFecHighLoss(bool high_loss) override { high_loss_marks.push_back(high_loss); }
  void SetAudioFecController(vrtc::IAudioFecControllerInterface* controller) override {
    fec_controller = controller;
  }
  vrtc::RtpRtcp* GetRtpRtcp() const override { return rtp_rtcp; }
  void SetSendAudioLevelIndicationStatus(bool enable, int id) override {
    // Enabling with id 0 records the same value as disabling.
    audio_level_indications.push_back(enable ? id : 0);
  }
  void ReceivedRTCPPacket(const uint8_t*, size_t) override { ++rtcp_packets; }
  // rtt_ms replaces whatever rtcp_statistics holds for that field, so one setting drives both
  // GetRTT and this.
  vrtc::voe::CallSendStatistics GetRTCPStatistics() const override {
    vrtc::voe::CallSendStatistics stats = rtcp_statistics;
    stats.rtt_ms = rtt_ms;
    return stats;
  }
  // The modifier gets the owning pointer itself and may replace or reset the encoder.
  void ModifyEncoder(std::function<void(std::unique_ptr<vrtc::AudioEncoder>*)> modifier) override {
    modifier(&encoder);
  }
  vrtc::ANAStats GetANAStatistics() const override { return vrtc::ANAStats(); }
  // Only the newest rid is kept; the id pairs of every call accumulate.
  void SetRid(const std::string& new_rid, int id, int repaired_id) override {
    rid = new_rid;
    rid_ids.push_back({id, repaired_id});
  }
  void SetMid(const std::string& new_mid, int id) override {
    mid = new_mid;
    mid_ids.push_back(id);
  }
  void SetRTCP_CNAME(const std::string& name) override {
    // Longer names are cut to their first 255 characters; a 300-character name is stored as its
    // first 255.
    cname = name.substr(0, 255);
    ++cnames_set;
  }
  void SetExtmapAllowMixed(bool allow) override { extmap_allow_mixed.push_back(allow); }
  void EnableSendTransportSequenceNumber(int id) override { transport_sequence_number_id = id; }
  void RegisterSenderCongestionControlObjects(vrtc::RtpTransportControllerSendInterface* transport,
                                              vrtc::RtcpBandwidthObserver* observer) override {
    congestion_control.push_back({transport, observer});
  }
  void ResetSenderCongestionControlObjects() override { ++congestion_control_resets; }
  void RegisterCngPayloadType(int payload_type, int frequency) override {
    cng_payload_types.push_back({payload_type, frequency});
  }
  // Ignored; nothing records burst loss estimates.
  void OnFecBurstLossLength(const vrtc::rtcp::BurstLossLengthEstimate&) override {}
  void OnTwccBasedUplinkPacketLossRate(float rate) override { twcc_loss_rates.push_back(rate); }
  void OnRecoverableUplinkPacketLossRate(float rate) override {
    recoverable_loss_rates.push_back(rate);
  }
  // Returns the same field as GetSendLevel.
  int GetLastAudioLevel() const override { return send_level; }
  void SetFrameEncryptor(rtc::scoped_refptr<vrtc::FrameEncryptorInterface> encryptor) override {
    frame_encryptors.push_back(encryptor);
  }

  std::unique_ptr<vrtc::AudioEncoder> encoder;
  int encoder_payload_type = -1;
  int encoders_set = 0;
  bool sending = false;
  int start_max_bitrate_bps = 0;
  bool input_muted = false;
  std::atomic<int> frames{0};
  std::unique_ptr<vrtc::AudioFrame> last_frame;
  // Called at the start of each ProcessAndEncodeAudio when set.
  std::function<void()> on_frame;
  std::vector<vrtc::AllocatedRateUpdate> allocations;
  // Set by each OnBitrateAllocation; a test may also set it directly.
  int encoder_bps = 0;
  int media_bps = 0, fec_bps = 0, retransmission_bps = 0, total_bps = 0;
  int send_level = 0;
  int64_t rtt_ms = 0;
  // What GetRTCPStatistics reports besides rtt_ms.
  vrtc::voe::CallSendStatistics rtcp_statistics;
  std::vector<vrtc::RTCPReportBlock> report_blocks;
  int send_side_delay_ms = 0;
  // GetSendDelayStats reports these only while delay_samples is nonzero, and zeroes it when it
  // does.
  int delay_samples = 0, delay_min_ms = 0, delay_max_ms = 0, delay_avg_ms = 0;
  std::vector<int> fec_levels;
  std::vector<bool> high_loss_marks;
  vrtc::IAudioFecControllerInterface* fec_controller = nullptr;
  vrtc::RtpRtcp* rtp_rtcp = nullptr;
  struct Encoded {
    std::vector<uint8_t> bytes;
    int payload_type;
  };
  std::vector<Encoded> encoded;
  // -1 until SetSendTelephoneEventPayloadType is called.
  int telephone_event_payload_type = -1, telephone_event_frequency = -1;
  std::vector<std::pair<int, int>> telephone_events;
  // What SendTelephoneEventOutband returns.
  bool telephone_event_result = true;
  // The id given, 0 for disabled.
  std::vector<int> audio_level_indications;
  int rtcp_packets = 0;
  std::string rid, mid, cname;
  int transport_sequence_number_id = 0;
  std::vector<int> mid_ids;
  std::vector<std::pair<int, int>> rid_ids;
  int cnames_set = 0;
  std::vector<bool> extmap_allow_mixed;
  std::vector<rtc::scoped_refptr<vrtc::FrameEncryptorInterface>> frame_encryptors;
  std::vector<std::pair<int, int>> cng_payload_types;
  struct CongestionControl {
    vrtc::RtpTransportControllerSendInterface* transport;
    vrtc::RtcpBandwidthObserver* bandwidth_observer;
  };
  std::vector<CongestionControl> congestion_control;
  int congestion_control_resets = 0;
  std::vector<float> twcc_loss_rates, recoverable_loss_rates;
};

// Records registrations and removals; reports a start bitrate of 0 and a network that is always
// available.
class RecordingBitrateAllocator : public vrtc::BitrateAllocatorInterface {
 public:
  struct Registration {
    vrtc::BitrateAllocatorObserver* observer;
    vrtc::MediaStreamAllocationConfig config;
    bool update;
  };
  void SetMediaNetworkObserver(vrtc::MediaNetworkObserver*) override {}
  void AddObserver(vrtc::BitrateAllocatorObserver* observer,
                   vrtc::MediaStreamAllocationConfig config) override {
    // The two-argument overload records `update` as true, so a registration does not show which
    // overload made it.
    registrations.push_back({observer, config, true});
  }
  void AddObserver(vrtc::BitrateAllocatorObserver* observer,
                   vrtc::MediaStreamAllocationConfig config, bool update) override {
    registrations.push_back({observer, config, update});
  }
  // Only counts removals; registrations keeps every entry ever added, including removed observers.
  void RemoveObserver(vrtc::BitrateAllocatorObserver*) override { ++removals; }
  int GetStartBitrate(vrtc::BitrateAllocatorObserver*) const override { return 0; }
  bool IsNetworkUnavailable() const override { return false; }

  std::vector<Registration> registrations;
  int removals = 0;
};

}  // namespace test

#endif  // TEST_AUDIO_FAKE_CHANNEL_SEND_H_
