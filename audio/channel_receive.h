// The receive channel: the engine behind one remote audio stream. It takes the
// parsed RTP packets of one remote SSRC, keeps receive statistics and the
// recovery account, drops packets far behind what has been played, inserts
// the rest into its jitter buffer, answers RTCP through its own receive-only
// RTP/RTCP module, and on the playout thread produces 10 ms frames with gain,
// levels, the 10-second content check and synchronisation timestamps.
//
//   vrtc::voe::ChannelReceiveConfig config;
//   config.clock = clock;
//   config.remote_ssrc = 0x1234;
//   config.jitter_buffer = std::move(buffer);
//   std::unique_ptr<vrtc::voe::ChannelReceiveInterface> channel =
//       vrtc::voe::CreateChannelReceive(std::move(config));
//   channel->SetReceiveCodecs({{111, vrtc::SdpAudioFormat("opus", 48000, 2)}});
//   channel->StartPlayout();
//   channel->OnRtpPacket(packet);                      // delivering thread
//   channel->GetAudioFrameWithInfo(48000, &frame);     // playout thread
#ifndef AUDIO_CHANNEL_RECEIVE_H_
#define AUDIO_CHANNEL_RECEIVE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_format.h"
#include "audio/channel_receive_jitter_buffer.h"
#include "call/audio_receive_stream.h"
#include "call/receive_jitter_statistics.h"
#include "call/rtp_packet_sink_interface.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"

class VexoGlobalConfig;

namespace rtcmedia {
class AudioFirstFrameReceivedCallback;
}  // namespace rtcmedia

namespace vrtc {

class AudioFrame;
class AudioSinkInterface;
class Clock;
class PacketRouter;
class ReceiveStatistics;
class RTCPJBSizeInterface;
class Transport;

// What the owning stream hears from its channel.
class AudioReceiveObserver {
 public:
  virtual ~AudioReceiveObserver() = default;
  // The sending peer's id (the first CSRC) of a packet that carried CSRCs.
  // Called on the delivering thread; must not block.
  virtual void OnRecvRtpCsrcs(uint32_t peer_id) = 0;
  // A reliable RTCP message of the producer-registration type.
  virtual void OnRegisterProducerData(const std::vector<uint8_t>& packet) = 0;
};

// The figures GetRTCPStatistics reports.
struct CallReceiveStatistics {
  int32_t cumulative_lost = 0;
  uint32_t jitter_ms = 0;
  float fraction_lost = 0.0f;
  int64_t rtt_ms = 0;
  int64_t payload_bytes_received = 0;
  int64_t header_and_padding_bytes_received = 0;
  int32_t packets_received = 0;
  int32_t too_late_dropped = 0;
  int64_t capture_start_ntp_time_ms = 0;
  absl::optional<int64_t> last_packet_received_time_ms;
  absl::optional<int64_t> time_since_last_packet_ms;
  absl::optional<int64_t> max_packet_gap_ms;
  RtpRecoveryStats recovery;
};

struct ChannelJitterInfo {
  int64_t rtt_ms = 0;
  int64_t jitter = -1;
  float fraction_lost = -1.0f;
};

// The timing half of synchronisation: the last sender report and the last
// received packet.
struct ChannelSyncInfo {
  uint32_t capture_time_ntp_secs = 0;
  uint32_t capture_time_ntp_frac = 0;
  uint32_t capture_time_source_clock = 0;
  uint32_t latest_received_capture_timestamp = 0;
  int64_t latest_receive_time_ms = 0;
};

namespace voe {

class ChannelSendInterface;

struct ChannelReceiveConfig {
  Clock* clock = nullptr;
  // RTCP goes out here; may be null (nothing is sent).
  Transport* rtcp_send_transport = nullptr;
  uint32_t local_ssrc = 0;
  uint32_t remote_ssrc = 0;
  // The jitter buffer the channel owns (the audio coding module's receiver).
  std::unique_ptr<ChannelJitterBuffer> jitter_buffer;
  AudioReceiveObserver* observer = nullptr;
  RTCPJBSizeInterface* jb_size_reporter = nullptr;
  // Null reads the process's global configuration.
  const VexoGlobalConfig* global_config = nullptr;
  // Told of the first packet when "support_first_frame_callback" is on.
  rtcmedia::AudioFirstFrameReceivedCallback* first_frame_callback = nullptr;
  // Where the media dumps of this stream go ("<dir>/<ssrc>-audio"); the
  // switches "dump_audio_rtp" and "dump_audio_neteq_pcm" write "<base>.rtp"
  // and "<base><rate>_<channels>.pcm". Empty: no dump files.
  std::string dump_base_path;
};

class ChannelReceiveInterface : public RtpPacketSinkInterface {
 public:
  // Answers of GetAudioFrameWithInfo.
  enum AudioFrameInfo { kNormal = 0, kMuted = 1, kError = 2 };
  static constexpr int kMaxMinimumPlayoutDelayMs = 3000;
  // The reordering threshold of the receive statistics while NACK is off.
  static constexpr int kDefaultReorderingThreshold = 50;

