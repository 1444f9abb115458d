// A peer connection's media side for the statistics collector tests and
// benchmark: real voice and video channels over one bundled fake RTP
// transport, media channels that answer with records the test sets, real
// senders and receivers in one audio and one video transceiver, and the
// recording peer connection that hands them to the collector.
//
//   vrtc::stats_test::StatsHarness h;
//   h.voice_media()->set_info(voice_info);
//   auto sender = h.AddAudioSender(track, /*ssrc=*/1, {"stream"});
//   h.OnSignaling([&] { h.collector()->RequestReport(callback); });
//   h.threads().Flush();
//
// Tracks, senders and receivers are made and read on the signalling thread.
#ifndef PC_RTC_STATS_COLLECTOR_FAKES_FOR_TESTING_H_
#define PC_RTC_STATS_COLLECTOR_FAKES_FOR_TESTING_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/call/audio_sink.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "pc/channel.h"
#include "pc/channel_fakes_for_testing.h"
#include "pc/channel_test_support.h"
#include "media/base/media_channel_stats.h"
#include "pc/peer_connection_internal_fake_for_testing.h"
#include "pc/rtc_stats_collector.h"
#include "pc/rtp_receiver.h"
#include "pc/rtp_sender.h"
#include "pc/rtp_transceiver.h"

namespace vrtc {
namespace stats_test {

// Receive parameters name the SSRC asked for; SSRC 0 (the unsignalled
// default stream) answers one encoding without an SSRC.
class StatsVoiceMediaChannel : public rtcmedia::FakeVoiceMediaChannel {
 public:
  void set_info(const rtcmedia::VoiceMediaInfo& info);
  void set_fail(bool fail);
  bool GetStats(rtcmedia::VoiceMediaInfo* info) override;
  RtpParameters GetRtpReceiveParameters(uint32_t ssrc) const override;
  // Held as a voice channel holds them: a new one destroys the old one.
  void SetRawAudioSink(uint32_t ssrc, std::unique_ptr<AudioSinkInterface> sink) override;

 private:
  mutable std::mutex mutex_;
  rtcmedia::VoiceMediaInfo info_;
  bool fail_ = false;
  std::map<uint32_t, std::unique_ptr<AudioSinkInterface>> sinks_;
};

class StatsVideoMediaChannel : public rtcmedia::FakeVideoMediaChannel {
 public:
  void set_info(const rtcmedia::VideoMediaInfo& info);
  bool GetStats(rtcmedia::VideoMediaInfo* info) override;
  RtpParameters GetRtpReceiveParameters(uint32_t ssrc) const override;

 private:
  mutable std::mutex mutex_;
  rtcmedia::VideoMediaInfo info_;
};

// Remembers every delivered report and the thread it came on.
class RecordingStatsCallback : public RTCStatsCollectorCallback {
 public:
  static rtc::scoped_refptr<RecordingStatsCallback> Create();
  void OnStatsDelivered(const rtc::scoped_refptr<const RTCStatsReport>& report) override;
  std::vector<rtc::scoped_refptr<const RTCStatsReport>> reports() const;
  rtc::Thread* last_thread() const;

 private:
  mutable std::mutex mutex_;
  std::vector<rtc::scoped_refptr<const RTCStatsReport>> reports_;
  rtc::Thread* last_thread_ = nullptr;
};

class StatsHarness {
 public:
  // The collector's monotonic clock is `clock_us`, stepped by the test.
  StatsHarness();
  ~StatsHarness();

  rtcmedia::test::ChannelThreads& threads() { return threads_; }
  RecordingPeerConnection& pc() { return *pc_; }
  RTCStatsCollector* collector() { return collector_.get(); }
  StatsVoiceMediaChannel* voice_media() { return voice_media_; }
  StatsVideoMediaChannel* video_media() { return video_media_; }
  void set_clock_us(int64_t now_us) { clock_us_ = now_us; }
  void advance_clock_us(int64_t delta_us) { clock_us_ += delta_us; }

  // A null track makes a trackless sender; SSRC 0 leaves it unset.
  rtc::scoped_refptr<RtpSenderInternal> AddAudioSender(rtc::scoped_refptr<AudioTrackInterface> track, uint32_t ssrc,
                                                       const std::vector<std::string>& stream_ids);
  rtc::scoped_refptr<RtpSenderInternal> AddVideoSender(rtc::scoped_refptr<VideoTrackInterface> track, uint32_t ssrc,
                                                       const std::vector<std::string>& stream_ids);
  // SSRC 0 sets the receiver up for the unsignalled stream.
  rtc::scoped_refptr<RtpReceiverInternal> AddAudioReceiver(uint32_t ssrc, const std::vector<std::string>& stream_ids);
  rtc::scoped_refptr<RtpReceiverInternal> AddVideoReceiver(uint32_t ssrc, const std::vector<std::string>& stream_ids);

  // Runs `f` on the signalling thread and waits for it.
  template <class F>
  auto OnSignaling(F&& f) {
    return threads_.signaling()->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
  }
  // Asks for the whole report and waits until it is delivered.
  rtc::scoped_refptr<const RTCStatsReport> GetReport();

 private:
  rtcmedia::test::ChannelThreads threads_;
  rtcmedia::FakeRtpTransport transport_;
  StatsVoiceMediaChannel* voice_media_ = nullptr;
  StatsVideoMediaChannel* video_media_ = nullptr;
  std::unique_ptr<rtcmedia::VoiceChannel> voice_;
  std::unique_ptr<rtcmedia::VideoChannel> video_;
  rtc::scoped_refptr<RtpTransceiver> audio_transceiver_;
  rtc::scoped_refptr<RtpTransceiver> video_transceiver_;
  std::unique_ptr<RecordingPeerConnection> pc_;
  std::atomic<int64_t> clock_us_{1000000};
  rtc::scoped_refptr<RTCStatsCollector> collector_;
  int next_id_ = 0;
};

}  // namespace stats_test
}  // namespace vrtc

#endif  // PC_RTC_STATS_COLLECTOR_FAKES_FOR_TESTING_H_
