/*
 * Test harness that builds connections on three started threads and drives them synchronously.
 * TestFactory owns the threads and a factory, which is either the modular default (optionally with
 * a fake media engine and a recording call factory) or one returned by a caller's maker. TestPeer
 * creates a loopback-only connection whose callbacks land in a RecordingPeerObserver. Its create
 * and set calls go through RunAndWait, which runs the call on the signalling thread and blocks on
 * a future. Negotiate and TrickleCandidates combine two peers into an offer/answer exchange and a
 * candidate swap. Peers must be destroyed before their factory, which stops the threads.
 */
#include "pc/peer_connection_test_peer_for_testing.h"

#include <chrono>
#include <future>
#include <utility>

#include "api/create_peer_connection_factory.h"
#include "api/jsep_ice_candidate.h"
#include "api/peer_connection_proxy.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/client/basic_port_allocator.h"
#include "p2p/client/scripted_network_manager_for_testing.h"
#include "pc/channel_fakes_for_testing.h"
#include "pc/peer_connection_factory_fakes_for_testing.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace test {
namespace {

// Bounds each wait in RunAndWait; a miss is reported as NoAnswer.
constexpr std::chrono::seconds kAnswerDeadline(10);
// Gathering a report waits on the network and worker threads, which a
// loaded machine keeps busy: the deadline only bounds a hang.
constexpr std::chrono::seconds kStatsDeadline(30);

// Error returned in place of an answer when the observer never calls back in time.
RTCError NoAnswer() { return RTCError(RTCErrorType::INTERNAL_ERROR, "no answer within the deadline"); }

// The outcome of one create or set operation, with where it arrived.
struct Answer {
  RTCError error;
  std::string sdp;
  // Whether the observer ran on the signalling thread.
  bool on_signaling_thread = false;
  // Whether the observer ran after the call had returned. Together with on_signaling_thread, this
  // tells a posted answer from one given inside the call.
  bool after_return = false;
};

// Hands the delivered report's JSON text to whoever waits on the future.
class JsonReportCallback : public RTCStatsCollectorCallback {
 public:
  // A std::promise yields only one future, so this may be called once per callback.
  std::future<std::string> Future() { return promise_.get_future(); }
  void OnStatsDelivered(const rtc::scoped_refptr<const RTCStatsReport>& report) override {
    // The report is turned into JSON on the delivering thread, so the waiter receives a plain
    // string.
    promise_.set_value(report->ToJson());
  }

 private:
  std::promise<std::string> promise_;
};

// signaling and returned are borrowed pointers; they are only read when the observer answers.
class WaitingCreateObserver : public CreateSessionDescriptionObserver {
 public:
  WaitingCreateObserver(rtc::Thread* signaling, const std::atomic<bool>* returned)
      : signaling_(signaling), returned_(returned) {}
  void OnSuccess(SessionDescriptionInterface* desc) override {
    // Takes ownership so the description is deleted once it has been serialised.
    std::unique_ptr<SessionDescriptionInterface> owned(desc);
    Answer answer;
    owned->ToString(&answer.sdp);
    Finish(std::move(answer));
  }
  void OnFailure(RTCError error) override {
    Answer answer;
    answer.error = std::move(error);
    Finish(std::move(answer));
  }
  std::future<Answer> future() { return promise_.get_future(); }

 private:
  // Records the thread and the returned flag as they are at callback time, not when the future is
  // read.
  void Finish(Answer answer) {
    answer.on_signaling_thread = signaling_->IsCurrent();
    answer.after_return = returned_->load();
    promise_.set_value(std::move(answer));
  }
  rtc::Thread* const signaling_;
  const std::atomic<bool>* const returned_;
  std::promise<Answer> promise_;
};

// Set-description twin of WaitingCreateObserver; an answer carries only the error, with an empty
// sdp.
class WaitingSetObserver : public SetSessionDescriptionObserver {
 public:
  WaitingSetObserver(rtc::Thread* signaling, const std::atomic<bool>* returned)
      : signaling_(signaling), returned_(returned) {}
  void OnSuccess() override { Finish(RTCError::OK()); }
  void OnFailure(RTCError error) override { Finish(std::move(error)); }
  std::future<Answer> future() { return promise_.get_future(); }

