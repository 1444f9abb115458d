// An in-process peer connection for tests of the layers that drive one: a
// factory, connections, transceivers, senders, receivers, tracks and data
// channels that follow the offer/answer rules a real connection follows
// (mids, recycled m-lines, recvonly transceivers for remote sections,
// refused descriptions) without any transport. Observers are called on the
// factory's signaling thread; every call is recorded.
//
//   auto signaling = rtc::Thread::Create();
//   signaling->Start();
//   auto factory = vrtc::test::FakePeerConnectionFactory::Create(signaling.get());
//   auto pc = factory->CreatePeerConnection(config, nullptr, nullptr, &observer);
//   auto* fake = factory->last_connection();
//   fake->FailNext("SetRemoteDescription", "no");   // the next one fails
#ifndef TEST_PC_FAKE_PEER_CONNECTION_H_
#define TEST_PC_FAKE_PEER_CONNECTION_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "api/frame_transformer_interface.h"
#include "api/jsep.h"
#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "api/rtp_sender_interface.h"
#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats_report.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "test/pc/recording_rtp_video_sender.h"

namespace vrtc {
namespace test {

// A track whose kind and id are fixed when it is built; only the enabled flag and the observer
// list change afterwards. state() returns kLive whatever set_enabled was given, so disabling a
// track never ends it.
class FakeMediaStreamTrack : public MediaStreamTrackInterface {
 public:
  // Gives the reference-counted form that rtc::scoped_refptr holds, which is the form AddTrack and
  // AddTransceiver take.
  static rtc::scoped_refptr<FakeMediaStreamTrack> Create(const std::string& kind, const std::string& id);
  FakeMediaStreamTrack(std::string kind, std::string id) : kind_(std::move(kind)), id_(std::move(id)) {}
  std::string kind() const override { return kind_; }
  std::string id() const override { return id_; }
  bool enabled() const override { return enabled_; }
  bool set_enabled(bool enable) override;
  TrackState state() const override { return kLive; }
  void RegisterObserver(ObserverInterface* observer) override;
  void UnregisterObserver(ObserverInterface* observer) override;

 private:
  const std::string kind_;
  const std::string id_;
  // kind_ and id_ are const, so enabled_ and observers_ are the only members left that can change
  // after construction.
  std::mutex mutex_;
  bool enabled_ = true;
  // Raw pointers: the track does not own its observers or keep them alive.
  std::vector<ObserverInterface*> observers_;
};

// A data channel whose far end the test drives: `Open`, `Deliver` and
// `CloseFromRemote` act as the remote side; `sent()` is what was sent.
// Observer calls run on the signaling thread; UnregisterObserver waits for a
// running one, as a real channel's proxy does, so none follows it.
class FakeDataChannel : public DataChannelInterface {
 public:
  // init is copied into the const init_, so reliable(), ordered(), protocol(), negotiated() and
  // id() answer the values given at creation for the channel's whole life.
  FakeDataChannel(rtc::Thread* signaling_thread, std::string label, const DataChannelInit& init);
  void RegisterObserver(DataChannelObserver* observer) override;
  void UnregisterObserver() override;
  std::string label() const override { return label_; }
  bool reliable() const override { return init_.reliable; }
  bool ordered() const override { return init_.ordered; }
  std::string protocol() const override { return init_.protocol; }
  bool negotiated() const override { return init_.negotiated; }
  // Echoes init_.id unchanged; the double allocates no stream id of its own.
  int id() const override { return init_.id; }
  DataState state() const override;
  // Always zero: from the caller's side a send never waits in a buffer.
  uint64_t buffered_amount() const override { return 0; }
  void Close() override;
  // Answers false while the channel is still connecting, as the test's "early" send shows. Once
  // Open has run it answers true and records the payload for sent(). The refused early send is not
  // recorded, so sent() afterwards holds only {"hello"}.
  bool Send(const DataBuffer& buffer) override;

