// Test support for the peer connection's own steps: a connection on real
// signalling, worker and network threads, an observer that records every
// callback in order, a data channel transport that records what it is asked
// to send, and PeerConnectionTestAccess for the steps the offer/answer code
// calls.
//
//   vrtc::PeerConnectionFixture f;
//   ASSERT_TRUE(f.Create(vrtc::PeerConnectionInterface::SdpSemantics::kUnifiedPlan));
//   f.Run([&] { f.pc()->AddTransceiver(rtcmedia::MEDIA_TYPE_AUDIO); });
//   EXPECT_EQ(f.observer().renegotiations, 1);
//
// Everything the connection does runs on its signalling thread: wrap each
// step in Run().
#ifndef PC_PEER_CONNECTION_FIXTURE_FOR_TESTING_H_
#define PC_PEER_CONNECTION_FIXTURE_FOR_TESTING_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/create_peer_connection_factory.h"
#include "api/jsep.h"
#include "api/peer_connection_factory_proxy.h"
#include "api/transport/data_channel_transport_interface.h"
#include "p2p/client/basic_port_allocator.h"
#include "pc/audio_track.h"
#include "pc/peer_connection.h"
#include "pc/peer_connection_factory.h"
#include "pc/rtp_transceiver.h"
#include "rtc_base/location.h"
#include "rtc_base/network.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/rtc_certificate_generator.h"
#include "rtc_base/thread.h"
#include "test/wait_until.h"

namespace vrtc {

// The steps of the connection that only the offer/answer code calls.
class PeerConnectionTestAccess {
 public:
  using TransceiverProxy = PeerConnection::TransceiverProxy;

  // Each forwarder calls the connection member of the same role, so a test can drive a single
  // offer/answer step in isolation. Like the connection itself, call them inside Run().
  static void UpdateLocalSenders(PeerConnection* pc, SdpType type, const rtcmedia::SessionDescription* desc) {
    pc->UpdateLocalSenders(type, desc);
  }
  static void ApplyRemoteMedia(PeerConnection* pc, SdpType type, const rtcmedia::SessionDescription* desc) {
    pc->ApplyRemoteMedia(type, desc);
  }
  static void UpdateRemoteRtpDataChannels(PeerConnection* pc, const std::vector<rtcmedia::StreamParams>& streams) {
    pc->UpdateRemoteRtpDataChannels(streams);
  }
  static rtcmedia::SectionOptions OptionsForTransceiver(PeerConnection* pc,
                                                        rtc::scoped_refptr<TransceiverProxy> transceiver,
                                                        const std::string& mid) {
    return pc->GetMediaDescriptionOptionsForTransceiver(transceiver, mid);
  }
  // The connection writes the three indices and `options`, so each must point at storage that
  // outlives the call.
  static void GenerateMediaDescriptionOptions(PeerConnection* pc, const SessionDescriptionInterface* desc,
                                              RtpTransceiverDirection audio, RtpTransceiverDirection video,
                                              absl::optional<size_t>* audio_index,
                                              absl::optional<size_t>* video_index,
                                              absl::optional<size_t>* data_index,
                                              rtcmedia::OfferAnswerOptions* options) {
    pc->GenerateMediaDescriptionOptions(desc, audio, video, audio_index, video_index, data_index, options);
  }
  static rtcmedia::SectionOptions ActiveDataOptions(PeerConnection* pc, const std::string& mid) {
    return pc->GetMediaDescriptionOptionsForActiveData(mid);
  }
  static rtcmedia::SectionOptions RejectedDataOptions(PeerConnection* pc, const std::string& mid) {
    return pc->GetMediaDescriptionOptionsForRejectedData(mid);
  }
  // Collects the senders of every transceiver, in transceivers_ order and each transceiver's
  // senders in turn, then hands that flat list to the static AddPlanBRtpSenderOptions, which fills
  // the two section options.
  static void AddPlanBRtpSenderOptions(PeerConnection* pc, rtcmedia::SectionOptions* audio,
                                       rtcmedia::SectionOptions* video, int num_sim_layers) {
    std::vector<rtc::scoped_refptr<PeerConnection::SenderProxy>> senders;
    for (const auto& transceiver : pc->transceivers_) {
      for (const auto& sender : transceiver->wrapped_object()->senders()) senders.push_back(sender);
    }
    PeerConnection::AddPlanBRtpSenderOptions(senders, audio, video, num_sim_layers);
  }
  static bool HasRtpSender(PeerConnection* pc, rtcmedia::MediaType type) { return pc->HasRtpSender(type); }
  static const rtcmedia::ContentInfo* GetContentByIndex(const SessionDescriptionInterface* desc, size_t i) {
    return PeerConnection::GetContentByIndex(desc, i);
  }
  static bool MediaSectionsInSameOrder(const rtcmedia::SessionDescription& current,
                                       const rtcmedia::SessionDescription* secondary,
                                       const rtcmedia::SessionDescription& fresh, SdpType type) {
    return PeerConnection::MediaSectionsInSameOrder(current, secondary, fresh, type);
  }