 private:
  void Finish(RTCError error) {
    Answer answer;
    answer.error = std::move(error);
    answer.on_signaling_thread = signaling_->IsCurrent();
    answer.after_return = returned_->load();
    promise_.set_value(std::move(answer));
  }
  rtc::Thread* const signaling_;
  const std::atomic<bool>* const returned_;
  std::promise<Answer> promise_;
};

// The observer type is a template argument because it cannot be deduced from call.
template <typename Observer, typename Call>
Answer RunAndWait(rtc::Thread* signaling, Call&& call) {
  // The flag flips on the signalling thread right after the call returns:
  // an answer posted by the call runs later and sees it set.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  // Reference counted because the connection keeps its own reference to the observer.
  rtc::scoped_refptr<Observer> observer(new rtc::RefCountedObject<Observer>(signaling, returned.get()));
  std::future<Answer> future = observer->future();
  // Invoke blocks, so the lambda's by-reference captures stay valid while it runs.
  signaling->Invoke<void>(RTC_FROM_HERE, [&] {
    call(observer.get());
    returned->store(true);
  });
  // An answer given inside the call is already ready here. A posted one runs on the signalling
  // thread, which is free once Invoke has returned.
  if (future.wait_for(kAnswerDeadline) != std::future_status::ready) {
    Answer missing;
    missing.error = NoAnswer();
    return missing;
  }
  return future.get();
}

}  // namespace

// Only the network thread gets a socket server. Without a media engine, the media and call factory
// dependencies stay unset and call_log_ stays null.
TestFactory::TestFactory(bool with_media_engine) {
  for (auto* thread : {&network_, &worker_, &signaling_}) {
    *thread = thread == &network_ ? rtc::Thread::CreateWithSocketServer() : rtc::Thread::Create();
    (*thread)->Start();
  }
  PeerConnectionFactoryDependencies dependencies;
  dependencies.network_thread = network_.get();
  dependencies.worker_thread = worker_.get();
  dependencies.signaling_thread = signaling_.get();
  if (with_media_engine) {
    call_log_ = std::make_unique<RecordingCallLog>();
    dependencies.media_engine = std::make_unique<rtcmedia::FakeMediaEngine>();
    dependencies.call_factory = std::make_unique<RecordingCallFactory>(call_log_.get());
  }
  factory_ = CreateModularPeerConnectionFactory(std::move(dependencies));
}

// Same thread setup as the other constructor, but the maker alone builds the factory from the
// three threads.
TestFactory::TestFactory(const FactoryMaker& make) {
  for (auto* thread : {&network_, &worker_, &signaling_}) {
    *thread = thread == &network_ ? rtc::Thread::CreateWithSocketServer() : rtc::Thread::Create();
    (*thread)->Start();
  }
  factory_ = make(network_.get(), worker_.get(), signaling_.get());
}

TestFactory::~TestFactory() {
  // The factory is released while all three threads still run.
  factory_ = nullptr;
  // The network thread goes first: work finishing there late (a certificate,
  // a sink event) must not post to a stopped signalling thread.
  network_->Stop();
  worker_->Stop();
  signaling_->Stop();
}

void RecordingPeerObserver::Note(const std::string& event) {
  // The off-thread check runs before the lock. Events are appended under the mutex in arrival
  // order.
  if (!signaling_->IsCurrent()) ++off_thread_calls;
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back(event);
}

void RecordingPeerObserver::OnSignalingChange(PeerConnectionInterface::SignalingState state) {
  Note("signaling:" + std::to_string(state));
}

void RecordingPeerObserver::OnDataChannel(rtc::scoped_refptr<DataChannelInterface> channel) {
  Note("datachannel:" + channel->label());
  std::lock_guard<std::mutex> lock(mutex_);
  // Keeps a reference so each remote channel stays alive for the test to inspect.
  remote_channels_.push_back(channel);
}

void RecordingPeerObserver::OnRenegotiationNeeded() {
  Note("renegotiation");
  ++renegotiation_needed;
}

void RecordingPeerObserver::OnIceConnectionChange(PeerConnectionInterface::IceConnectionState state) {
  Note("ice:" + std::to_string(state));
  std::lock_guard<std::mutex> lock(mutex_);
  ice_state_ = state;
}

void RecordingPeerObserver::OnConnectionChange(PeerConnectionInterface::PeerConnectionState state) {
  Note("connection:" + std::to_string(static_cast<int>(state)));
}

void RecordingPeerObserver::OnIceGatheringChange(PeerConnectionInterface::IceGatheringState state) {
  Note("gathering:" + std::to_string(state));
  std::lock_guard<std::mutex> lock(mutex_);
  gathering_state_ = state;
}