  // Moves the channel to kOpen. The registered observer then gets exactly one OnStateChange, on
  // the signaling thread. It arrives asynchronously, so a test has to wait for it.
  void Open();
  // The far end sends a text message. The observer's OnMessage receives it later on the signaling
  // thread, so a test must wait before it reads what arrived.
  void Deliver(const std::string& text);
  // A message from the far end, binary or text.
  void Deliver(const std::string& bytes, bool binary);
  // The far end started closing (state closing until CloseFromRemote).
  void StartClosingFromRemote();
  // Finishes a close from the far end, including one that StartClosingFromRemote began.
  void CloseFromRemote();
  // Returns a copy, so a test can keep the result while the channel goes on sending.
  std::vector<std::string> sent() const;
  // The binary flag of each sent message, in order.
  std::vector<bool> sent_binary() const;

 private:
  void SetState(DataState state);

  rtc::Thread* const signaling_thread_;
  const std::string label_;
  const DataChannelInit init_;
  // mutable so that the const readers state(), sent() and sent_binary() can take it.
  mutable std::mutex mutex_;
  // Holds one observer at a time, not owned. Because UnregisterObserver waits for a running
  // callback, the observer may be destroyed as soon as that call returns.
  DataChannelObserver* observer_ = nullptr;
  DataState state_ = kConnecting;
  // sent_ and sent_binary_ grow together: index i of one describes the same message as index i of
  // the other.
  std::vector<std::string> sent_;
  std::vector<bool> sent_binary_;
};

// A sender whose kind, stream ids and SSRC are fixed when it is built. The track, parameters,
// encoder feedback and frame transformer may change later and are read back through the test
// accessors. DTMF, encryptors, scene-change feedback and SetStreams are inert: setters drop their
// argument and getters answer null or empty. Video senders expose a RecordingRtpVideoSender so a
// test can see pushed frames.
class FakeRtpSender : public RtpSenderInterface {
 public:
  // stream_ids_ and ssrc_ are const and SetStreams is a no-op, so stream_ids() and ssrc() never
  // move from these constructor values.
  FakeRtpSender(rtcmedia::MediaType kind, std::vector<std::string> stream_ids, uint32_t ssrc)
      : kind_(kind), stream_ids_(std::move(stream_ids)), ssrc_(ssrc) {}
  bool SetTrack(MediaStreamTrackInterface* track) override;
  rtc::scoped_refptr<MediaStreamTrackInterface> track() const override;
  uint32_t ssrc() const override { return ssrc_; }
  rtcmedia::MediaType media_type() const override { return kind_; }
  std::string id() const override;
  std::vector<std::string> stream_ids() const override { return stream_ids_; }
  RtpParameters GetParameters() const override;
  RTCError SetParameters(const RtpParameters& parameters) override;
  // Returns what set_audio_level stored. Until then it returns the default held in audio_level_.
  VEXOAudioLevel GetAudioLevel() override;
  void SetEncoderStatsObserver(rtc::scoped_refptr<EncoderStatsFeedback> feedback) override;
  // Each install is counted in transformer_installs_. A test can therefore tell a single install
  // apart from repeated ones, even when the same transformer is passed again.
  void SetEncoderToPacketizerFrameTransformer(rtc::scoped_refptr<FrameTransformerInterface> transformer) override;

