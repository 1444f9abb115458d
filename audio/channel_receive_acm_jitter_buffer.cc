/*
 * Adapts an acm2::AcmReceiver to the ChannelJitterBuffer interface, so the receive channel can
 * insert packets, pull decoded audio, and query delay, NACK and statistics through one object.
 * Each method forwards to the receiver, or to the NetEq it exposes through neteq(); only the
 * statistics and network-quality methods reshape data on the way. The adapter keeps no state
 * beyond the receiver, so call order and threading are whatever the receiver and NetEq require.
 * The class sits in an anonymous namespace, so CreateAcmChannelJitterBuffer is the only way to
 * build one.
 */
#include "audio/channel_receive_acm_jitter_buffer.h"

#include "api/audio/audio_frame.h"
#include "modules/audio_coding/acm2/acm_receiver.h"

namespace vrtc {
namespace voe {
namespace {

class AcmChannelJitterBuffer final : public ChannelJitterBuffer {
 public:
  explicit AcmChannelJitterBuffer(const AudioCodingModule::Config& config) : receiver_(config) {}

  int InsertPacket(const ParsedRtpHeader& header, const uint8_t* payload,
                   size_t length) override {
    return receiver_.InsertPacket(header, absl::nullopt, payload, length);
  }
  int GetAudio(int sample_rate_hz, AudioFrame* frame, bool* muted) override {
    return receiver_.GetAudio(sample_rate_hz, frame, muted);
  }
  void SetCodecs(const std::map<int, SdpAudioFormat>& codecs) override {
    // The map goes to NetEq as given, keyed by RTP payload type, so the decoders NetEq holds are
    // set by this map.
    receiver_.neteq()->SetCodecs(codecs);
  }
  absl::optional<std::pair<int, SdpAudioFormat>> LastDecoder() const override {
    return receiver_.LastDecoder();
  }
  absl::optional<int> LastPacketSampleRate() const override {
    return receiver_.LastPacketSampleRateHz();
  }
  int LastOutputSampleRate() const override {
    return receiver_.neteq()->last_output_sample_rate_hz();
  }
  absl::optional<uint32_t> PlayoutTimestamp() const override {
    return receiver_.neteq()->GetPlayoutTimestamp();
  }
  int FilteredCurrentDelayMs() const override {
    return receiver_.neteq()->FilteredCurrentDelayMs();
  }
  int TargetDelayMs() const override { return receiver_.neteq()->TargetDelayMs(); }
  void SetMinimumDelay(int delay_ms) override { receiver_.SetMinimumDelay(delay_ms); }
  void SetMaximumDelay(int delay_ms) override { receiver_.SetMaximumDelay(delay_ms); }
  // A new channel starts without an extra playout delay.
  void ResetInitialDelay() override { receiver_.SetMinimumDelay(0); }
  void FlushBuffers() override { receiver_.neteq()->FlushBuffers(); }
  bool SetBaseMinimumDelayMs(int delay_ms) override {
    return receiver_.neteq()->SetBaseMinimumDelayMs(delay_ms);
  }
  int GetBaseMinimumDelayMs() const override {
    return receiver_.neteq()->GetBaseMinimumDelayMs();
  }
  void EnableNack(size_t max_packets) override { receiver_.neteq()->EnableNack(max_packets); }
  void DisableNack() override { receiver_.neteq()->DisableNack(); }
  std::vector<uint16_t> GetNackList(int64_t rtt_ms) const override {
    return receiver_.neteq()->GetNackList(rtt_ms);
  }
  // The interface reports its own DecodingCallStats type, so each counter is copied across by
  // hand; a counter added to either struct needs its own line here.
  DecodingCallStats GetDecodingCallStatistics() const override {
    AudioDecodingCallStats in;
    receiver_.GetDecodingCallStatistics(&in);
    DecodingCallStats out;
    out.calls_to_silence_generator = in.calls_to_silence_generator;
    out.calls_to_neteq = in.calls_to_neteq;
    out.decoded_normal = in.decoded_normal;
    out.decoded_neteq_plc = in.decoded_neteq_plc;
    out.decoded_codec_plc = in.decoded_codec_plc;
    out.decoded_cng = in.decoded_cng;
    out.decoded_plc_cng = in.decoded_plc_cng;
    out.decoded_muted_output = in.decoded_muted_output;
    return out;
  }
  // Three NetEq queries fill one result: the current network statistics, the lifetime statistics,
  // and the buffer-flush count taken from the operations-and-state snapshot.
  ChannelNetworkStatistics GetNetworkStatistics() const override {
    ChannelNetworkStatistics out;
    receiver_.neteq()->NetworkStatistics(&out.network);
    out.lifetime = receiver_.neteq()->GetLifetimeStatistics();
    out.packet_buffer_flushes = receiver_.neteq()->GetOperationsAndState().packet_buffer_flushes;
    return out;
  }
  void UpdateNetworkInfo(int delay_ms, int64_t jitter_ms, int64_t rtt_ms,
                         float fraction_lost) override {
    // A negative delay is clamped to 0 before the unsigned cast; -5 ms becomes 0 instead of
    // wrapping to a value near 4.29 billion.
    receiver_.neteq()->UpdateNetworkQuality(static_cast<uint32_t>(delay_ms < 0 ? 0 : delay_ms),
                                            jitter_ms, rtt_ms, fraction_lost);
  }

 private:
  // The receiver and its jitter buffer lock for themselves; the const
  // queries of the channel still need the jitter buffer's non-const getters.
  mutable acm2::AcmReceiver receiver_;
};

}  // namespace

// The config is handed to the receiver's constructor, and the caller owns the returned buffer.
std::unique_ptr<ChannelJitterBuffer> CreateAcmChannelJitterBuffer(
    const AudioCodingModule::Config& config) {
  return std::make_unique<AcmChannelJitterBuffer>(config);
}

}  // namespace voe
}  // namespace vrtc