  // Only the field is written; no method runs, so no OnSignalingChange or other follow-up comes of
  // it.
  static void SetSignalingState(PeerConnection* pc, PeerConnectionInterface::SignalingState state) {
    pc->signaling_state_ = state;
  }
  static bool negotiation_needed(PeerConnection* pc) { return pc->is_negotiation_needed_; }
  // Clearing the flag first lets a test see whether the next UpdateNegotiationNeeded sets it
  // again.
  static void ClearNegotiationNeeded(PeerConnection* pc) { pc->is_negotiation_needed_ = false; }
  static void UpdateNegotiationNeeded(PeerConnection* pc) { pc->UpdateNegotiationNeeded(); }
  static void SetDataChannelKind(PeerConnection* pc, rtcmedia::DataChannelKind kind) {
    pc->data_channel_kind_ = kind;
  }
  // Returns a copy of the list the connection keeps for `type`, so later changes do not show in
  // it.
  static std::vector<PeerConnection::RtpSenderInfo> LocalSenderInfos(PeerConnection* pc,
                                                                     rtcmedia::MediaType type) {
    return *pc->GetLocalSenderInfos(type);
  }
  static std::vector<PeerConnection::RtpSenderInfo> RemoteSenderInfos(PeerConnection* pc,
                                                                      rtcmedia::MediaType type) {
    return *pc->GetRemoteSenderInfos(type);
  }
  static size_t rtp_data_channel_count(PeerConnection* pc) { return pc->rtp_data_channels_.size(); }
  // Counts the SCTP channels waiting to be freed.
  static size_t sctp_channels_to_free(PeerConnection* pc) { return pc->sctp_data_channels_to_free_.size(); }
  static bool GetSctpSslRole(PeerConnection* pc, rtc::SSLRole* role) { return pc->GetSctpSslRole(role); }
  static void AllocateSctpSids(PeerConnection* pc, rtc::SSLRole role) { pc->AllocateSctpSids(role); }
  static void DestroyDataChannel(PeerConnection* pc) { pc->DestroyDataChannel(); }

