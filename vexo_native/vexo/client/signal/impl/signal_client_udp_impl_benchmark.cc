// What a request costs on the sending thread (envelope, compression, send)
// per payload size and compressor, and what decoding a server message costs.
// Brotli runs at its default quality (11), which is slow for large messages;
// the connection compresses before taking its lock, and the two-thread runs
// show whether senders wait for each other.
#include <map>
#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "benchmark/benchmark.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "rtc_base/vexo_global_config.h"
#include "test/benchmark_sweep.h"
#include "test/pc/fake_peer_connection.h"
#include "vexo_native/vexo/client/signal/impl/signal_client_udp_impl.h"
#include "vexo_native/vexo/client/signal/signal_payload_codec.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

// Text shaped like a signalling body (RTP parameters), `size` bytes.
std::string JsonLikeText(size_t size) {
  std::mt19937 random(static_cast<uint32_t>(size));
  const char* words[] = {"\"producerId\":\"", "\"rtpParameters\":", "{\"codecs\":[", "\"mimeType\":\"video/H264\"",
                         "\"ssrc\":", ",", "]}", "\"payloadType\":96", "\"clockRate\":90000"};
  std::string text;
  while (text.size() < size) {
    text += words[random() % 9];
    text += std::to_string(random() % 100000);
  }
  text.resize(size);
  return text;
}

// A connection on the peer-connection test double, its channel open.
class OpenConnection {
 public:
  explicit OpenConnection(bool brotli) {
    signaling_ = rtc::Thread::Create();
    signaling_->Start();
    factory_ = vrtc::test::FakePeerConnectionFactory::Create(signaling_.get());
    SetConfigValueHook([brotli](const std::string& key) {
      return key == "enable_dc_signal_brotli" ? std::string(brotli ? "true" : "false") : std::string();
    });
    global_ = VexoGlobalConfig::CreateForTesting();
    SetConfigValueHook(nullptr);
    config_ = config_manager::SDKConfigManager::CreateForTesting();
    SignalUdpClientImpl::Environment environment;
    environment.global = global_.get();
    environment.config = config_.get();
    environment.access_request = [](const std::string&, const std::string&,
                                    const std::map<std::string, std::string>&, const std::string&,
                                    AccessSdpSuccess ok, AccessSdpError, bool) {
      ok(R"({"result":{"data":{"sdp":"v=0\r\no=- 2 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP vrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\na=fingerprint:sha-256 11\r\na=setup:actpass\r\na=mid:0\r\n"}}})");
    };
    connection_ = std::make_unique<SignalUdpClientImpl>(nullptr, factory_, false, environment);
    connection_->SetTimeout(600000);
    connection_->connect("", {}, "bench", "android");
    auto channel = factory_->last_connection()->data_channels().front();
    channel->Open();
    for (int i = 0; i < 10000 && !connection_->IsConnected(); ++i) rtc::Thread::SleepMs(1);
  }
  ~OpenConnection() {
    connection_.reset();
    factory_ = nullptr;
    signaling_->Stop();
  }
  SignalUdpClientImpl* get() { return connection_.get(); }
  bool ok() { return connection_->IsConnected(); }

 private:
  std::unique_ptr<rtc::Thread> signaling_;
  rtc::scoped_refptr<vrtc::test::FakePeerConnectionFactory> factory_;
  std::unique_ptr<VexoGlobalConfig> global_;
  std::unique_ptr<config_manager::SDKConfigManager> config_;
  std::unique_ptr<SignalUdpClientImpl> connection_;
};

// One request id for every call: each emit replaces the previous request,
// so nothing piles up however many iterations run.
std::string Body(size_t size) {
  return nlohmann::json{{"requestId", "bench"}, {"p", JsonLikeText(size)}}.dump();
}

void BM_Emit(benchmark::State& state, bool brotli) {
  static OpenConnection* connection = nullptr;
  if (state.thread_index() == 0) connection = new OpenConnection(brotli);
  const std::string body = Body(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    connection->get()->emit("VEXO:Signal:Produce", body, [](std::string) {});
  }
  if (state.thread_index() == 0) {
    if (!connection->ok()) state.SkipWithError("channel did not open");
    delete connection;
    connection = nullptr;
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EmitBrotli(benchmark::State& state) { BM_Emit(state, true); }
void BM_EmitGzip(benchmark::State& state) { BM_Emit(state, false); }

BENCHMARK(BM_EmitBrotli)->Arg(512)->Arg(2048)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmitGzip)->Arg(512)->Arg(2048)->Arg(16384)->Arg(65536)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Two senders at once: with compression outside the lock the time per
// request stays near the one-thread figure instead of doubling.
BENCHMARK(BM_EmitBrotli)->Arg(16384)->Threads(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Compression alone, for comparison with the whole send path.
void BM_Compress(benchmark::State& state, SignalCompression compression) {
  const std::string text = JsonLikeText(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string payload;
    CompressSignalPayload(compression, text, &payload);
    benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CompressBrotli(benchmark::State& state) { BM_Compress(state, SignalCompression::kBrotli); }
void BM_CompressGzip(benchmark::State& state) { BM_Compress(state, SignalCompression::kGzip); }

BENCHMARK(BM_CompressBrotli)->Arg(512)->Arg(2048)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressGzip)->Arg(512)->Arg(2048)->Arg(16384)->Arg(65536)->Unit(benchmark::kMicrosecond);

void BM_Decompress(benchmark::State& state, SignalCompression compression) {
  const std::string text = JsonLikeText(static_cast<size_t>(state.range(0)));
  std::string payload;
  CompressSignalPayload(compression, text, &payload);
  for (auto _ : state) {
    std::string out;
    DecompressSignalPayload(compression, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                            kMaxSignalPayloadBytes, &out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DecompressBrotli(benchmark::State& state) { BM_Decompress(state, SignalCompression::kBrotli); }
void BM_DecompressGzip(benchmark::State& state) { BM_Decompress(state, SignalCompression::kGzip); }

BENCHMARK(BM_DecompressBrotli)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {512, 2048, 16384, 65536}, 2048); })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecompressGzip)->Arg(512)->Arg(2048)->Arg(16384)->Arg(65536)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace vexo