void RecordingPeerObserver::OnIceCandidate(const IceCandidateInterface* candidate) {
  if (!signaling_->IsCurrent()) ++off_thread_calls;
  // Copies the mid, the index and the text so that TrickleCandidates can parse the candidate again
  // later; no event string is recorded for it.
  Candidate copy{candidate->sdp_mid(), candidate->sdp_mline_index(), ""};
  candidate->ToString(&copy.sdp);
  std::lock_guard<std::mutex> lock(mutex_);
  candidates_.push_back(std::move(copy));
}

void RecordingPeerObserver::OnTrack(rtc::scoped_refptr<RtpTransceiverInterface>) { Note("track"); }

void RecordingPeerObserver::OnInterestingUsage(int usage_pattern) {
  Note("interesting:" + std::to_string(usage_pattern));
  // Overwritten on each call, so it holds only the latest pattern.
  interesting_usage = usage_pattern;
}

void RecordingPeerObserver::OnMediaNetWorkChange(bool available) {
  Note(std::string("media-network:") + (available ? "1" : "0"));
}

void RecordingPeerObserver::OnRtpReceiveTimeOut() {
  Note("rtp-timeout");
  ++rtp_timeouts;
}

// Returns a copy taken under the lock, so callers can iterate while callbacks keep appending.
std::vector<RecordingPeerObserver::Candidate> RecordingPeerObserver::candidates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return candidates_;
}

std::vector<rtc::scoped_refptr<DataChannelInterface>> RecordingPeerObserver::remote_channels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remote_channels_;
}

std::vector<std::string> RecordingPeerObserver::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Both the connected and the completed ICE states count as connected.
bool RecordingPeerObserver::ice_connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ice_state_ == PeerConnectionInterface::kIceConnectionConnected ||
         ice_state_ == PeerConnectionInterface::kIceConnectionCompleted;
}

bool RecordingPeerObserver::gathering_complete() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gathering_state_ == PeerConnectionInterface::kIceGatheringComplete;
}

PeerConnectionInterface::RTCConfiguration TestPeer::DefaultConfiguration() {
  PeerConnectionInterface::RTCConfiguration configuration;
  // Unified plan, no TCP candidates and max bundle, so each peer gathers only UDP candidates on
  // one transport.
  configuration.sdp_semantics = PeerConnectionInterface::SdpSemantics::kUnifiedPlan;
  configuration.tcp_candidate_policy = PeerConnectionInterface::kTcpCandidatePolicyDisabled;
  configuration.bundle_policy = PeerConnectionInterface::kBundlePolicyMaxBundle;
  return configuration;
}

TestPeer::TestPeer(TestFactory* factory, PeerConnectionInterface::RTCConfiguration configuration)
    : observer(factory->signaling()), factory_(factory) {
  PeerConnectionDependencies dependencies(&observer);
  rtc::Thread* network = factory->network();
  // The allocator and its network list live on the network thread; the
  // connection releases the allocator there, the list goes with the
  // allocator's last session.
  auto networks = std::make_unique<::test::ScriptedNetworkManager>();
  // Loopback is the only interface the allocator sees.
  networks->Add("lo", "127.0.0.1", 8);
  auto socket_factory = std::make_unique<rtc::BasicPacketSocketFactory>(network);
  // The allocator borrows raw pointers to the network list and the socket factory. Ownership of
  // the socket factory then moves into the dependencies, and the list is kept in networks_.
  dependencies.allocator =
      std::make_unique<rtcmedia::BasicPortAllocator>(networks.get(), socket_factory.get());
  dependencies.socket_factory = std::move(socket_factory);
  networks_ = std::move(networks);
  pc_ = factory->factory()->CreatePeerConnection(configuration, std::move(dependencies));
}

TestPeer::~TestPeer() {
  // Closing first ends the connection's work before the network list is released below.
  if (pc_) pc_->Close();
  pc_ = nullptr;
  // The scripted list clears its posts from the thread it is destroyed on.
  factory_->network()->Invoke<void>(RTC_FROM_HERE, [this] { networks_.reset(); });
}

// Assumes pc_ is the proxy returned by CreatePeerConnection, then unwraps it to reach
// PeerConnection's own methods.
PeerConnection* TestPeer::internal() const {
  return static_cast<PeerConnection*>(
      static_cast<PeerConnectionProxyWithInternal<PeerConnectionInterface>*>(pc_.get())->wrapped_object());
}

