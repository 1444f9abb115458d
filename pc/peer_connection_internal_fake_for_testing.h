// A recording stand-in for the peer connection as the objects it owns see
// it: the threads, transceivers, data channels, transport statistics,
// certificates and call figures are whatever the test sets, and every
// internal call is recorded by name with the thread it ran on. The public
// operations answer empty values.
//
//   vrtc::stats_test::RecordingPeerConnection pc(signaling, worker, network);
//   pc.set_transceivers({transceiver_proxy});
//   pc.set_transport_stats({{"0", transport_stats}});
//   auto collector = vrtc::RTCStatsCollector::Create(&pc, 50000);
//   ... pc.CallCount("GetCallStats") ...
#ifndef PC_PEER_CONNECTION_INTERNAL_FAKE_FOR_TESTING_H_
#define PC_PEER_CONNECTION_INTERNAL_FAKE_FOR_TESTING_H_

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pc/peer_connection_internal.h"

namespace vrtc {
namespace stats_test {

// Implements PeerConnectionInternal for the statistics-collector tests. Internal queries return
// the set values and are logged. The public PeerConnectionInterface methods are inert stubs.
class RecordingPeerConnection : public PeerConnectionInternal {
 public:
  RecordingPeerConnection(rtc::Thread* signaling, rtc::Thread* worker, rtc::Thread* network);
  ~RecordingPeerConnection() override;

  // Lives on the stack of its test; references are not counted.
  void AddRef() const override {}
  // Reporting kOtherRefsRemained tells each scoped_refptr that nothing was deleted, so the object
  // must outlive every reference a collector keeps.
  rtc::RefCountReleaseStatus Release() const override { return rtc::RefCountReleaseStatus::kOtherRefsRemained; }

  // What the test sets.
  void set_transceivers(std::vector<rtc::scoped_refptr<TransceiverProxy>> transceivers);
  // Returned by sctp_channel_list, the only data-channel list the fake offers; rtp_data_channel
  // stays null.
  void set_data_channels(std::vector<rtc::scoped_refptr<DataChannel>> channels);
  // absl::nullopt makes data_transport_name report that there is no SCTP transport.
  void set_data_transport_name(absl::optional<std::string> name) { data_transport_name_ = std::move(name); }
  // Keys are transport names; they drive both TransportNamesPerMid and GetTransportStatsByNames.
  void set_transport_stats(std::map<std::string, rtcmedia::TransportStats> stats) {
    transport_stats_ = std::move(stats);
  }
  // Copied in; GetCallStats returns it from the worker thread whatever the round-trip flag is.
  void set_call_stats(const Call::Stats& stats) { call_stats_ = stats; }
  // Looked up by exact transport name; an unset name makes GetLocalCertificate return false.
  void set_local_certificate(const std::string& transport_name, rtc::scoped_refptr<rtc::RTCCertificate> cert);
  // The PEM texts of the remote chain, leaf first.
  void set_remote_chain(const std::string& transport_name, std::vector<std::string> pems);

  // Every internal call by name, in order; safe from any thread.
  std::vector<std::string> calls() const;
  // How many times an exact name appears in the log.
  int CallCount(const std::string& name) const;
  // The thread each call ran on, by name (the last one).
  rtc::Thread* ThreadOf(const std::string& name) const;
  // The names asked for by the last GetTransportStatsByNames.
  std::set<std::string> asked_transport_names() const;

