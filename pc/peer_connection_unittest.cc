/*
 * Tests PeerConnection directly: how candidate pairs are sampled, why Initialize refuses, how the
 * configuration and factory options shape a connection, how transport controller signals reach the
 * observer, and SetConfiguration and its tracing. It also covers adapter reporting to the call or
 * the observer, an RTCP packet queued on the worker across Close, the timing of the usage report
 * and concurrent use of the factory proxy. The fixture starts network, worker and signalling
 * threads and a factory over them. Create builds and initialises a connection on the signalling
 * thread, and TearDown releases it there before stopping the network thread.
 */
#include "pc/peer_connection.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/create_peer_connection_factory.h"
#include "api/peer_connection_factory_proxy.h"
#include "call/call.h"
#include "gtest/gtest.h"
#include "p2p/base/adapter_info.h"
#include "p2p/base/port.h"
#include "p2p/client/basic_port_allocator.h"
#include "rtc_base/network.h"
#include "rtc_base/rtc_certificate_generator.h"
#include "pc/peer_connection_factory.h"
#include "pc/peer_connection_factory_fakes_for_testing.h"
#include "pc/rtp_transceiver.h"
#include "pc/rtp_transport_internal.h"
#include "pc/session_description.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/event.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"
#include "test/trace_event_capture.h"
#include "test/wait_until.h"

namespace vrtc {
namespace {

using Configuration = PeerConnectionInterface::RTCConfiguration;

// Records gathering and ICE connection states in arrival order and counts candidates and adapter
// callbacks. The tests read these fields after the signalling thread's calls have returned.
class RecordingObserver : public PeerConnectionObserver {
 public:
  void OnSignalingChange(PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<DataChannelInterface>) override {}
  void OnRenegotiationNeeded() override {}
  void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState state) override {
    gathering_states.push_back(state);
  }
  void OnIceCandidate(const IceCandidateInterface*) override { ++candidates; }
  void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState state) override {
    ice_states.push_back(state);
  }
  void OnSelectAdapterChange(const rtc::AdapterInfo&) override { ++adapter_changes; }
  void OnAdapterInfo(const std::vector<rtc::NetWorkInfo>&) override { ++adapter_infos; }

  std::vector<PeerConnectionInterface::IceGatheringState> gathering_states;
  std::vector<PeerConnectionInterface::IceConnectionState> ice_states;
  int candidates = 0;
  int adapter_changes = 0;
  int adapter_infos = 0;
};

// Only the type and the address vary; the port is always 5000.
rtcmedia::Candidate MakeCandidate(const std::string& type, const std::string& host) {
  rtcmedia::Candidate candidate;
  candidate.set_type(type);
  candidate.set_address(rtc::SocketAddress(host, 5000));
  return candidate;
}

// Host pairs are sampled by both types and by the kind of each address: a .local name, a private
// address (10.x, 192.168.x) or a public one. Pairs with other types all use the same public
// addresses, so only the types decide them. Both prflx-prflx and an unknown type give 24.
TEST(CandidatePairTypeSampleTest, FollowsTheTypesAndForHostPairsTheAddresses) {
  const std::string kHost = rtcmedia::LOCAL_PORT_TYPE, kStun = rtcmedia::STUN_PORT_TYPE,
                    kRelay = rtcmedia::RELAY_PORT_TYPE, kPrflx = rtcmedia::PRFLX_PORT_TYPE;
  struct Case {
    std::string local_type, local_host, remote_type, remote_host;
    int sample;
  } cases[] = {
      {kHost, "a.local", kHost, "b.local", 19},       {kHost, "a.local", kHost, "192.168.1.2", 20},
      {kHost, "a.local", kHost, "8.8.8.8", 21},       {kHost, "10.0.0.1", kHost, "b.local", 22},
      {kHost, "10.0.0.1", kHost, "192.168.1.2", 15},  {kHost, "10.0.0.1", kHost, "8.8.8.8", 16},
      {kHost, "1.2.3.4", kHost, "b.local", 23},       {kHost, "1.2.3.4", kHost, "192.168.1.2", 17},
      {kHost, "1.2.3.4", kHost, "8.8.8.8", 18},       {kHost, "1.2.3.4", kStun, "8.8.8.8", 1},
      {kHost, "1.2.3.4", kRelay, "8.8.8.8", 2},       {kHost, "1.2.3.4", kPrflx, "8.8.8.8", 3},
      {kStun, "1.2.3.4", kHost, "8.8.8.8", 4},        {kStun, "1.2.3.4", kStun, "8.8.8.8", 5},
      {kStun, "1.2.3.4", kRelay, "8.8.8.8", 6},       {kStun, "1.2.3.4", kPrflx, "8.8.8.8", 7},
      {kRelay, "1.2.3.4", kHost, "8.8.8.8", 8},       {kRelay, "1.2.3.4", kStun, "8.8.8.8", 9},
      {kRelay, "1.2.3.4", kRelay, "8.8.8.8", 10},     {kRelay, "1.2.3.4", kPrflx, "8.8.8.8", 11},
      {kPrflx, "1.2.3.4", kHost, "8.8.8.8", 12},      {kPrflx, "1.2.3.4", kStun, "8.8.8.8", 13},
      {kPrflx, "1.2.3.4", kRelay, "8.8.8.8", 14},     {kPrflx, "1.2.3.4", kPrflx, "8.8.8.8", 24},
      {"other", "1.2.3.4", kHost, "8.8.8.8", 24},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CandidatePairTypeSample(MakeCandidate(c.local_type, c.local_host),
                                      MakeCandidate(c.remote_type, c.remote_host)),
              c.sample)
        << c.local_type << " " << c.local_host << " / " << c.remote_type << " " << c.remote_host;
  }
}

class PeerConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The three threads are made and started in turn, and only the signalling thread gets the
    // manual clock.
    for (auto* t : {&network_, &worker_, &signaling_}) {
      *t = rtc::Thread::Create();
      // Delayed work of the signalling thread runs on the test's clock.
      if (t == &signaling_) (*t)->SetClockForTesting(&clock_);
      ASSERT_TRUE((*t)->Start());
    }
    PeerConnectionFactoryDependencies dependencies;
    dependencies.network_thread = network_.get();
    dependencies.worker_thread = worker_.get();
    dependencies.signaling_thread = signaling_.get();
    // The factory runs on the three threads above. factory_ unwraps the proxy because
    // PeerConnection is constructed with the inner factory.
    factory_proxy_ = CreateModularPeerConnectionFactory(std::move(dependencies));
    ASSERT_TRUE(factory_proxy_);
    factory_ = static_cast<PeerConnectionFactory*>(
        static_cast<PeerConnectionFactoryProxy*>(factory_proxy_.get())->wrapped_object());
  }
  void TearDown() override {
    // The connection and the factory go on the signalling thread.
    signaling_->Invoke<void>(RTC_FROM_HERE, [this] { pc_ = nullptr; });
    factory_proxy_ = nullptr;
    // Clears any field trials a test has set.
    ReplaceFieldTrials("");
    // A certificate still being made on the network thread posts its result
    // to the signalling thread, which goes first with the members.
    network_->Stop();
  }

  // Makes a connection with `call` and initialises it on the signalling
  // thread; `with_allocator` / `with_observer` leave the dependency out.
  bool Create(const Configuration& configuration, std::unique_ptr<Call> call = nullptr, bool with_allocator = true,
              bool with_observer = true) {
    // Assigning pc_ inside the Invoke also releases any earlier connection on the signalling
    // thread, so tests may call Create several times.
    return signaling_->Invoke<bool>(RTC_FROM_HERE, [&] {
      pc_ = new rtc::RefCountedObject<PeerConnection>(factory_, nullptr, std::move(call));
      PeerConnectionDependencies dependencies(with_observer ? &observer_ : nullptr);
      if (with_allocator) {
        // The allocator is built on the network thread over the fixture's network manager.
        dependencies.allocator = network_->Invoke<std::unique_ptr<rtcmedia::PortAllocator>>(RTC_FROM_HERE, [this] {
          return std::make_unique<rtcmedia::BasicPortAllocator>(&network_manager_, nullptr);
        });
      }
      dependencies.cert_generator =
          std::make_unique<rtc::RTCCertificateGenerator>(signaling_.get(), network_.get());
      return pc_->Initialize(configuration, std::move(dependencies));
    });
  }

  uint32_t CandidateFilter() {
    // The allocator's candidate filter is read on the network thread.
    return network_->Invoke<uint32_t>(RTC_FROM_HERE, [this] { return pc_->port_allocator()->candidate_filter(); });
  }

  // The clock starts at 1000 and moves only when a test advances it.
  rtc::ManualMonotonicClock clock_{1000};
  // For a test's RecordingCall: declared before the threads and the
  // connection, it outlives both, even when the test gives up half-way.
  RecordingCallLog call_log_;
  std::unique_ptr<rtc::Thread> network_, worker_, signaling_;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory_proxy_;
  PeerConnectionFactory* factory_ = nullptr;
  rtc::BasicNetworkManager network_manager_;
  RecordingObserver observer_;
  rtc::scoped_refptr<PeerConnection> pc_;
};