  // What the transport set-up does once the controller has handed over the
  // transport of `mid`, then what the channel update does after it: tell
  // every SCTP channel. Call on the signalling thread.
  static void AttachDataChannelTransport(PeerConnection* pc, DataChannelTransportInterface* transport,
                                         const std::string& mid) {
    // The transport fields are set on the network thread inside a blocking Invoke, so they are in
    // place before the channels are told at 753. `mid` is captured by reference, which holds only
    // because Invoke waits. SetSink(pc) makes the connection the transport's receiver.
    pc->network_thread()->Invoke<void>(RTC_FROM_HERE, [pc, transport, &mid] {
      pc->data_channel_transport_ = transport;
      pc->data_channel_transport_invoker_ = std::make_unique<rtc::AsyncInvoker>();
      pc->sctp_mid_ = mid;
      transport->SetSink(pc);
    });
    // Runs on the calling thread after the network thread is done, so each channel sees the
    // transport already attached.
    for (const auto& channel : pc->sctp_data_channels_) channel->OnTransportChannelCreated();
  }
};

// Records every callback, each as one line of `events`, in arrival order.
class RecordingPeerConnectionObserver : public PeerConnectionObserver {
 public:
  // Signalling-state and ICE callbacks are accepted but not recorded, so they never appear in
  // `events`.
  void OnSignalingChange(PeerConnectionInterface::SignalingState) override {}
  void OnAddStream(rtc::scoped_refptr<MediaStreamInterface> stream) override {
    events.push_back("OnAddStream " + stream->id());
  }
  void OnRemoveStream(rtc::scoped_refptr<MediaStreamInterface> stream) override {
    events.push_back("OnRemoveStream " + stream->id());
  }
  // Keeps a reference to each announced channel, so the test can still use it after the callback
  // returns.
  void OnDataChannel(rtc::scoped_refptr<DataChannelInterface> data_channel) override {
    events.push_back("OnDataChannel " + data_channel->label());
    data_channels.push_back(data_channel);
  }
  void OnRenegotiationNeeded() override {
    ++renegotiations;
    events.push_back("OnRenegotiationNeeded");
  }
  void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const IceCandidateInterface*) override {}
  // One line per call: receiver "r1" with streams "a" and "b" gives "OnAddTrack r1 a b".
  void OnAddTrack(rtc::scoped_refptr<RtpReceiverInterface> receiver,
                  const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams) override {
    std::string line = "OnAddTrack " + receiver->id();
    for (const auto& stream : streams) line += " " + stream->id();
    events.push_back(line);
  }
  void OnTrack(rtc::scoped_refptr<RtpTransceiverInterface> transceiver) override {
    // A transceiver without a mid gives "OnTrack " with an empty mid after the space.
    events.push_back("OnTrack " + transceiver->mid().value_or(""));
  }
  void OnRemoveTrack(rtc::scoped_refptr<RtpReceiverInterface> receiver) override {
    events.push_back("OnRemoveTrack " + receiver->id());
  }

  // Plain members without a lock: callbacks write them on the signalling thread, and tests read
  // them through Run or after it returns.
  std::vector<std::string> events;
  std::vector<rtc::scoped_refptr<DataChannelInterface>> data_channels;
  int renegotiations = 0;
};

// A data channel transport that keeps what it is asked to send (network
// thread) and answers with `send_error` when one is set.
class RecordingDataChannelTransport : public DataChannelTransportInterface {
 public:
  struct Sent {
    int channel_id;
    SendDataParams params;
    rtc::CopyOnWriteBuffer buffer;
  };

  // Opening and closing always succeed and are only recorded; `closed_` has no getter.
  RTCError OpenDataStream(int channel_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(channel_id);
    return RTCError::OK();
  }
  RTCError SendData(int channel_id, const SendDataParams& params, const rtc::CopyOnWriteBuffer& buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // While an error type is set, every send fails with it and nothing is recorded; set NONE again
    // to resume recording.
    if (send_error_ != RTCErrorType::NONE) return RTCError(send_error_, "refused");
    sent_.push_back(Sent{channel_id, params, buffer});
    return RTCError::OK();
  }
  RTCError CloseDataStream(int channel_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_.push_back(channel_id);
    return RTCError::OK();
  }
  void SetSink(DataChannelSink* sink) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
  }
  // Always ready, so senders are never asked to wait.
  bool IsReadyToSend() const override { return true; }

  void set_send_error(RTCErrorType type) {
    std::lock_guard<std::mutex> lock(mutex_);
    send_error_ = type;
  }
  // Each getter returns a copy taken under the lock, so tests may read while the network thread is
  // still writing.
  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<int> opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }
  DataChannelSink* sink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_;
  }

 private:
  // Guards every field below, since sends arrive on the network thread while tests read on theirs.
  mutable std::mutex mutex_;
  RTCErrorType send_error_ = RTCErrorType::NONE;
  std::vector<Sent> sent_;
  std::vector<int> opened_;
  std::vector<int> closed_;
  DataChannelSink* sink_ = nullptr;
};

