// Per 10 ms audio block: the remote audio source handing a block to two
// track sinks (the raw-sink proxy, the source's sink mutex and the walk over
// the sinks), beside the floor of that work, a bare mutex and two virtual
// calls. And the ICE server parser over large adversarial server records.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/call/audio_sink.h"
#include "benchmark/benchmark.h"
#include "pc/channel_fakes_for_testing.h"
#include "pc/ice_server_parsing.h"
#include "pc/remote_audio_source.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace {

constexpr size_t kSamplesPer10Ms = 480;  // 48 kHz
constexpr size_t kChannels = 2;

class SummingSink : public AudioTrackSinkInterface {
 public:
  void OnData(const void* audio_data, int, int, size_t, size_t number_of_frames) override {
    sum_ += static_cast<const int16_t*>(audio_data)[number_of_frames - 1];
  }
  int64_t sum() const { return sum_; }

 private:
  int64_t sum_ = 0;
};

// Keeps the raw sink the source installs so the benchmark can call it as the
// receive stream would.
class CapturingVoiceChannel : public rtcmedia::FakeVoiceMediaChannel {
 public:
  void SetRawAudioSink(uint32_t, std::unique_ptr<AudioSinkInterface> sink) override {
    sink_ = std::move(sink);
  }
  AudioSinkInterface* sink() { return sink_.get(); }
  void Drop() { sink_.reset(); }

 private:
  std::unique_ptr<AudioSinkInterface> sink_;
};

void DispatchPending() {
  rtc::Thread* thread = rtc::Thread::Current();
  rtc::Message msg;
  while (thread->Get(&msg, 0)) thread->Dispatch(&msg);
}

void BM_RemoteSourceDeliveryToTwoSinks(benchmark::State& state) {
  CapturingVoiceChannel channel;
  rtc::scoped_refptr<RemoteAudioSource> source = RemoteAudioSource::Create(rtc::Thread::Current());
  SummingSink a, b;
  source->AddAudioSink(&a);
  source->AddAudioSink(&b);
  source->Start(&channel, 1);
  std::vector<int16_t> block(kSamplesPer10Ms * kChannels, 3);
  const AudioSinkInterface::Data data(block.data(), kSamplesPer10Ms, 48000, kChannels, 0);
  AudioSinkInterface* raw_sink = channel.sink();
  for (auto _ : state) raw_sink->OnData(data);
  benchmark::DoNotOptimize(a.sum() + b.sum());
  channel.Drop();
  DispatchPending();
}
BENCHMARK(BM_RemoteSourceDeliveryToTwoSinks);

// The least the delivery can cost: the sinks' mutex and a virtual call to
// each of two sinks.
void BM_BareMutexAndTwoVirtualCalls(benchmark::State& state) {
  std::mutex mutex;
  SummingSink a, b;
  std::vector<AudioTrackSinkInterface*> sinks = {&a, &b};
  benchmark::DoNotOptimize(sinks.data());
  std::vector<int16_t> block(kSamplesPer10Ms * kChannels, 3);
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(mutex);
    for (AudioTrackSinkInterface* sink : sinks) {
      sink->OnData(block.data(), 16, 48000, kChannels, kSamplesPer10Ms);
    }
  }
  benchmark::DoNotOptimize(a.sum() + b.sum());
}
BENCHMARK(BM_BareMutexAndTwoVirtualCalls);

// Server records a configuration server could send: many URLs, long hosts
// and ports, runs of "?" and of brackets and colons. The cost per byte must
// stay flat as the input grows.
void BM_ParseIceServerListAdversarial(benchmark::State& state) {
  const int32_t log_threshold = rtc::GetLogSeverityThreshold();
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const size_t n = static_cast<size_t>(state.range(0));
  PeerConnectionInterface::IceServer server;
  server.username = "u";
  server.password = "p";
  server.urls = {
      "turn:host" + std::string(n, '?'),
      "stun:[" + std::string(n, ':'),
      "stun:" + std::string(n, 'h') + ":" + std::string(n, '9'),
      "turn:[" + std::string(n, ':') + "]" + std::string(n, 'x') + "?transport=udp",
      "stun:" + std::string(n, '[') + "]",
  };
  // Each URL but the last is valid enough to go on; the parse stops at the
  // first failure, so each is timed in its own list.
  size_t bytes = 0;
  for (const std::string& url : server.urls) bytes += url.size();
  for (auto _ : state) {
    for (const std::string& url : server.urls) {
      PeerConnectionInterface::IceServer one = server;
      one.urls = {url};
      rtcmedia::ServerAddresses stun;
      std::vector<rtcmedia::RelayServerConfig> turn;
      benchmark::DoNotOptimize(ParseIceServerList({one}, &stun, &turn));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  rtc::SetLogSeverityThreshold(log_threshold);
}
BENCHMARK(BM_ParseIceServerListAdversarial)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 18);

}  // namespace
}  // namespace vrtc