// Each case breaks one precondition of Initialize. Create must then fail, and the error log is
// searched for the case's reason.
TEST_F(PeerConnectionTest, InitializeRefusesWithTheReasonLogged) {
  struct Case {
    const char* name;
    bool with_allocator;
    bool with_observer;
    bool regather_with_gather_once;
    bool rtp_data_with_media_transport_data;
    const char* log;
  } cases[] = {
      {"regather range with gather-once", true, true, true, false,
       "Invalid configuration: ice_regather_interval_range specified but continual gathering policy is GATHER_ONCE"},
      {"no allocator", false, true, false, false,
       "PeerConnection initialized without a PortAllocator? This shouldn't happen if using PeerConnectionFactory."},
      {"no observer", true, false, false, false, "PeerConnection initialized without a PeerConnectionObserver"},
      {"RTP data with media transport data", true, true, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration configuration;
    // With the default gathering policy, GATHER_ONCE, a regather range alone is refused.
    if (c.regather_with_gather_once) configuration.ice_regather_interval_range = PeerConnectionInterface::IntervalRange{1, 2};
    if (c.rtp_data_with_media_transport_data) {
      configuration.enable_rtp_data_channel = true;
      configuration.use_media_transport_for_data_channels = true;
    }
    test::ScopedLogCapture log(rtc::LS_ERROR);
    EXPECT_FALSE(Create(configuration, nullptr, c.with_allocator, c.with_observer));
    EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    // A refused connection is only released, safely, whatever it took.
    signaling_->Invoke<void>(RTC_FROM_HERE, [this] { pc_ = nullptr; });
  }
  // The same range is accepted once gathering is continual.
  Configuration gather_continually;
  gather_continually.ice_regather_interval_range = PeerConnectionInterface::IntervalRange{1, 2};
  gather_continually.continual_gathering_policy = PeerConnectionInterface::GATHER_CONTINUALLY;
  EXPECT_TRUE(Create(gather_continually));
}

// By default data channels use SCTP, with no SDES crypto store and the audio and video defaults
// shown. Turning DTLS-SRTP off changes the data channel type and adds the store. A factory option
// that disables SCTP leaves later connections with no data channel type.
TEST_F(PeerConnectionTest, DataChannelKindFollowsDtlsAndTheFactoryOptions) {
  EXPECT_TRUE(Create(Configuration()));
  EXPECT_EQ(pc_->data_channel_type(), rtcmedia::DCT_SCTP);
  EXPECT_FALSE(pc_->has_sdes_crypto_store());

  EXPECT_EQ(pc_->audio_options().audio_jitter_buffer_max_packets, 200);
  EXPECT_FALSE(pc_->video_options().screencast_min_bitrate_kbps);

  Configuration sdes;
  sdes.enable_dtls_srtp = false;
  sdes.screencast_min_bitrate = 300;
  // Also replaces the first connection, and the screencast minimum bitrate passes into the video
  // options.
  EXPECT_TRUE(Create(sdes));
  EXPECT_EQ(static_cast<int>(pc_->data_channel_type()), 6);
  EXPECT_TRUE(pc_->has_sdes_crypto_store());
  EXPECT_EQ(pc_->video_options().screencast_min_bitrate_kbps, 300);

  PeerConnectionFactoryInterface::Options options;
  options.disable_sctp_data_channels = true;
  // Set through the proxy, the option applies to the next connection made.
  factory_proxy_->SetOptions(options);
  EXPECT_TRUE(Create(Configuration()));
  EXPECT_EQ(pc_->data_channel_type(), rtcmedia::DCT_NONE);
}

// The ICE transports type sets the allocator's candidate filter, and the SDP semantics decide the
// starting transceivers. The default Plan B starts with two, while Unified Plan starts with none.
TEST_F(PeerConnectionTest, CandidateFilterAndStartTransceiversFollowTheConfiguration) {
  Configuration relay;
  relay.ice_transports_type = PeerConnectionInterface::kRelay;
  ASSERT_TRUE(Create(relay));
  EXPECT_EQ(CandidateFilter(), 4u);
  auto transceivers = pc_->TransceiverList();
  ASSERT_EQ(transceivers.size(), 2u) << "Plan B starts with one audio and one video transceiver";
  EXPECT_EQ(transceivers[0]->media_type(), rtcmedia::MEDIA_TYPE_AUDIO);
  EXPECT_EQ(transceivers[1]->media_type(), rtcmedia::MEDIA_TYPE_VIDEO);

  Configuration none;
  none.ice_transports_type = PeerConnectionInterface::kNone;
  none.sdp_semantics = PeerConnectionInterface::SdpSemantics::kUnifiedPlan;
  ASSERT_TRUE(Create(none));
  EXPECT_EQ(CandidateFilter(), 0u);
  EXPECT_TRUE(pc_->TransceiverList().empty());
}

// Signals raised on the controller are forwarded to the observer, but not one for one. Candidates
// for an unknown content are dropped with an error. Going back to gathering-new is not reported.
// Two aggregate ICE states yield three observer states: Connected then Completed for completed,
// and then Disconnected for connecting.
TEST_F(PeerConnectionTest, TransportControllerCallbacksReachTheObserver) {
  ASSERT_TRUE(Create(Configuration()));
  test::ScopedLogCapture log(rtc::LS_ERROR);
  signaling_->Invoke<void>(RTC_FROM_HERE, [this] {
    JsepTransportController* controller = pc_->transport_controller();
    rtcmedia::Candidate candidate;
    controller->SignalGatheredCandidates("0", {candidate});
    controller->SignalAggregateGatheringState(rtcmedia::kIceGatheringGathering);
    controller->SignalAggregateGatheringState(rtcmedia::kIceGatheringNew);
    controller->SignalAggregateIceState(rtcmedia::kIceConnectionCompleted);
    controller->SignalAggregateIceState(rtcmedia::kIceConnectionConnecting);
  });
  EXPECT_EQ(observer_.candidates, 0) << "no local description yet";
  EXPECT_NE(log.text().find("OnTransportControllerCandidatesGathered: content name 0 not found"), std::string::npos)
      << log.text();
  EXPECT_EQ(observer_.gathering_states,
            std::vector<PeerConnectionInterface::IceGatheringState>{PeerConnectionInterface::kIceGatheringGathering});
  EXPECT_EQ(observer_.ice_states, (std::vector<PeerConnectionInterface::IceConnectionState>{
                                      PeerConnectionInterface::kIceConnectionConnected,
                                      PeerConnectionInterface::kIceConnectionCompleted,
                                      PeerConnectionInterface::kIceConnectionDisconnected}));
  EXPECT_EQ(pc_->usage_event_bits() & 0x200, 0x200);
}

// Changing the bundle policy is refused as an unsupported modification, and pool sizes of -1 and
// 65536 are out of range. New ICE servers are taken and passed on to the allocator.
TEST_F(PeerConnectionTest, SetConfigurationTakesServersOnlyAndRefusesTheRest) {
  ASSERT_TRUE(Create(Configuration()));
  // Each call runs on the signalling thread and returns its RTCError.
  auto set = [this](const Configuration& configuration) {
    return signaling_->Invoke<RTCError>(RTC_FROM_HERE, [&] { return pc_->SetConfiguration(configuration); });
  };
  Configuration bundle = pc_->GetConfiguration();
  bundle.bundle_policy = PeerConnectionInterface::kBundlePolicyMaxBundle;
  RTCError error = set(bundle);
  EXPECT_EQ(error.type(), RTCErrorType::INVALID_MODIFICATION);
  EXPECT_STREQ(error.message(), "Modifying the configuration in an unsupported way.");

  for (int pool_size : {-1, 65536}) {
    Configuration pool = pc_->GetConfiguration();
    pool.ice_candidate_pool_size = pool_size;
    EXPECT_EQ(set(pool).type(), RTCErrorType::INVALID_RANGE) << pool_size;
  }

  Configuration servers = pc_->GetConfiguration();
  PeerConnectionInterface::IceServer stun;
  stun.urls = {"stun:127.0.0.1:3478"};
  servers.ice_servers = {stun};
  servers.ice_candidate_pool_size = 0;
  // With the pool size at 0, the only change is the STUN server, which must be accepted.
  ASSERT_TRUE(set(servers).ok());
  EXPECT_EQ(pc_->GetConfiguration().ice_servers.size(), 1u);
  EXPECT_EQ(network_->Invoke<size_t>(RTC_FROM_HERE, [this] { return pc_->port_allocator()->stun_servers().size(); }),
            1u);
  EXPECT_EQ(pc_->usage_event_bits() & 0x2, 0x2) << "a STUN server is in use";
}

// Initialize is traced even when it refuses, so there are two traces after one refusal and one
// success. SetConfiguration is traced both when it succeeds and when Close has made it fail.
TEST_F(PeerConnectionTest, InitializeAndSetConfigurationAreTracedRefusedOrNot) {
  ::test::ScopedTraceEventCapture trace;
  Configuration regather_once;
  regather_once.ice_regather_interval_range = PeerConnectionInterface::IntervalRange{1, 2};
  EXPECT_FALSE(Create(regather_once));
  EXPECT_EQ(trace.Count("PeerConnection::Initialize"), 1);
  ASSERT_TRUE(Create(Configuration()));
  EXPECT_EQ(trace.Count("PeerConnection::Initialize"), 2);
  EXPECT_EQ(trace.Count("PeerConnection::SetConfiguration"), 0);

  auto set = [this](const Configuration& configuration) {
    return signaling_->Invoke<RTCError>(RTC_FROM_HERE, [&] { return pc_->SetConfiguration(configuration); });
  };
  EXPECT_TRUE(set(pc_->GetConfiguration()).ok());
  // After Close, SetConfiguration is refused with INVALID_STATE but still traced.
  signaling_->Invoke<void>(RTC_FROM_HERE, [this] { pc_->Close(); });
  EXPECT_EQ(set(pc_->GetConfiguration()).type(), RTCErrorType::INVALID_STATE);
  EXPECT_EQ(trace.Count("PeerConnection::SetConfiguration"), 2);
}

// In mode 2, adapter changes go to the call on the worker thread and the observer hears nothing.
// In mode 1 the observer gets each signal and the call gets no adapter types.
TEST_F(PeerConnectionTest, AdapterCallbackModeTwoTellsTheCallAndNotTheObserver) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    RecordingCallLog calls;
    // The checks below read calls.made[0], so that entry is pushed before the call is made.
    calls.made.push_back(RecordingCallLog::Made{CallConfig(nullptr), nullptr, nullptr, {}, {}, nullptr, {}});
    Configuration configuration;
    configuration.adapter_callback_mode = mode;
    // A fresh observer per mode makes the counts start at zero.
    observer_ = RecordingObserver();
    ASSERT_TRUE(Create(configuration, std::make_unique<RecordingCall>(&calls, 0)));
    signaling_->Invoke<void>(RTC_FROM_HERE, [this] {
      rtc::AdapterInfo adapter;
      adapter.network_type = 2;
      pc_->transport_controller()->SignalConnectionAdapterChanged(adapter);
      // Entry 0 stays unselected and entries 1 and 2 are both flagged. Only the first flagged one,
      // 8, joins the connection change's 2.
      std::vector<rtc::NetWorkInfo> adapters(3);
      adapters[1].adapter_type = 8;
      adapters[1].selected = true;
      adapters[2].adapter_type = 1;
      adapters[2].selected = true;
      pc_->transport_controller()->SignalNetworkAdapterInfo(adapters);
    });
    if (mode == 2) {
      EXPECT_EQ(observer_.adapter_changes + observer_.adapter_infos, 0);
      EXPECT_EQ(calls.made[0].adapter_types, (std::vector<int>{2, 8})) << "only the first flagged entry";
      EXPECT_EQ(calls.made[0].adapter_type_thread, worker_.get());
    } else {
      EXPECT_EQ(observer_.adapter_changes, 1);
      EXPECT_EQ(observer_.adapter_infos, 1);
      EXPECT_TRUE(calls.made[0].adapter_types.empty());
    }
    // Releasing the connection on the signalling thread destroys its call exactly once. calls is
    // new in each round, so the count is 1.
    signaling_->Invoke<void>(RTC_FROM_HERE, [this] { pc_ = nullptr; });
    EXPECT_EQ(calls.destroyed, 1);
  }
}