std::string TestPeer::StatsJson() {
  rtc::scoped_refptr<JsonReportCallback> callback(new rtc::RefCountedObject<JsonReportCallback>());
  std::future<std::string> json = callback->Future();
  pc_->GetStats(callback.get());
  // An empty string means no report arrived within kStatsDeadline.
  if (json.wait_for(kStatsDeadline) != std::future_status::ready) return "";
  return json.get();
}

RTCErrorOr<std::string> TestPeer::CreateOffer(const PeerConnectionInterface::RTCOfferAnswerOptions& options) {
  Answer answer = RunAndWait<WaitingCreateObserver>(
      factory_->signaling(), [&](CreateSessionDescriptionObserver* o) { pc_->CreateOffer(o, options); });
  // True only when the observer ran on the signalling thread after CreateOffer had returned.
  last_answer_was_posted_ = answer.on_signaling_thread && answer.after_return;
  if (!answer.error.ok()) return std::move(answer.error);
  return answer.sdp;
}

// Same flow as CreateOffer, but for CreateAnswer.
RTCErrorOr<std::string> TestPeer::CreateAnswer(const PeerConnectionInterface::RTCOfferAnswerOptions& options) {
  Answer answer = RunAndWait<WaitingCreateObserver>(
      factory_->signaling(), [&](CreateSessionDescriptionObserver* o) { pc_->CreateAnswer(o, options); });
  last_answer_was_posted_ = answer.on_signaling_thread && answer.after_return;
  if (!answer.error.ok()) return std::move(answer.error);
  return answer.sdp;
}

RTCError TestPeer::SetLocal(const std::string& type, const std::string& sdp) {
  SdpParseError parse_error;
  SessionDescriptionInterface* description = CreateSessionDescription(type, sdp, &parse_error);
  // A parse failure returns SYNTAX_ERROR without touching the connection. Otherwise, ownership of
  // description passes to the connection with the call.
  if (!description) return RTCError(RTCErrorType::SYNTAX_ERROR, "parse: " + parse_error.description);
  Answer answer = RunAndWait<WaitingSetObserver>(
      factory_->signaling(), [&](SetSessionDescriptionObserver* o) { pc_->SetLocalDescription(o, description); });
  last_answer_was_posted_ = answer.on_signaling_thread && answer.after_return;
  return std::move(answer.error);
}

// Same as SetLocal, but the parsed description goes to SetRemoteDescription.
RTCError TestPeer::SetRemote(const std::string& type, const std::string& sdp) {
  SdpParseError parse_error;
  SessionDescriptionInterface* description = CreateSessionDescription(type, sdp, &parse_error);
  if (!description) return RTCError(RTCErrorType::SYNTAX_ERROR, "parse: " + parse_error.description);
  Answer answer = RunAndWait<WaitingSetObserver>(
      factory_->signaling(), [&](SetSessionDescriptionObserver* o) { pc_->SetRemoteDescription(o, description); });
  last_answer_was_posted_ = answer.on_signaling_thread && answer.after_return;
  return std::move(answer.error);
}

// Runs the full exchange: a makes and applies an offer, b applies it and answers, a applies the
// answer. The first failing step's error is returned and the later steps are skipped.
RTCError Negotiate(TestPeer* a, TestPeer* b) {
  RTCErrorOr<std::string> offer = a->CreateOffer();
  if (!offer.ok()) return offer.MoveError();
  RTCError error = a->SetLocal("offer", offer.value());
  if (error.ok()) error = b->SetRemote("offer", offer.value());
  if (!error.ok()) return error;
  RTCErrorOr<std::string> answer = b->CreateAnswer();
  if (!answer.ok()) return answer.MoveError();
  error = b->SetLocal("answer", answer.value());
  if (error.ok()) error = a->SetRemote("answer", answer.value());
  return error;
}

bool TrickleCandidates(TestPeer* a, TestPeer* b) {
  // Copies a's candidates to b, then b's to a. The result stops at the first candidate that fails
  // to parse or is rejected. Only candidates gathered so far are sent, so gathering_complete
  // should hold on both sides first.
  for (auto [from, to] : {std::make_pair(a, b), std::make_pair(b, a)}) {
    for (const RecordingPeerObserver::Candidate& candidate : from->observer.candidates()) {
      SdpParseError error;
      std::unique_ptr<IceCandidateInterface> parsed(
          ParseIceCandidate(candidate.mid, candidate.mline_index, candidate.sdp, &error));
      if (!parsed || !to->pc()->AddIceCandidate(parsed.get())) return false;
    }
  }
  return true;
}

}  // namespace test
}  // namespace vrtc