  // What the test sets and reads.
  void set_audio_level(VEXOAudioLevel level);
  rtc::scoped_refptr<EncoderStatsFeedback> encoder_stats_observer() const;
  rtc::scoped_refptr<FrameTransformerInterface> frame_transformer() const;
  int frame_transformer_installs() const;
  rtc::scoped_refptr<DtlsTransportInterface> dtls_transport() const override { return nullptr; }
  // Ignores its argument, so stream_ids() keeps reporting the ids given to the constructor.
  void SetStreams(const std::vector<std::string>&) override {}
  std::vector<RtpEncodingParameters> init_send_encodings() const override { return {}; }
  rtc::scoped_refptr<DtmfSenderInterface> GetDtmfSender() const override { return nullptr; }
  // Ignores the encryptor, and GetFrameEncryptor answers null even right after this call.
  void SetFrameEncryptor(rtc::scoped_refptr<FrameEncryptorInterface>) override {}
  rtc::scoped_refptr<FrameEncryptorInterface> GetFrameEncryptor() const override { return nullptr; }
  void SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback>) override {}
  // A video sender hands pushed frames to a recorder; an audio one has none.
  RtpVideoSenderInterface* GetRtpVideoSender() override {
    // For example, a MEDIA_TYPE_AUDIO sender returns nullptr, while a MEDIA_TYPE_VIDEO sender
    // returns the address of its own video_sender_ member. That pointer is valid only while this
    // sender lives.
    return kind_ == rtcmedia::MEDIA_TYPE_VIDEO ? &video_sender_ : nullptr;
  }
  // Returns the recorder whatever the kind. An audio sender's recorder exists but is never
  // reachable through GetRtpVideoSender.
  RecordingRtpVideoSender* recording_video_sender() { return &video_sender_; }

 private:
  // A plain member, so the recorder's lifetime is exactly the sender's.
  RecordingRtpVideoSender video_sender_;
  const rtcmedia::MediaType kind_;
  const std::vector<std::string> stream_ids_;
  const uint32_t ssrc_;
  // mutable so that the const track() and the const test readers can lock it.
  mutable std::mutex mutex_;
  rtc::scoped_refptr<MediaStreamTrackInterface> track_;
  RtpParameters parameters_;
  rtc::scoped_refptr<EncoderStatsFeedback> feedback_;
  rtc::scoped_refptr<FrameTransformerInterface> transformer_;
  int transformer_installs_ = 0;
  // The level GetAudioLevel reports until set_audio_level replaces it.
  VEXOAudioLevel audio_level_{0xffffffffu, 0};
};

// A receiver bound for life to one track; its id is that track's id. stream_ids() and streams()
// are always empty and SetParameters always fails. The other calls a consumer makes (observer,
// decoded-frame feedback, stream id, screen flag, pause and resume) are stored for the test to
// read back.
class FakeRtpReceiver : public RtpReceiverInterface {
 public:
  FakeRtpReceiver(rtcmedia::MediaType kind, rtc::scoped_refptr<MediaStreamTrackInterface> track)
      : kind_(kind), track_(std::move(track)) {}
  rtc::scoped_refptr<MediaStreamTrackInterface> track() const override { return track_; }
  rtc::scoped_refptr<DtlsTransportInterface> dtls_transport() const override { return nullptr; }
  std::vector<std::string> stream_ids() const override { return {}; }
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams() const override { return {}; }
  rtcmedia::MediaType media_type() const override { return kind_; }
  // Dereferences track_, so a receiver needs a non-null track. Two receivers whose tracks share an
  // id report the same id.
  std::string id() const override { return track_->id(); }
  // One encoding per primary SSRC of the remote section (none before one).
  RtpParameters GetParameters() const override;
  void SetObserver(RtpReceiverObserverInterface* observer) override;
  void SetFrameDecodedObserver(rtc::scoped_refptr<DecoderStatsFeedback> feedback) override;
  // The value is returned by stream_id(). stream_ids() still answers an empty list regardless.
  void SetStreamId(std::string stream_id) override;
  void SetConsumerIsScreen() override;
  // For example, a pause followed by a resume leaves pause_calls() as {true, false}.
  void ConsumerPauseOrResume(bool pause) override;
  VEXOAudioLevel GetAudioLevel() override;

