// Per message: a data channel message through the peer connection's
// provider path (a blocking hop to the network thread for the transport's
// SendData) beside a direct SctpDataChannelTransport::SendData, and a
// message from the network thread through the sink, posted to the
// signalling thread and delivered to the channel's observer. 100 B and
// 16 KB payloads; the SCTP transport below is a stand-in that accepts every
// message, so the figures are the peer connection's own cost.
#include <atomic>
#include <memory>
#include <thread>

#include "benchmark/benchmark.h"
#include "pc/jsep_transport_fakes_for_testing.h"
#include "pc/peer_connection_fixture_for_testing.h"
#include "pc/sctp_data_channel_transport.h"
#include "pc/sctp_utils.h"
#include "rtc_base/logging.h"
#include "test/benchmark_sweep.h"

namespace vrtc {
namespace {

using Access = PeerConnectionTestAccess;

class CountingObserver : public DataChannelObserver {
 public:
  void OnStateChange() override {}
  void OnMessage(const DataBuffer&) override { received.fetch_add(1, std::memory_order_release); }
  std::atomic<int64_t> received{0};
};

// A connection whose data channel transport runs over the stand-in SCTP
// transport, made ready to send.
struct Setup {
  Setup() : sctp(nullptr, false, false), transport(&sctp) {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    fixture.Create(PeerConnectionInterface::SdpSemantics::kUnifiedPlan);
    fixture.Run([&] { Access::AttachDataChannelTransport(fixture.pc(), &transport, "data"); });
    fixture.network()->Invoke<void>(RTC_FROM_HERE, [&] { fixture.pc()->OnReadyToSend(); });
    fixture.Flush();
  }
  ~Setup() {
    fixture.Run([&] { Access::DestroyDataChannel(fixture.pc()); });
  }
  PeerConnectionFixture fixture;
  rtcmedia::FakeSctpTransport sctp;
  SctpDataChannelTransport transport;
};

void BM_ProviderSendData(benchmark::State& state) {
  Setup setup;
  const rtc::CopyOnWriteBuffer payload(static_cast<size_t>(state.range(0)));
  rtcmedia::SendDataParams params;
  params.sid = 0;
  params.type = rtcmedia::DMT_BINARY;
  params.ordered = true;
  setup.fixture.Run([&] {
    rtcmedia::SendDataResult result;
    for (auto _ : state) {
      if (!setup.fixture.pc()->SendData(params, payload, &result)) state.SkipWithError("send failed");
    }
  });
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProviderSendData)->Arg(100)->Arg(16 * 1024)->UseRealTime();

void BM_DirectSctpDataChannelTransportSendData(benchmark::State& state) {
  rtcmedia::FakeSctpTransport sctp(nullptr, false, false);
  SctpDataChannelTransport transport(&sctp);
  const rtc::CopyOnWriteBuffer payload(static_cast<size_t>(state.range(0)));
  SendDataParams params;
  params.type = DataMessageType::kBinary;
  params.ordered = true;
  for (auto _ : state) {
    if (!transport.SendData(0, params, payload).ok()) state.SkipWithError("send failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DirectSctpDataChannelTransportSendData)->Arg(100)->Arg(16 * 1024)->UseRealTime();

// Messages handed to the sink on the network thread in batches, each posted
// to the signalling thread and delivered to an open channel's observer.
void BM_ReceiveThroughSink(benchmark::State& state) {
  constexpr int kBatch = 64;
  Setup setup;
  PeerConnectionFixture& f = setup.fixture;
  DataChannelInit init;
  init.negotiated = true;
  init.id = 0;
  CountingObserver observer;
  rtc::scoped_refptr<DataChannelInterface> channel = f.Run([&] {
    rtc::scoped_refptr<DataChannelInterface> made = f.pc()->CreateDataChannel("bench", &init);
    made->RegisterObserver(&observer);
    return made;
  });
  f.Flush();
  const rtc::CopyOnWriteBuffer payload(static_cast<size_t>(state.range(0)));
  int64_t expected = 0;
  for (auto _ : state) {
    f.network()->PostTask(RTC_FROM_HERE, [&f, &payload] {
      for (int i = 0; i < kBatch; ++i) f.pc()->OnDataReceived(0, DataMessageType::kBinary, payload);
    });
    expected += kBatch;
    while (observer.received.load(std::memory_order_acquire) < expected) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
  f.Run([&] { channel->UnregisterObserver(); });
}
BENCHMARK(BM_ReceiveThroughSink)->Arg(100)->Arg(16 * 1024)->UseRealTime();

// What a peer can make the OPEN handling cost: a flood of OPEN messages
// with the longest label and protocol the message can carry, one per stream
// id and past the last id the allocator accepts (those make no channel),
// each creating an acking channel, until the transport is torn down.
void BM_OpenFlood(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  Setup setup;
  PeerConnectionFixture& f = setup.fixture;
  DataChannelInit init;
  init.protocol = std::string(65535, 'p');
  rtc::CopyOnWriteBuffer open;
  MakeOpenMessage(std::string(65535, 'l'), init, &open);
  for (auto _ : state) {
    f.Run([&] { Access::AttachDataChannelTransport(f.pc(), &setup.transport, "data"); });
    f.network()->Invoke<void>(RTC_FROM_HERE, [&] {
      for (int sid = 0; sid < messages; ++sid) f.pc()->OnDataReceived(sid, DataMessageType::kControl, open);
    });
    f.Flush();
    f.Run([&] {
      Access::DestroyDataChannel(f.pc());
      f.observer().data_channels.clear();
      f.observer().events.clear();
    });
    f.Flush();
  }
  state.SetItemsProcessed(state.iterations() * messages);
  state.SetBytesProcessed(state.iterations() * messages * static_cast<int64_t>(open.size()));
}
BENCHMARK(BM_OpenFlood)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {1024, 2048}, 1024); })
    ->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vrtc
