// The call's object for one received remote audio stream. It owns the
// receive channel, registers it (and, when configured, the RTX stream and the
// audio FEC receiver) with the call's RTP stream receiver controller, is the
// mixer source the audio state plays, and keeps the quality bookkeeping:
// playout stalls, end-to-end delay samples, averages, the periodic
// network-statistics event and recent-quality feedback, and the NACK timer
// that fires when packets stop.
//
//   vrtc::internal::AudioReceiveStream::Environment env;
//   env.clock = clock;
//   env.receiver_controller = &controller;
//   env.jitter_buffer = std::move(buffer);
//   vrtc::internal::AudioReceiveStream stream(std::move(env), config);
//   stream.Start();                                   // worker thread
//   stream.GetAudioFrameWithInfo(48000, &frame);      // playout thread
//   vrtc::AudioReceiveStream::Stats stats = stream.GetStats(true);
#ifndef AUDIO_AUDIO_RECEIVE_STREAM_H_
#define AUDIO_AUDIO_RECEIVE_STREAM_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/audio/audio_mixer.h"
#include "api/e2e_delay_info.h"
#include "api/scoped_refptr.h"
#include "audio/audio_receive_stream_stats.h"
#include "audio/channel_receive.h"
#include "call/audio_receive_stream.h"
#include "call/av_sync_streams.h"
#include "call/receive_jitter_statistics.h"
#include "call/syncable.h"
#include "modules/rtp_rtcp/source/audio_fec_observers.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/render_block_stat.h"

class VexoGlobalConfig;

namespace rtc {
class MonotonicClock;
class Thread;
}  // namespace rtc

namespace vrtc {

class AudioFECReceiver;
class AudioSinkInterface;
class Clock;
class PacketRouter;
class RecoveredPacketReceiver;
class RtpStreamReceiverControllerInterface;
class RtpStreamReceiverInterface;
class RtxReceiveStream;
class SourceTracker;
struct RtpSource;

namespace internal {

class AudioReceiveStream;
class AudioState;

// The call: told when the sending peer of a stream changes.
class AudioReceiveStreamMonitor {
 public:
  virtual ~AudioReceiveStreamMonitor() = default;
  virtual void OnRecvRtpPacketFromPeer(uint32_t peer_id, AudioReceiveStream* stream) = 0;
};

class AudioReceiveStream final : public vrtc::AudioReceiveStream,
                                 public AudioMixer::Source,
                                 public rtc::MessageHandler,
                                 public AudioReceiveObserver,
                                 public RTCPJBSizeInterface,
                                 public Syncable,
                                 public AVSyncAudioStream {
 public:
  // Periodic messages, posted to the thread that calls Start.
  enum MessageId : uint32_t {
    kMsgAverages = 10,
    kMsgTimeoutNack = 11,
    kMsgNetworkInfo = 12,
    kMsgRecentQuality = 13,
    kMsgNetworkStats = 14,
  };
  // The receive statistics keep this much rate history.
  static constexpr int64_t kMaxRateWindowMs = 3000;
  static constexpr int64_t kActiveAfterCsrcMs = 5000;
  static constexpr int kTimeoutNackMs = 40;

  // What the call hands the stream besides its configuration. Everything but
  // the clock may be null.
  struct Environment {
    Environment();
    Environment(Environment&&);
    Environment& operator=(Environment&&);
    ~Environment();

    Clock* clock = nullptr;
    RecoveredPacketReceiver* recovered_packet_receiver = nullptr;
    RtpStreamReceiverControllerInterface* receiver_controller = nullptr;
    // The call's feedback goes out through the channel's module while the
    // stream lives; null: not registered (tests without a call).
    PacketRouter* packet_router = nullptr;
    // Runs SetBaseMinimumPlayoutDelayMsFromWorkThread's work.
    rtc::Thread* sync_process_thread = nullptr;
    rtc::scoped_refptr<AudioState> audio_state;
    AudioReceiveStreamMonitor* monitor = nullptr;
    // Null reads the process's global configuration.
    const VexoGlobalConfig* global_config = nullptr;
    // The jitter buffer the channel owns.
    std::unique_ptr<voe::ChannelJitterBuffer> jitter_buffer;
    std::string dump_base_path;
    // The clock of the stall statistics; null: the process's.
    const rtc::MonotonicClock* block_stat_clock = nullptr;
  };

  AudioReceiveStream(Environment environment, const Config& config);
  ~AudioReceiveStream() override;
  AudioReceiveStream(const AudioReceiveStream&) = delete;
  AudioReceiveStream& operator=(const AudioReceiveStream&) = delete;

  // Worker thread.
  void Reconfigure(const Config& config);
  void Start();
  void Stop();
  bool IsPlaying() const { return playing_; }
  Stats GetStats(bool log_and_reset);
  void SetSink(AudioSinkInterface* sink);
  void SetGain(float gain);
  bool SetBaseMinimumPlayoutDelayMs(int delay_ms);
  int GetBaseMinimumPlayoutDelayMs() const;
  std::vector<RtpSource> GetSources() const;
  bool IsActive() const;
  // The level (dB) in the upper 32 bits; the peer id in the lower ones while
  // the peer is active and not merely murmuring.
  int64_t GetAudioLevelInfo();
  E2eDelayInfo GetE2EDelay() const;
  void SetStreamId(const std::string& stream_id);
  void SetAssociatedSendChannel(const voe::ChannelSendInterface* channel);
  // Queued on the sync process thread; returns at once (the caller may hold
  // the delivering thread's locks, which that thread's work can need).
  void SetBaseMinimumPlayoutDelayMsFromWorkThread(int delay_ms) override;
  float GetBlockRatio(bool reset);
  uint32_t GetReceivedBitrate(int64_t window_ms, bool peak);
  uint32_t remote_peer_id() const { return remote_peer_id_.load(); }
  // The four expand/accelerate rates of the last GetStats.
  std::vector<float> expand_rates() const;
  // The QoE trace's text.
  std::string QoeString() const;

  voe::ChannelReceiveInterface* channel() const { return channel_.get(); }
  const Config& config() const { return config_; }

  // AudioMixer::Source, playout thread.
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* audio_frame) override;
  int Ssrc() const override { return static_cast<int>(remote_ssrc_); }
  int PreferredSampleRate() const override;

