// The offer/answer contract on the real connection: the real factory with
// the recording media engine and call, so audio and video sections get
// channels.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "api/create_peer_connection_factory.h"
#include "gtest/gtest.h"
#include "pc/channel_fakes_for_testing.h"
#include "pc/peer_connection_factory_fakes_for_testing.h"
#include "test/pc/peer_connection_contract.h"

namespace vrtc {
namespace test {
namespace {

// The network and worker threads and the call log of every connection made
// here; they outlive the connections, which the suite releases on their
// signalling threads.
struct Kept {
  std::unique_ptr<rtc::Thread> network;
  std::unique_ptr<rtc::Thread> worker;
  std::unique_ptr<RecordingCallLog> calls;
};

std::vector<Kept>& KeptThreads() {
  // Never destroyed: a connection may be released after the test body.
  static auto* kept = new std::vector<Kept>();
  return *kept;
}

rtc::scoped_refptr<PeerConnectionInterface> MakeReal(PeerConnectionObserver* observer, rtc::Thread* signaling) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  Kept kept;
  kept.network = rtc::Thread::CreateWithSocketServer();
  kept.worker = rtc::Thread::Create();
  kept.network->Start();
  kept.worker->Start();
  kept.calls = std::make_unique<RecordingCallLog>();
  PeerConnectionFactoryDependencies dependencies;
  dependencies.network_thread = kept.network.get();
  dependencies.worker_thread = kept.worker.get();
  dependencies.signaling_thread = signaling;
  dependencies.media_engine = std::make_unique<rtcmedia::FakeMediaEngine>();
  dependencies.call_factory = std::make_unique<RecordingCallFactory>(kept.calls.get());
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory =
      CreateModularPeerConnectionFactory(std::move(dependencies));
  KeptThreads().push_back(std::move(kept));
  if (!factory) return nullptr;
  PeerConnectionInterface::RTCConfiguration configuration;
  configuration.sdp_semantics = PeerConnectionInterface::SdpSemantics::kUnifiedPlan;
  return factory->CreatePeerConnection(configuration, PeerConnectionDependencies(observer));
}

INSTANTIATE_TEST_SUITE_P(RealPeerConnection, PeerConnectionContractTest,
                         ::testing::Values(PeerConnectionMaker{"real", &MakeReal, /*native_video_capabilities=*/false,
                                                             /*has_transports=*/true}));

}  // namespace
}  // namespace test
}  // namespace vrtc