  // PeerConnectionInternal.
  rtc::Thread* network_thread() const override { return network_; }
  // The three threads come from the constructor and are not created or owned here. GetCallStats
  // blocks until worker_ runs its closure.
  rtc::Thread* worker_thread() const override { return worker_; }
  rtc::Thread* signaling_thread() const override { return signaling_; }
  // Fixed answers, the same on every call.
  std::string session_identifier() const override { return "1234"; }
  bool was_initial_offerer() const override { return true; }
  std::vector<rtc::scoped_refptr<TransceiverProxy>> TransceiverList() const override;
  // A test can emit data_channel_created_ to announce a channel to every slot connected to this
  // signal.
  sigslot::signal<DataChannel*>& DataChannelCreatedSignal() override { return data_channel_created_; }
  rtcmedia::RtpDataChannel* rtp_data_channel() const override { return nullptr; }
  std::vector<rtc::scoped_refptr<DataChannel>> sctp_channel_list() const override;
  absl::optional<std::string> sctp_content_mid() const override { return absl::nullopt; }
  absl::optional<std::string> data_transport_name() const override { return data_transport_name_; }
  // Always empty.
  std::vector<rtcmedia::CandidateStats> GetPooledCandidateStats() const override { return {}; }
  // Each transport whose statistics are set carries the mid of its name.
  std::map<std::string, std::string> TransportNamesPerMid() const override;
  std::map<std::string, rtcmedia::TransportStats> GetTransportStatsByNames(
      const std::set<std::string>& transport_names) override;
  Call::Stats GetCallStats(bool with_round_trip_fields) override;
  bool GetLocalCertificate(const std::string& transport_name,
                           rtc::scoped_refptr<rtc::RTCCertificate>* certificate) override;
  std::unique_ptr<rtc::SSLCertChain> GetRemoteSSLCertChain(const std::string& transport_name) override;
  // No ICE restart is ever pending or needed, and the DTLS role is always reported as undecided.
  bool IsIceRestartPending(const std::string&) const override { return false; }
  bool ContentNeedsIceRestart(const std::string&) const override { return false; }
  bool QuerySslRole(const std::string&, rtc::SSLRole*) override { return false; }