  // What the test sets and reads.
  void set_audio_level(VEXOAudioLevel level);
  // The number of times GetAudioLevel was read, so a test can check polling without depending on
  // the level it returned.
  int audio_level_reads() const;
  RtpReceiverObserverInterface* observer() const;
  rtc::scoped_refptr<DecoderStatsFeedback> frame_decoded_observer() const;
  std::string stream_id() const;
  bool is_screen() const;
  // Each ConsumerPauseOrResume argument, in order.
  std::vector<bool> pause_calls() const;
  // The primary SSRCs the remote description announced for this receiver.
  void set_ssrcs(std::vector<uint32_t> ssrcs);
  // Always false: a receiver's parameters cannot be changed in the double.
  bool SetParameters(const RtpParameters&) override { return false; }
  void SetJitterBufferMinimumDelay(absl::optional<double>) override {}
  std::vector<RtpSource> GetSources() const override { return {}; }
  void SetFrameDecryptor(rtc::scoped_refptr<FrameDecryptorInterface>) override {}
  rtc::scoped_refptr<FrameDecryptorInterface> GetFrameDecryptor() const override { return nullptr; }
  void RequestKeyFrame() override {}
  void ChangeLayer(int) override {}
  absl::optional<E2EDelayInfo> GetE2EDelay() override { return absl::nullopt; }

 private:
  const rtcmedia::MediaType kind_;
  const rtc::scoped_refptr<MediaStreamTrackInterface> track_;
  // mutable so that the const readers below can lock it.
  mutable std::mutex mutex_;
  // Not owned; the receiver does not keep its observer alive.
  RtpReceiverObserverInterface* observer_ = nullptr;
  rtc::scoped_refptr<DecoderStatsFeedback> decoded_feedback_;
  std::string stream_id_;
  bool screen_ = false;
  std::vector<bool> pause_calls_;
  VEXOAudioLevel audio_level_{0xffffffffu, 0};
  std::vector<uint32_t> ssrcs_;
  int audio_level_reads_ = 0;
};

// A transceiver whose sender and receiver are const references for its whole life. Its mid,
// desired direction, negotiated direction and stopped flag can all change. fired_direction() is
// just current_direction(). Codec preferences are always refused, and codec_preferences() is
// always empty.
class FakeRtpTransceiver : public RtpTransceiverInterface {
 public:
  FakeRtpTransceiver(rtcmedia::MediaType kind, RtpTransceiverDirection direction,
                     rtc::scoped_refptr<FakeRtpSender> sender, rtc::scoped_refptr<FakeRtpReceiver> receiver)
      : kind_(kind), direction_(direction), sender_(std::move(sender)), receiver_(std::move(receiver)) {}
  rtcmedia::MediaType media_type() const override { return kind_; }
  // Unset until the connection assigns a mid while negotiating. clear_mid puts it back to unset,
  // which is how a recycled m-line loses its mid.
  absl::optional<std::string> mid() const override;
  rtc::scoped_refptr<RtpSenderInterface> sender() const override { return sender_; }
  rtc::scoped_refptr<RtpReceiverInterface> receiver() const override { return receiver_; }
  bool stopped() const override;
  RtpTransceiverDirection direction() const override;
  // Writes direction_, the wanted direction. current_direction_ is a separate field that the
  // connection sets through set_current_direction.
  void SetDirection(RtpTransceiverDirection new_direction) override;
  absl::optional<RtpTransceiverDirection> current_direction() const override;
  // Reports the same value as current_direction().
  absl::optional<RtpTransceiverDirection> fired_direction() const override { return current_direction(); }
  void Stop() override;
  RTCError SetCodecPreferences(rtc::ArrayView<RtpCodecCapability>) override {
    // Fails every call, even one with an empty list, so callers always see UNSUPPORTED_OPERATION
    // here.
    return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "codec preferences are not modelled by the test double");
  }
  std::vector<RtpCodecCapability> codec_preferences() const override { return {}; }

  // Set by the connection while it negotiates.
  void set_mid(const std::string& mid);
  void clear_mid();
  void set_current_direction(absl::optional<RtpTransceiverDirection> direction);

