// Per-frame cost of the two media paths the senders and receivers add: a
// 10 ms audio frame through the local audio sink adapter (mutex, then the
// send stream's sink), and a decoded video frame through the remote video
// track source's broadcaster to two sinks. Each beside the direct sink calls
// it stands in for, in the same run.
#include <stdint.h>

#include <mutex>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "benchmark/benchmark.h"
#include "pc/rtp_sender.h"
#include "pc/video_rtp_track_source.h"

namespace vrtc {
namespace {

class CountingAudioSink : public rtcmedia::AudioSource::Sink {
 public:
  void OnData(const void* data, int, int, size_t, size_t frames) override {
    count += frames + (data != nullptr ? 1 : 0);
  }
  void OnClose() override {}
  size_t count = 0;
};

class CountingFrameSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame& frame) override { count += frame.width(); }
  int64_t count = 0;
};

// 10 ms of 48 kHz stereo.
constexpr size_t kFrames = 480;
constexpr size_t kMediaPathChannels = 2;

void BM_LocalAudioSinkAdapter10ms(benchmark::State& state) {
  std::vector<int16_t> pcm(kFrames * kMediaPathChannels);
  CountingAudioSink sink;
  LocalAudioSinkAdapter adapter;
  adapter.SetSink(&sink);
  AudioTrackSinkInterface* track_sink = &adapter;
  for (auto _ : state) {
    track_sink->OnData(pcm.data(), 16, 48000, kMediaPathChannels, kFrames);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sink.count);
}
BENCHMARK(BM_LocalAudioSinkAdapter10ms);

void BM_DirectAudioSink10ms(benchmark::State& state) {
  std::vector<int16_t> pcm(kFrames * kMediaPathChannels);
  CountingAudioSink sink;
  rtcmedia::AudioSource::Sink* direct = &sink;
  for (auto _ : state) {
    direct->OnData(pcm.data(), 16, 48000, kMediaPathChannels, kFrames);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sink.count);
}
BENCHMARK(BM_DirectAudioSink10ms);

// What the adapter must at least do: take a lock the audio thread shares with
// the worker, then call the sink.
void BM_MutexAndDirectAudioSink10ms(benchmark::State& state) {
  std::vector<int16_t> pcm(kFrames * kMediaPathChannels);
  CountingAudioSink sink;
  rtcmedia::AudioSource::Sink* direct = &sink;
  std::mutex mutex;
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(mutex);
    direct->OnData(pcm.data(), 16, 48000, kMediaPathChannels, kFrames);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(sink.count);
}
BENCHMARK(BM_MutexAndDirectAudioSink10ms);

VideoFrame MakeFrame() {
  return VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(640, 360)).set_timestamp_ms(1).Build();
}

void BM_VideoTrackSourceToTwoSinks(benchmark::State& state) {
  rtc::scoped_refptr<VideoRtpTrackSource> source = VideoRtpTrackSource::Create(nullptr);
  CountingFrameSink first;
  CountingFrameSink second;
  source->AddOrUpdateSink(&first, rtc::VideoSinkWants());
  source->AddOrUpdateSink(&second, rtc::VideoSinkWants());
  const VideoFrame frame = MakeFrame();
  rtc::VideoSinkInterface<VideoFrame>* input = source->sink();
  for (auto _ : state) {
    input->OnFrame(frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(first.count + second.count);
  source->RemoveSink(&first);
  source->RemoveSink(&second);
}
BENCHMARK(BM_VideoTrackSourceToTwoSinks);

void BM_DirectTwoFrameSinks(benchmark::State& state) {
  CountingFrameSink first;
  CountingFrameSink second;
  std::vector<rtc::VideoSinkInterface<VideoFrame>*> sinks = {&first, &second};
  const VideoFrame frame = MakeFrame();
  for (auto _ : state) {
    for (auto* sink : sinks) sink->OnFrame(frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(first.count + second.count);
}
BENCHMARK(BM_DirectTwoFrameSinks);

// The broadcaster's floor: its lock, then the two sinks.
void BM_MutexAndDirectTwoFrameSinks(benchmark::State& state) {
  CountingFrameSink first;
  CountingFrameSink second;
  std::vector<rtc::VideoSinkInterface<VideoFrame>*> sinks = {&first, &second};
  const VideoFrame frame = MakeFrame();
  std::mutex mutex;
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto* sink : sinks) sink->OnFrame(frame);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(first.count + second.count);
}
BENCHMARK(BM_MutexAndDirectTwoFrameSinks);

}  // namespace
}  // namespace vrtc