// RTCP that a transport read before Close() waits on the worker thread
// behind other work, while Close()'s own calls to the worker (statistics,
// then the call's destruction) are sends, which run ahead of queued tasks. The
// delivery then runs after the call is gone and must find no call. Were it to
// reach the freed call, AddressSanitizer would report a use after free; other
// builds crash, or the destroyed call records a second packet.
TEST_F(PeerConnectionTest, RtcpQueuedForTheWorkerBeforeCloseFindsNoCall) {
  // The test reads made[0] for RTCP sizes, so the entry exists before the call is created.
  call_log_.made.push_back(RecordingCallLog::Made{CallConfig(nullptr), nullptr, nullptr, {}, {}, nullptr, {}});
  ASSERT_TRUE(Create(Configuration(), std::make_unique<RecordingCall>(&call_log_, 0)));
  // A local offer of one audio section gives the controller that section's
  // transports; the controller borrows the description until Close.
  rtcmedia::SessionDescription offer;
  auto audio = std::make_unique<rtcmedia::AudioContentDescription>();
  audio->SetRtcpMux(true);
  offer.AppendSection("audio", rtcmedia::ContentProtocol::kRtp, std::move(audio));
  offer.AppendTransportInfo(
      rtcmedia::TransportInfo("audio", rtcmedia::TransportDescription("UFRAG", "PASSWORDPASSWORDPASSWORD")));
  ASSERT_TRUE(signaling_->Invoke<bool>(RTC_FROM_HERE, [&] {
    return pc_->transport_controller()->SetLocalDescription(SdpType::kOffer, &offer).ok();
  }));
  // What the section's RTP transport does with each RTCP packet it reads (a
  // receiver report without blocks).
  JsepTransportController* controller = pc_->transport_controller();
  auto read_rtcp = [this, controller] {
    // Runs on the network thread, where the transport signals what it reads. It returns false if
    // the controller has no RTP transport for "audio".
    return network_->Invoke<bool>(RTC_FROM_HERE, [controller] {
      RtpTransportInternal* transport = controller->RtpTransportForMid("audio");
      if (!transport) return false;
      const uint8_t kReceiverReport[] = {0x80, 201, 0, 1, 0x12, 0x34, 0x56, 0x78};
      rtc::CopyOnWriteBuffer packet(kReceiverReport, sizeof(kReceiverReport));
      transport->SignalRtcpReceived(&packet, 1000);
      return true;
    });
  };
  // The count is read under the log's mutex because the call records packets from the worker
  // thread.
  auto delivered = [this] {
    std::lock_guard<std::mutex> lock(call_log_.mutex);
    return call_log_.made[0].rtcp_packet_sizes.size();
  };
  ASSERT_TRUE(read_rtcp());
  // A baseline of one delivered packet: the final check then shows that the second packet, read
  // later, never reached the call.
  ASSERT_TRUE(test::WaitUntil([&] { return delivered() == 1; })) << "RTCP read before Close never reached the call";

  // What the tasks below share; each holds it, so a test that gives up early
  // leaves them nothing freed.
  struct Gates {
    rtc::Event worker_held, packet_queued, closed, drained;
    bool call_gone_first = false;  // written on the worker before `drained`
  };
  auto gates = std::make_shared<Gates>();
  // Holds the worker until the packet is queued behind it, then runs the
  // sends Close() makes to the worker (they overtake queued tasks) until the
  // call is destroyed, and only then lets the queued delivery run.
  rtc::Thread* worker = worker_.get();
  RecordingCallLog* log = &call_log_;
  worker->PostTask(RTC_FROM_HERE, [gates, worker, log] {
    gates->worker_held.Set();
    // If the packet is never queued, the task gives up and call_gone_first stays false, failing
    // the check at the end.
    if (!gates->packet_queued.Wait(test::kDefaultWaitMs)) return;
    auto call_gone = [log] {
      std::lock_guard<std::mutex> lock(log->mutex);
      return log->destroyed == 1;
    };
    // The loop is bounded by the default wait, in case Close's worker calls never come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kDefaultWaitMs);
    while (!call_gone() && std::chrono::steady_clock::now() < deadline) {
      // Runs the worker's pending sends while this task holds the thread. Close's synchronous
      // calls to the worker get through only this way.
      worker->ReceiveSends();
      // Each send wakes the worker's socket server; the time-out only bounds
      // the wait.
      if (!call_gone()) worker->socketserver()->Wait(100, false);
    }
    // Recorded before the task returns, so the queued delivery can only run after the call is
    // gone.
    gates->call_gone_first = call_gone();
  });
  ASSERT_TRUE(gates->worker_held.Wait(test::kDefaultWaitMs));
  // This second packet's delivery now waits on the worker behind the held task.
  ASSERT_TRUE(read_rtcp());
  gates->packet_queued.Set();
  // A local reference keeps the connection alive for the posted Close, independently of pc_.
  rtc::scoped_refptr<PeerConnection> pc = pc_;
  // Close is posted, not invoked, so the test thread stays free. Close in turn waits on the
  // worker's ReceiveSends to serve its sends.
  signaling_->PostTask(RTC_FROM_HERE, [gates, pc] {
    pc->Close();
    gates->closed.Set();
  });
  ASSERT_TRUE(gates->closed.Wait(test::kDefaultWaitMs)) << "Close() did not return";
  // Tasks run in order: once this one has, so has the queued delivery.
  worker->PostTask(RTC_FROM_HERE, [gates] { gates->drained.Set(); });
  ASSERT_TRUE(gates->drained.Wait(test::kDefaultWaitMs));
  EXPECT_TRUE(gates->call_gone_first) << "the call outlived the worker's hold: the delivery did not come after Close";
  std::lock_guard<std::mutex> lock(call_log_.mutex);
  EXPECT_EQ(call_log_.destroyed, 1);
  // Still 1: only the packet read before the hold reached the call.
  EXPECT_EQ(call_log_.made[0].rtcp_packet_sizes.size(), 1u) << "a packet reached the call after Close destroyed it";
}