 private:
  const rtcmedia::MediaType kind_;
  mutable std::mutex mutex_;
  absl::optional<std::string> mid_;
  RtpTransceiverDirection direction_;
  // Unset (nullopt) before any negotiation has given this transceiver a direction.
  absl::optional<RtpTransceiverDirection> current_direction_;
  bool stopped_ = false;
  const rtc::scoped_refptr<FakeRtpSender> sender_;
  const rtc::scoped_refptr<FakeRtpReceiver> receiver_;
};

// Every thread accessor returns the one signaling thread, so work a real connection splits across
// network, worker and signaling threads all lands on a single thread here. The call log, the
// pending failures, the signaling and ICE states, the transceivers, the m-line list and the
// applied descriptions are members guarded by one mutex_. Callbacks to observers go through
// OnSignaling, which is why tests see them arrive on the signaling thread.
class FakePeerConnection : public PeerConnectionInterface {
 public:
  FakePeerConnection(rtc::Thread* signaling_thread, const RTCConfiguration& config, PeerConnectionObserver* observer);
  // Declared out of line because mlines_ holds std::unique_ptr<Section> and Section is only
  // forward-declared in this header. The destructor must be compiled where Section is complete.
  ~FakePeerConnection() override;

  // --- The connection's operations.
  // Operations the double does not model are recorded and answer an
  // UNSUPPORTED_OPERATION error, null or nothing.
  void set_defalut_sctp_type(bool use_qz_sctp) override;
  rtc::scoped_refptr<StreamCollectionInterface> local_streams() override;
  rtc::scoped_refptr<StreamCollectionInterface> remote_streams() override;
  bool AddStream(MediaStreamInterface* stream) override;
  void RemoveStream(MediaStreamInterface* stream) override;
  RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> AddTrack(rtc::scoped_refptr<MediaStreamTrackInterface> track,
                                                              const std::vector<std::string>& stream_ids) override;
  bool RemoveTrack(RtpSenderInterface* sender) override;
  RTCError RemoveTrackNew(rtc::scoped_refptr<RtpSenderInterface> sender) override;
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
      rtc::scoped_refptr<MediaStreamTrackInterface> track) override;
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
      rtc::scoped_refptr<MediaStreamTrackInterface> track, const RtpTransceiverInit& init) override;
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(rtcmedia::MediaType media_type) override;
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(rtcmedia::MediaType media_type,
                                                                         const RtpTransceiverInit& init) override;
  rtc::scoped_refptr<RtpSenderInterface> CreateSender(const std::string& kind, const std::string& stream_id) override;
  std::vector<rtc::scoped_refptr<RtpSenderInterface>> GetSenders() const override;
  std::vector<rtc::scoped_refptr<RtpReceiverInterface>> GetReceivers() const override;
  std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> GetTransceivers() const override;
  bool GetStats(StatsObserver* observer, MediaStreamTrackInterface* track, StatsOutputLevel level) override;
  // Delivers stats_report_. When that was never set, a fresh empty report is delivered instead. No
  // callback is made at all while the connection is unresponsive.
  void GetStats(RTCStatsCollectorCallback* callback) override;
  void GetStats(rtc::scoped_refptr<RtpSenderInterface> selector,
                rtc::scoped_refptr<RTCStatsCollectorCallback> callback) override;
  void GetStats(rtc::scoped_refptr<RtpReceiverInterface> selector,
                rtc::scoped_refptr<RTCStatsCollectorCallback> callback) override;
  void ClearStatsCache() override;
  // A negotiated channel whose init has no id is refused with null (see the unit test). Accepted
  // channels are appended to data_channels() in creation order, so the first one created is at(0).
  rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(const std::string& label,
                                                             const DataChannelInit* config) override;
  const SessionDescriptionInterface* local_description() const override;
  const SessionDescriptionInterface* remote_description() const override;
  const SessionDescriptionInterface* current_local_description() const override;
  const SessionDescriptionInterface* current_remote_description() const override;
  const SessionDescriptionInterface* pending_local_description() const override;
  const SessionDescriptionInterface* pending_remote_description() const override;
  void RestartIce() override;
  // Each call is appended to calls(). A pending FailNext for "CreateOffer" is used up and reported
  // to the observer's failure callback on the signaling thread. A call made while the connection
  // is unresponsive gets no callback at all.
  void CreateOffer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) override;
  void CreateAnswer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) override;
  void SetLocalDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) override;
  void SetRemoteDescription(SetSessionDescriptionObserver* observer, SessionDescriptionInterface* desc) override;
  void SetRemoteDescription(std::unique_ptr<SessionDescriptionInterface> desc,
                            rtc::scoped_refptr<SetRemoteDescriptionObserverInterface> observer) override;
  RTCConfiguration GetConfiguration() override;
  RTCError SetConfiguration(const RTCConfiguration& config) override;
  bool AddIceCandidate(const IceCandidateInterface* candidate) override;
  bool RemoveIceCandidates(const std::vector<rtcmedia::Candidate>& candidates) override;
  using PeerConnectionInterface::SetBitrate;
  RTCError SetBitrate(const BitrateSettings& bitrate) override;
  void SetAudioPlayout(bool playout) override;
  void SetAudioRecording(bool recording) override;
  rtc::scoped_refptr<DtlsTransportInterface> LookupDtlsTransportByMid(const std::string& mid) override;
  rtc::scoped_refptr<SctpTransportInterface> GetSctpTransport() const override;
  // signaling_state_ starts at kStable.
  SignalingState signaling_state() override;
  // ice_state_ starts at kIceConnectionNew. SetIceConnectionState changes it and also notifies the
  // observer.
  IceConnectionState ice_connection_state() override;
  IceConnectionState standardized_ice_connection_state() override;
  PeerConnectionState peer_connection_state() override;
  IceGatheringState ice_gathering_state() override;
  bool StartRtcEventLog(std::unique_ptr<RtcEventLogOutput> output, int64_t output_period_ms) override;
  bool StartRtcEventLog(std::unique_ptr<RtcEventLogOutput> output) override;
  void StopRtcEventLog() override;
  void Close() override;
  void NotifyRoomUserChange(uint64_t user_count) override;
  // The network, worker and signaling accessors share one thread, so code that posts between these
  // threads runs serially here.
  rtc::Thread* network_thread() const override { return signaling_thread_; }
  rtc::Thread* worker_thread() const override { return signaling_thread_; }
  rtc::Thread* signaling_thread() const override { return signaling_thread_; }

  // --- What the test controls and reads.
  // Every call by name, in order ("CreateOffer", "SetRemoteDescription", ...).
  std::vector<std::string> calls() const;
  // Counts failed calls as well. In the unit test, one refused CreateOffer plus one successful one
  // gives a count of 2.
  size_t CallCount(const std::string& name) const;
  // The next call of `operation` (CreateOffer, CreateAnswer,
  // SetLocalDescription, SetRemoteDescription) fails with `message`.
  void FailNext(const std::string& operation, const std::string& message);
  // When true, create/set/stats calls never call their observer back.
  void set_unresponsive(bool unresponsive);
  // What GetStats delivers (a fresh empty report when unset).
  void set_stats_report(rtc::scoped_refptr<const RTCStatsReport> report);
  // Changes the ICE connection state and tells the observer.
  void SetIceConnectionState(IceConnectionState state);
  // Tells the observer the media network turned (un)available, as a real
  // connection does when its call's bitrate allocator says so.
  void RaiseMediaNetworkChange(bool available);
  bool sctp_variant() const;
  uint64_t room_user_count() const;
  std::vector<RtpTransceiverInit> transceiver_inits() const;
  std::vector<rtc::scoped_refptr<FakeDataChannel>> data_channels() const;
  bool sync_enabled_of_remote() const;
  // When true, sending audio sections carry an RS FEC stream
  // ("a=ssrc-group:FEC-RS <media> <fec>") as a stack with audio FEC does.
  void set_audio_fec_stream(bool enabled);

 private:
  // Held through unique_ptr in mlines_, which is why the incomplete type is enough here.
  struct Section;
  struct ParsedDescription;

  void Record(const std::string& name);
  PeerConnectionObserver* CurrentObserver();
  // Takes the pending failure for `operation` out of failures_ and returns its message. Because
  // the entry is removed, a FailNext affects exactly one call.
  bool TakeFailure(const std::string& operation, std::string* message);
  RTCError ApplyLocal(const SessionDescriptionInterface& desc);
  RTCError ApplyRemote(const SessionDescriptionInterface& desc);
  std::string BuildOfferLocked();
  std::string BuildAnswerLocked();
  // Renders one m-line; the offer flag tells an offer section from an answer section. When
  // audio_fec_stream_ is on, a sending audio section also gets the FEC-RS ssrc-group line.
  std::string SectionText(const Section& section, bool offer) const;
  rtc::scoped_refptr<FakeRtpTransceiver> NewTransceiverLocked(rtcmedia::MediaType kind,
                                                              RtpTransceiverDirection direction,
                                                              std::vector<std::string> stream_ids);
  // Uses the next_mid_ counter, which starts at 0.
  std::string NextMidLocked();
  // Runs `task` on signaling_thread_. This is how every observer callback reaches the signaling
  // thread.
  template <typename F>
  void OnSignaling(F&& task);

  rtc::Thread* const signaling_thread_;
  const RTCConfiguration config_;
  PeerConnectionObserver* observer_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  // Maps an operation name to its failure message, so at most one failure is pending per operation
  // at a time.
  std::map<std::string, std::string> failures_;
  bool unresponsive_ = false;
  // Null until set_stats_report is called; GetStats then falls back to an empty report.
  rtc::scoped_refptr<const RTCStatsReport> stats_report_;
  SignalingState signaling_state_ = kStable;
  IceConnectionState ice_state_ = kIceConnectionNew;
  bool closed_ = false;
  bool sctp_variant_ = false;
  bool audio_fec_stream_ = false;
  uint64_t room_user_count_ = 0;
  int next_mid_ = 0;
  // A counter that starts at 1000, separate from the mid counter.
  uint32_t next_ssrc_ = 1000;
  uint64_t session_version_ = 1;
  std::vector<rtc::scoped_refptr<FakeRtpTransceiver>> transceivers_;
  std::vector<RtpTransceiverInit> transceiver_inits_;
  std::vector<rtc::scoped_refptr<FakeDataChannel>> data_channels_;
  absl::optional<std::string> data_mid_;
  // The m-lines in order, as the last applied description left them.
  std::vector<std::unique_ptr<Section>> mlines_;
  std::unique_ptr<SessionDescriptionInterface> local_description_;
  std::unique_ptr<SessionDescriptionInterface> remote_description_;
  std::vector<std::string> remote_offer_mids_;
};