class PeerConnectionFixture {
 public:
  // Starts the three threads (the result of Start is not checked), builds the factory on them, and
  // keeps a raw pointer to the implementation behind the proxy. That pointer stays valid only
  // while factory_proxy_ holds the factory.
  PeerConnectionFixture() {
    for (auto* t : {&network_, &worker_, &signaling_}) {
      *t = rtc::Thread::Create();
      (*t)->Start();
    }
    PeerConnectionFactoryDependencies dependencies;
    dependencies.network_thread = network_.get();
    dependencies.worker_thread = worker_.get();
    dependencies.signaling_thread = signaling_.get();
    factory_proxy_ = CreateModularPeerConnectionFactory(std::move(dependencies));
    factory_ = static_cast<PeerConnectionFactory*>(
        static_cast<PeerConnectionFactoryProxy*>(factory_proxy_.get())->wrapped_object());
  }
  // Drops the connection on the signalling thread, then the factory. Members are then destroyed in
  // reverse order, signaling_ before network_, so the network thread is stopped by hand first.
  ~PeerConnectionFixture() {
    signaling_->Invoke<void>(RTC_FROM_HERE, [this] { pc_ = nullptr; });
    factory_proxy_ = nullptr;
    // A certificate still being made on the network thread posts its result
    // to the signalling thread: that one must outlive it.
    network_->Stop();
  }
  PeerConnectionFixture(const PeerConnectionFixture&) = delete;
  PeerConnectionFixture& operator=(const PeerConnectionFixture&) = delete;

  // Same as the overload below, with only the SDP semantics set.
  bool Create(PeerConnectionInterface::SdpSemantics semantics) {
    PeerConnectionInterface::RTCConfiguration configuration;
    configuration.sdp_semantics = semantics;
    return Create(configuration);
  }
  // Builds the PeerConnection itself rather than asking the factory, so a test gets the concrete
  // class. The allocator is made on the network thread over network_manager_, and the certificate
  // generator is given both threads. Returns Initialize's result; pc_ is set even when it fails,
  // and a second call replaces it.
  bool Create(const PeerConnectionInterface::RTCConfiguration& configuration) {
    return signaling_->Invoke<bool>(RTC_FROM_HERE, [&] {
      pc_ = new rtc::RefCountedObject<PeerConnection>(factory_, nullptr, nullptr);
      PeerConnectionDependencies dependencies(&observer_);
      dependencies.allocator = network_->Invoke<std::unique_ptr<rtcmedia::PortAllocator>>(RTC_FROM_HERE, [this] {
        return std::make_unique<rtcmedia::BasicPortAllocator>(&network_manager_, nullptr);
      });
      dependencies.cert_generator = std::make_unique<rtc::RTCCertificateGenerator>(signaling_.get(), network_.get());
      return pc_->Initialize(configuration, std::move(dependencies));
    });
  }

  // Runs `f` on the signalling thread and waits for it.
  template <typename F>
  auto Run(F&& f) -> decltype(f()) {
    // Invoke blocks, so references captured by `f` stay valid for the whole call.
    return signaling_->Invoke<decltype(f())>(RTC_FROM_HERE, std::forward<F>(f));
  }
  // Lets the network thread finish its current work, then every post queued
  // on the signalling thread until now run (posts run in order).
  bool Flush() {
    // The empty call returns only after the network thread has run everything queued before it.
    // The marker posted next then runs after any signalling posts that work made, and WaitUntil
    // reports whether it ran.
    network_->Invoke<void>(RTC_FROM_HERE, [] {});
    auto done = std::make_shared<std::atomic<bool>>(false);
    signaling_->PostTask(RTC_FROM_HERE, [done] { *done = true; });
    return test::WaitUntil([done] { return done->load(); });
  }

  // Makes a track with no source, on the signalling thread.
  rtc::scoped_refptr<AudioTrackInterface> AudioTrack(const std::string& id) {
    return Run([&] { return rtc::scoped_refptr<AudioTrackInterface>(vrtc::AudioTrack::Create(id, nullptr)); });
  }

  // Null until Create has run.
  PeerConnection* pc() const { return pc_.get(); }
  RecordingPeerConnectionObserver& observer() { return observer_; }
  rtc::Thread* network() const { return network_.get(); }
  rtc::Thread* signaling() const { return signaling_.get(); }

 private:
  std::unique_ptr<rtc::Thread> network_, worker_, signaling_;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory_proxy_;
  // Not an owner; valid only while factory_proxy_ holds the factory.
  PeerConnectionFactory* factory_ = nullptr;
  // Used by every allocator Create makes, so it must outlive the connection; declared after pc_'s
  // threads, it is destroyed before them.
  rtc::BasicNetworkManager network_manager_;
  RecordingPeerConnectionObserver observer_;
  rtc::scoped_refptr<PeerConnection> pc_;
};

}  // namespace vrtc

#endif  // PC_PEER_CONNECTION_FIXTURE_FOR_TESTING_H_