  // rtc::MessageHandler.
  void OnMessage(rtc::Message* msg) override;

  // AudioReceiveObserver, delivering thread.
  void OnRecvRtpCsrcs(uint32_t peer_id) override;
  void OnRegisterProducerData(const std::vector<uint8_t>& packet) override;

  // RTCPJBSizeInterface, module thread.
  void GetJitterBufferSize(uint32_t* ssrc, uint32_t* size_ms, uint32_t* peer_id) override;

  // Syncable, for the paired video stream's synchroniser (sync process
  // thread). The minimum delay is clamped by the channel.
  uint32_t id() const override { return remote_ssrc_; }
  absl::optional<Syncable::Info> GetInfo() const override;
  bool GetPlayoutTimestamp(uint32_t* rtp_timestamp, int64_t* time_ms) const override;
  void SetMinimumPlayoutDelay(int delay_ms) override;

  // AVSyncAudioStream, for the AV sync controller. The observer is told
  // first when the stream goes away. Receiving: a packet carrying the
  // sender's peer id within the last 5000 ms, the same test as IsActive.
  void SetAVSyncObserver(AVSyncAudioStreamObserver* observer) override { sync_partner_ = observer; }
  Syncable* GetSyncable() override { return this; }
  bool IsReceiving() const override { return IsActive(); }
  uint32_t RemoteSsrc() const override { return remote_ssrc_; }

 private:
  struct Average {
    uint64_t count = 0;
    double sum = 0;
    void Add(double value) {
      ++count;
      sum += value;
    }
    // sum / count, 0 without samples; cleared.
    double Take() {
      const double value = count == 0 ? 0 : sum / static_cast<double>(count);
      count = 0;
      sum = 0;
      return value;
    }
  };