  ~ChannelReceiveInterface() override = default;

  void OnRtpPacket(const RtpPacketReceived& packet) override = 0;
  virtual void ReceivedRTCPPacket(const uint8_t* data, size_t length) = 0;

  virtual void SetSink(AudioSinkInterface* sink) = 0;
  virtual void SetReceiveCodecs(const std::map<int, SdpAudioFormat>& codecs) = 0;
  virtual void StartPlayout() = 0;
  virtual void StopPlayout() = 0;
  virtual absl::optional<std::pair<int, SdpAudioFormat>> GetReceiveCodec() const = 0;
  virtual void SetRtpPacketTap(RtpPacketSinkInterface* tap) = 0;
  virtual void SetChannelOutputVolumeScaling(float scaling) = 0;

  virtual int GetSpeechOutputLevelFullRange() const = 0;
  virtual double GetTotalOutputEnergy() const = 0;
  virtual double GetTotalOutputDuration() const = 0;
  // The output level in dB (negative, 0 = full scale) since the last query.
  virtual int GetOutputLevelDb() = 0;
  virtual bool IsOutputLevelLow() const = 0;

  virtual void ProcessNack(bool timed_out) = 0;
  virtual void UpdateJitterBufferNetworkInfo() = 0;
  virtual ReceiveStatistics* GetReceiveStatistics() const = 0;
  virtual DecodingCallStats GetDecodingCallStatistics() const = 0;
  virtual ChannelNetworkStatistics GetNetworkStatistics() const = 0;
  virtual int GetDelayEstimate() const = 0;
  virtual void SetMinimumPlayoutDelay(int delay_ms) = 0;
  virtual bool SetBaseMinimumPlayoutDelayMs(int delay_ms) = 0;
  virtual int GetBaseMinimumPlayoutDelayMs() const = 0;
  virtual absl::optional<ChannelSyncInfo> GetSyncInfo() const = 0;
  // The RTP timestamp last played out and when (ms); false before playout.
  virtual bool GetPlayoutRtpTimestamp(uint32_t* /*rtp_timestamp*/, int64_t* /*time_ms*/) const {
    return false;
  }
  virtual CallReceiveStatistics GetRTCPStatistics() = 0;
  virtual ChannelJitterInfo GetJitterInfo() const = 0;
  virtual void SetNACKStatus(bool enable, int max_packets) = 0;
  // Analyses the last 2000 ms of arrivals into `stats` when there is data;
  // raises the 95th-percentile maximum that TakeMaxJitterP95Ms hands out.
  virtual bool ComputeJitterStatistics(ReceiveJitterStats* stats) = 0;
  virtual uint16_t TakeMaxJitterP95Ms() = 0;

  // Playout thread.
  virtual AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* frame) = 0;
  virtual int PreferredSampleRate() const = 0;

  // The local sender to the same peer: its RTT stands in while this module
  // has no report blocks. Null clears it.
  virtual void SetAssociatedSendChannel(const ChannelSendInterface* channel) = 0;
  virtual void ResetAudioReceiveObserver() = 0;
  virtual void SendBurstLossLengthEstimate(const rtcp::BurstLossLengthEstimate& estimate) = 0;
  virtual void SendRecentRtpQualityStats(const rtcp::RecentRtpQualityStats& stats) = 0;
  virtual void SetRttForStats(int64_t rtt_ms) = 0;
  virtual int64_t GetRttForStats() const = 0;

  // Worker thread. Lets the call's transport feedback, NACK and REMB go out
  // through this channel's RTP/RTCP module (a receive module that is not a
  // REMB candidate) when no send module takes them. Registering twice without
  // a reset is a programming error; the reset is idempotent and the channel
  // resets itself on destruction.
  virtual void RegisterReceiverCongestionControlObjects(PacketRouter* packet_router) = 0;
  virtual void ResetReceiverCongestionControlObjects() = 0;

  virtual uint64_t too_late_drop_count() const = 0;
  virtual uint32_t remote_peer_id() const = 0;
};

std::unique_ptr<ChannelReceiveInterface> CreateChannelReceive(ChannelReceiveConfig config);

}  // namespace voe
}  // namespace vrtc

#endif  // AUDIO_CHANNEL_RECEIVE_H_
