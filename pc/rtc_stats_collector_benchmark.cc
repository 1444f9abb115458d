// Signalling-thread cost of one standard statistics report: the gathering's
// signalling half, the merge and ToJson, for one audio sender, one video
// sender with three substreams and 16 receivers. The time is the signalling
// thread's own CPU time, so the waits for the worker and network threads do
// not count; their work shows in the wall-clock counter.
#include <time.h>

#include <string>

#include "benchmark/benchmark.h"
#include "pc/rtc_stats_collector_fakes_for_testing.h"
#include "pc/sender_track_fakes_for_testing.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace {

// Converts the calling thread's CPU clock to seconds; for example, tv_sec 2 and tv_nsec 500000000
// give 2.5. The clock runs only while this thread runs, so time spent blocked on other threads
// adds nothing.
double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Keeps only the last report, so a long run does not pile them up.
class LastReport : public RTCStatsCollectorCallback {
 public:
  // Assigning the new report drops this object's reference to the previous one.
  void OnStatsDelivered(const rtc::scoped_refptr<const RTCStatsReport>& report) override { last = report; }
  rtc::scoped_refptr<const RTCStatsReport> last;
};

// The setup gives transport "0" one component-1 channel with a single best connection between
// candidates "local" and "remote". The report therefore holds two candidates, one pair and one
// transport object beside the stream objects.
void BM_StandardReportOneSenderPairAnd16Receivers(benchmark::State& state) {
  stats_test::StatsHarness h;
  rtcmedia::TransportStats transport;
  rtcmedia::TransportChannelStats channel;
  channel.component = 1;
  rtcmedia::ConnectionInfo connection;
  connection.best_connection = true;
  connection.local_candidate.set_id("local");
  connection.remote_candidate.set_id("remote");
  channel.ice_transport_stats.connection_infos = {connection};
  transport.channel_stats = {channel};
  // Keyed "0", the name the harness gives its fake RTP transport, so the transceivers' transport
  // and these figures line up.
  h.pc().set_transport_stats({{"0", transport}});

  auto mic = h.OnSignaling(
      [] { return rtc::scoped_refptr<AudioTrackInterface>(new rtc::RefCountedObject<FakeAudioTrack>("mic")); });
  auto cam = h.OnSignaling(
      [] { return rtc::scoped_refptr<VideoTrackInterface>(new rtc::RefCountedObject<FakeVideoTrack>("cam")); });
  // Audio sender on SSRC 1 and video sender on SSRC 100; the media records below carry the same
  // SSRCs.
  h.AddAudioSender(mic, 1, {"local"});
  h.AddVideoSender(cam, 100, {"local"});
  rtcmedia::VoiceMediaInfo voice;
  rtcmedia::VideoMediaInfo video;
  voice.senders.resize(1);
  voice.senders[0].local_ssrcs = {1};
  voice.senders[0].codec_payload_type = 111;
  // The codec map is keyed by payload type 111, the same value as the sender's codec_payload_type,
  // so the outbound codec id names a codec object that exists.
  voice.send_codecs[111].name = "opus";
  voice.send_codecs[111].payload_type = 111;
  voice.send_codecs[111].clock_rate = 48000;
  video.senders.resize(1);
  video.senders[0].local_ssrcs = {100};
  // Substream SSRCs 100, 101 and 102. The network half builds one outbound object per substream,
  // so this one sender yields three outbound video objects.
  for (uint32_t i = 0; i < 3; ++i) {
    rtcmedia::VideoSubstreamInfo substream;
    substream.ssrc = 100 + i;
    video.senders[0].substreams.push_back(substream);
  }
  // Eight passes with one audio and one video receiver each make the 16 receivers: audio on SSRCs
  // 1000 to 1007, video on 2000 to 2007, with stream ids "remote0" to "remote7".
  for (uint32_t i = 0; i < 8; ++i) {
    h.AddAudioReceiver(1000 + i, {"remote" + std::to_string(i)});
    h.AddVideoReceiver(2000 + i, {"remote" + std::to_string(i)});
    rtcmedia::VoiceReceiveStreamInfo audio_receive;
    audio_receive.local_ssrcs = {1000 + i};
    voice.receivers.push_back(audio_receive);
    rtcmedia::VideoReceiveStreamInfo video_receive;
    video_receive.local_ssrcs = {2000 + i};
    video_receive.frame_width = 640;
    video_receive.frame_height = 360;
    video.receivers.push_back(video_receive);
  }
  h.voice_media()->set_info(voice);
  h.video_media()->set_info(video);

  rtc::scoped_refptr<LastReport> callback(new rtc::RefCountedObject<LastReport>());
  size_t json_bytes = 0;
  int64_t wall_us = 0;
  // All of the measured work runs inside one blocking call to the signalling thread, so both
  // clocks are read on that thread.
  for (auto _ : state) {
    const double seconds = h.OnSignaling([&] {
      const int64_t wall_start = rtc::MonotonicMicros();
      const double start = ThreadCpuSeconds();
      // Dropping the cached report first makes every iteration gather anew instead of reusing the
      // previous answer.
      h.collector()->DropCachedReport();
      h.collector()->RequestReport(rtc::scoped_refptr<RTCStatsCollectorCallback>(callback.get()));
      // After this returns, the callback holds the report, and the next line dereferences it.
      h.collector()->CompletePendingRequest();
      json_bytes = callback->last->ToJson().size();
      // Read after ToJson, so the serialisation counts toward the CPU time.
      const double used = ThreadCpuSeconds() - start;
      // The wall-clock time is summed over all iterations and averaged when the counter is set
      // below.
      wall_us += rtc::MonotonicMicros() - wall_start;
      return used;
    });
    // With UseManualTime, the framework reports this CPU time instead of its own wall-clock
    // timing.
    state.SetIterationTime(seconds);
  }
  // Size of the JSON from the last iteration only.
  state.counters["json_bytes"] = static_cast<double>(json_bytes);
  // kAvgIterations divides the sum by the number of iterations; for example, 1200 µs over 3
  // iterations reports 400.
  state.counters["wall_us_per_report"] =
      benchmark::Counter(static_cast<double>(wall_us), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StandardReportOneSenderPairAnd16Receivers)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vrtc