// The usage pattern is reported once, 60000 ms after Initialize. At 59999 ms nothing has been
// reported, the next 1 ms brings the report, and 120000 ms more brings no second one.
TEST_F(PeerConnectionTest, UsagePatternIsReportedOnceAMinuteAfterInitialize) {
  ASSERT_TRUE(Create(Configuration()));
  // A posted no-op wakes the thread so that it looks at the clock again.
  auto wake_and_count = [this] {
    return signaling_->Invoke<int>(RTC_FROM_HERE, [this] { return pc_->usage_pattern_reports(); });
  };
  clock_.AdvanceMs(59999);
  EXPECT_EQ(wake_and_count(), 0);
  clock_.AdvanceMs(1);
  // WaitUntil repeats the wake, since the delayed report may need more than one look at the clock.
  EXPECT_TRUE(test::WaitUntil([&] { return wake_and_count() == 1; }));
  clock_.AdvanceMs(120000);
  EXPECT_EQ(wake_and_count(), 1);
}

// Four threads each create, configure and drop three connections through the proxy at the same
// time, mixing in factory-wide calls. 12 can only be reached if every creation succeeded.
TEST_F(PeerConnectionTest, FourThreadsCreateConfigureAndReleaseThroughTheProxy) {
  std::vector<std::thread> threads;
  std::atomic<int> made{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this, i, &made] {
      // Declared outside the rounds, so it outlives each connection made with it.
      RecordingObserver observer;
      for (int round = 0; round < 3; ++round) {
        rtc::scoped_refptr<PeerConnectionInterface> pc =
            factory_proxy_->CreatePeerConnection(Configuration(), PeerConnectionDependencies(&observer));
        if (!pc) continue;
        ++made;
        Configuration servers = pc->GetConfiguration();
        PeerConnectionInterface::IceServer stun;
        // Each thread gives its connection a different STUN port.
        stun.urls = {"stun:127.0.0.1:" + std::to_string(3478 + i)};
        servers.ice_servers = {stun};
        EXPECT_TRUE(pc->SetConfiguration(servers).ok());
        // Factory-wide calls with per-thread values, made concurrently from all four threads.
        factory_proxy_->OnUserPauseRemoteStream(100 + i);
        factory_proxy_->OnNotifyPeerPriority(7 + i, 3, 1);
        factory_proxy_->OnUpdateViewPriority("stream" + std::to_string(i), round);
        // No description was exchanged, so each connection stays in the stable state.
        EXPECT_EQ(pc->signaling_state(), PeerConnectionInterface::kStable);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(made.load(), 12);
}

}  // namespace
}  // namespace vrtc