// A factory that records what it was asked to do and models only peer connections, audio sources
// and tracks. Every connection it makes is kept in made_, and the newest one also in last_, along
// with the configuration that connection was given. set_fail_creation makes CreatePeerConnection
// answer null. Most other makers and hooks answer null, zero or nothing.
class FakePeerConnectionFactory : public PeerConnectionFactoryInterface {
 public:
  static rtc::scoped_refptr<FakePeerConnectionFactory> Create(rtc::Thread* signaling_thread);
  explicit FakePeerConnectionFactory(rtc::Thread* signaling_thread) : signaling_thread_(signaling_thread) {}

  // Peer connections, audio sources and tracks are modelled; the other
  // makers answer null or empty records.
  void SetOptions(const Options& options) override;
  rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::RTCConfiguration& configuration,
      PeerConnectionDependencies dependencies) override;
  // The form the unit test uses, passing nullptr for both the allocator and the certificate
  // generator.
  rtc::scoped_refptr<PeerConnectionInterface> CreatePeerConnection(
      const PeerConnectionInterface::RTCConfiguration& configuration,
      std::unique_ptr<rtcmedia::PortAllocator> allocator,
      std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator,
      PeerConnectionObserver* observer) override;
  RtpCapabilities GetRtpSenderCapabilities(rtcmedia::MediaType) const override { return RtpCapabilities(); }
  RtpCapabilities GetRtpReceiverCapabilities(rtcmedia::MediaType) const override { return RtpCapabilities(); }
  rtc::scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(const std::string&) override { return nullptr; }
  // Sources and tracks of fake_media_tracks.h.
  rtc::scoped_refptr<AudioSourceInterface> CreateAudioSource(const rtcmedia::AudioOptions& options) override;
  rtc::scoped_refptr<VideoTrackInterface> CreateVideoTrack(const std::string& id,
                                                           VideoTrackSourceInterface* source) override;
  rtc::scoped_refptr<AudioTrackInterface> CreateAudioTrack(const std::string& id,
                                                           AudioSourceInterface* source) override;
  rtc::scoped_refptr<AVSyncControllerInterface> CreateAVSync() override { return nullptr; }
  rtc::scoped_refptr<MultiStreamAdaptiveSubInterface> CreateMASManager() override { return nullptr; }
  bool StartAecDump(FILE* file, int64_t) override;
  void StopAecDump() override {}
  AudioProcessing* GetAudioProcessing() const override { return nullptr; }
  AudioDeviceModule* GetAudioDeviceModule() const override { return nullptr; }
  void SetMASObserver(MultiStreamAdaptiveSubObserver*) override {}
  void OnUserPreferredLayersChanged(uint32_t, MultiStreamInfo) override {}
  void OnUserPauseRemoteStream(uint32_t) override {}
  void OnUserResumeRemoteStream(uint32_t) override {}
  void OnVideoSsrc2StreamIdNotify(uint32_t, MultiStreamInfo, bool) override {}
  void OnUpdateViewPriority(const std::string&, int) override {}
  void OnNotifyPeerPriority(uint32_t, int, int) override {}
  int64_t GetWorkerThreadDispathcTime() override { return 0; }
  int64_t GetNetworkThreadDispathcTime() override { return 0; }
  // Returns a copy of the options that SetOptions stored.
  Options options() const;

  rtc::Thread* signaling_thread() const { return signaling_thread_; }
  // The connection made last; null before the first.
  rtc::scoped_refptr<FakePeerConnection> last_connection() const;
  // Every connection made, oldest first.
  std::vector<rtc::scoped_refptr<FakePeerConnection>> connections() const;
  // The configuration given to the most recent CreatePeerConnection call.
  PeerConnectionInterface::RTCConfiguration last_configuration() const;
  // When set, CreatePeerConnection returns null.
  void set_fail_creation(bool fail);

 private:
  rtc::Thread* const signaling_thread_;
  mutable std::mutex mutex_;
  bool fail_creation_ = false;
  Options options_;
  rtc::scoped_refptr<FakePeerConnection> last_;
  // made_ holds counted references, so every connection stays alive at least as long as the
  // factory.
  std::vector<rtc::scoped_refptr<FakePeerConnection>> made_;
  PeerConnectionInterface::RTCConfiguration last_config_;
};

// The threads the test-build CreatePeerConnectionFactory saw last (the
// factory it made uses them); null before the first call.
struct FactoryCreationRecord {
  rtc::Thread* network = nullptr;
  rtc::Thread* worker = nullptr;
  rtc::Thread* signaling = nullptr;
  int count = 0;
};
FactoryCreationRecord LastFactoryCreation();

}  // namespace test
}  // namespace vrtc

#endif  // TEST_PC_FAKE_PEER_CONNECTION_H_