  // The FEC receiver's burst-loss reports, sent to the remote sender as the
  // channel's burst-loss RTCP message.
  class BurstReportForwarder : public AudioFecBurstReportSink {
   public:
    explicit BurstReportForwarder(voe::ChannelReceiveInterface* channel) : channel_(channel) {}
    void OnBurstLossLengthReport(uint64_t packed_report) override;

   private:
    voe::ChannelReceiveInterface* const channel_;
  };

  void ConfigureStream(const Config& config, bool first);
  void PostPeriodic(rtc::Thread* thread, uint32_t id);
  void CollectAverages();
  void ReportNetworkStats();
  void AddE2eSample(const RtpPacketInfo& info, int64_t t1_ms);
  std::string DecodingStatisticsText() const;
  std::string NetworkStatisticsText() const;
  const VexoGlobalConfig& global() const;

  Clock* const clock_;
  const VexoGlobalConfig* const global_config_;
  // Never reconfigured; read on every thread without touching `config_`,
  // which Reconfigure rewrites on the worker.
  const uint32_t remote_ssrc_;
  Config config_;
  rtc::scoped_refptr<AudioState> audio_state_;
  std::unique_ptr<voe::ChannelReceiveInterface> channel_;
  std::unique_ptr<SourceTracker> source_tracker_;
  RtpStreamReceiverControllerInterface* const receiver_controller_;
  std::unique_ptr<RtpStreamReceiverInterface> media_stream_receiver_;
  std::unique_ptr<RtpStreamReceiverInterface> fec_stream_receiver_;
  std::unique_ptr<RtpStreamReceiverInterface> rtx_stream_receiver_;
  std::unique_ptr<BurstReportForwarder> burst_report_forwarder_;
  std::unique_ptr<AudioFECReceiver> fec_receiver_;
  std::unique_ptr<RtxReceiveStream> rtx_receive_stream_;
  AudioReceiveStreamMonitor* const monitor_;
  std::atomic<AVSyncAudioStreamObserver*> sync_partner_{nullptr};
  rtc::Thread* const sync_process_thread_;
  // Tasks queued on the sync thread may run after the stream is gone: they
  // reach it only through this guard, which the destructor closes.
  struct TaskGuard {
    std::mutex mutex;
    AudioReceiveStream* stream = nullptr;
  };
  const std::shared_ptr<TaskGuard> task_guard_ = std::make_shared<TaskGuard>();
  // The delivering thread the timed-out NACK message was last armed on.
  std::atomic<rtc::Thread*> nack_thread_{nullptr};
  // The thread Start posted the periodic messages to.
  rtc::Thread* worker_thread_ = nullptr;

  bool playing_ = false;
  // Written on the delivering thread; read on the worker, playout and module
  // threads.
  std::atomic<uint32_t> remote_peer_id_{0};
  std::atomic<int64_t> last_csrc_time_ms_{0};
  std::atomic<bool> is_register_produce_{false};
  const bool time_out_nack_enabled_;
  std::string stream_id_;
  int64_t sample_block_threshold_ms_ = 20;

  mutable std::mutex stats_mutex_;
  rtc::AudioRenderBlockStat render_block_stat_;
  uint64_t pull_count_ = 0;
  int64_t first_pull_time_ms_ = 0;
  int64_t pull_duration_total_ms_ = 0;
  uint64_t packet_delay_count_ = 0;
  int64_t packet_delay_total_ms_ = 0;
  E2eDelaySamples e2e_samples_;

  Average delay_average_;
  Average jitter_average_;
  Average rtt_average_;
  Average rtt_network_average_;
  Average loss_average_;
  Average level_average_;
  int64_t last_stats_time_ms_ = -1;

  bool recent_quality_feedback_ = false;
  bool report_network_stats_ = false;
  int network_stats_interval_ms_ = 2000;
  int64_t last_network_stats_time_ms_ = 0;
  ReceiveJitterStats worst_jitter_record_;
  int max_half_rtt_ms_ = 0;
  std::vector<float> expand_rates_ = std::vector<float>(4, 0.0f);
};

}  // namespace internal
}  // namespace vrtc

#endif  // AUDIO_AUDIO_RECEIVE_STREAM_H_