  // The public interface: nothing the collectors use.
  bool GetStats(StatsObserver*, MediaStreamTrackInterface*, StatsOutputLevel) override { return false; }
  // None of the public methods call Record, so calls() lists only internal queries. A bool
  // answered with {} is false and a pointer is null.
  void GetStats(RTCStatsCollectorCallback*) override {}
  void GetStats(rtc::scoped_refptr<RtpSenderInterface>, rtc::scoped_refptr<RTCStatsCollectorCallback>) override {}
  void GetStats(rtc::scoped_refptr<RtpReceiverInterface>, rtc::scoped_refptr<RTCStatsCollectorCallback>) override {}
  // Overrides the interface method of this exact name and does nothing.
  void set_defalut_sctp_type(bool) override {}
  rtc::scoped_refptr<StreamCollectionInterface> local_streams() override { return {}; }
  rtc::scoped_refptr<StreamCollectionInterface> remote_streams() override { return {}; }
  bool AddStream(MediaStreamInterface*) override { return {}; }
  void RemoveStream(MediaStreamInterface*) override {}
  // Operations that would create objects return an UNSUPPORTED_OPERATION error rather than an
  // empty result.
  RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> AddTrack(rtc::scoped_refptr<MediaStreamTrackInterface>,
                                                              const std::vector<std::string>&) override {
    return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "not in this fake");
  }
  bool RemoveTrack(RtpSenderInterface*) override { return {}; }
  // A default RTCError is success, so this removal reports ok without doing anything;
  // SetConfiguration and SetBitrate do the same.
  RTCError RemoveTrackNew(rtc::scoped_refptr<RtpSenderInterface>) override { return {}; }
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(
      rtc::scoped_refptr<MediaStreamTrackInterface>) override {
    return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "not in this fake");
  }
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(rtc::scoped_refptr<MediaStreamTrackInterface>,
                                                                         const RtpTransceiverInit&) override {
    return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "not in this fake");
  }
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(rtcmedia::MediaType) override {
    return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "not in this fake");
  }
  RTCErrorOr<rtc::scoped_refptr<RtpTransceiverInterface>> AddTransceiver(rtcmedia::MediaType,
                                                                         const RtpTransceiverInit&) override {
    return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "not in this fake");
  }
  // Null sender; tests supply transceivers through set_transceivers instead.
  rtc::scoped_refptr<RtpSenderInterface> CreateSender(const std::string&, const std::string&) override { return {}; }
  std::vector<rtc::scoped_refptr<RtpSenderInterface>> GetSenders() const override { return {}; }
  std::vector<rtc::scoped_refptr<RtpReceiverInterface>> GetReceivers() const override { return {}; }
  std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> GetTransceivers() const override { return {}; }
  void ClearStatsCache() override {}
  rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(const std::string&, const DataChannelInit*) override {
    return {};
  }
  const SessionDescriptionInterface* local_description() const override { return {}; }
  const SessionDescriptionInterface* remote_description() const override { return {}; }
  const SessionDescriptionInterface* current_local_description() const override { return {}; }
  const SessionDescriptionInterface* current_remote_description() const override { return {}; }
  const SessionDescriptionInterface* pending_local_description() const override { return {}; }
  const SessionDescriptionInterface* pending_remote_description() const override { return {}; }
  void RestartIce() override {}
  void CreateOffer(CreateSessionDescriptionObserver*, const RTCOfferAnswerOptions&) override {}
  void CreateAnswer(CreateSessionDescriptionObserver*, const RTCOfferAnswerOptions&) override {}
  void SetLocalDescription(SetSessionDescriptionObserver*, SessionDescriptionInterface*) override {}
  void SetRemoteDescription(SetSessionDescriptionObserver*, SessionDescriptionInterface*) override {}
  void SetRemoteDescription(std::unique_ptr<SessionDescriptionInterface>,
                            rtc::scoped_refptr<SetRemoteDescriptionObserverInterface>) override {}
  RTCConfiguration GetConfiguration() override { return {}; }
  RTCError SetConfiguration(const RTCConfiguration&) override { return {}; }
  bool AddIceCandidate(const IceCandidateInterface*) override { return {}; }
  bool RemoveIceCandidates(const std::vector<rtcmedia::Candidate>&) override { return {}; }
  RTCError SetBitrate(const BitrateSettings&) override { return {}; }
  void SetAudioPlayout(bool) override {}
  void SetAudioRecording(bool) override {}
  rtc::scoped_refptr<DtlsTransportInterface> LookupDtlsTransportByMid(const std::string&) override { return {}; }
  rtc::scoped_refptr<SctpTransportInterface> GetSctpTransport() const override { return {}; }
  SignalingState signaling_state() override { return {}; }
  IceConnectionState ice_connection_state() override { return {}; }
  IceConnectionState standardized_ice_connection_state() override { return {}; }
  PeerConnectionState peer_connection_state() override { return {}; }
  IceGatheringState ice_gathering_state() override { return {}; }
  bool StartRtcEventLog(std::unique_ptr<RtcEventLogOutput>, int64_t) override { return {}; }
  bool StartRtcEventLog(std::unique_ptr<RtcEventLogOutput>) override { return {}; }
  void StopRtcEventLog() override {}
  // Close does nothing, so the stored values stay readable after it.
  void Close() override {}
  void NotifyRoomUserChange(uint64_t) override {}

  // Returned by DataChannelCreatedSignal; because it is public, a test can also reach it directly.
  sigslot::signal<DataChannel*> data_channel_created_;

 private:
  // Appends the name and the current thread under mutex_; each internal query calls it first.
  void Record(const std::string& name) const;

  // Borrowed: the test owns these threads, and they must outlive the fake.
  rtc::Thread* const signaling_;
  rtc::Thread* const worker_;
  rtc::Thread* const network_;
  std::vector<rtc::scoped_refptr<TransceiverProxy>> transceivers_;
  std::vector<rtc::scoped_refptr<DataChannel>> data_channels_;
  absl::optional<std::string> data_transport_name_;
  // Set it before collectors query it; lookups read it without taking mutex_.
  std::map<std::string, rtcmedia::TransportStats> transport_stats_;
  Call::Stats call_stats_;
  std::map<std::string, rtc::scoped_refptr<rtc::RTCCertificate>> local_certificates_;
  std::map<std::string, std::vector<std::string>> remote_chains_;

  // Guards calls_, threads_ and asked_transport_names_, which are written from whichever thread a
  // collector calls on.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
  mutable std::map<std::string, rtc::Thread*> threads_;
  // Not mutable, because only the non-const GetTransportStatsByNames writes it.
  std::set<std::string> asked_transport_names_;
};

}  // namespace stats_test
}  // namespace vrtc

#endif  // PC_PEER_CONNECTION_INTERNAL_FAKE_FOR_TESTING_H_
