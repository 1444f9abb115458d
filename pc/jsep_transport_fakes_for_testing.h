// Scriptable ICE, DTLS and SCTP transports for tests of the JSEP transport
// and its controller: the test sets every state the aggregation reads, sees
// every parameter, role, fingerprint and candidate pushed down, and can link
// two ICE transports to carry packets when it pumps.
//
//   rtcmedia::FakeJsepTransportFactory factory;
//   settings.transport_factory = &factory;
//   ...
//   rtcmedia::FakeJsepIceTransport* ice = factory.ice("audio", 1);
//   ice->SetStates(rtcmedia::IceTransportState::STATE_COMPLETED,
//                  rtcmedia::StandardIceTransportState::kCompleted);
//   factory.dtls("audio", 1)->SetWritable(true);
#ifndef PC_JSEP_TRANSPORT_FAKES_FOR_TESTING_H_
#define PC_JSEP_TRANSPORT_FAKES_FOR_TESTING_H_

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/sctp/sctp_transport_internal.h"
#include "p2p/base/dtls_transport_internal.h"
#include "p2p/base/ice_transport_internal.h"
#include "pc/jsep_transport_controller.h"
#include "rtc_base/ssl_fingerprint.h"

namespace rtcmedia {

// Records everything the controller pushes down and changes state only through the test setters
// below. Nothing here gathers candidates or checks connectivity, and packets move only between two
// linked instances.
class FakeJsepIceTransport : public IceTransportInternal {
 public:
  FakeJsepIceTransport(const std::string& name, int component)
      : name_(name), component_(component) {}

  // Both states are stored before either signal fires, so a listener woken by the first signal
  // already reads the new legacy and standard values together.
  void SetStates(IceTransportState legacy, StandardIceTransportState standard) {
    legacy_ = legacy;
    standard_ = standard;
    SignalStateChanged(this);
    SignalIceTransportStateChanged(this);
  }
  void SetGatheringState(IceGatheringState state) {
    gathering_ = state;
    SignalGatheringState(this);
  }
  // SignalWritableState fires on every call. SignalReadyToSend fires on every call with true, even
  // when the transport was already writable.
  void SetWritable(bool writable) {
    writable_ = writable;
    SignalWritableState(this);
    if (writable) SignalReadyToSend(this);
  }
  // Only GetStats reads this flag. It defaults to true, so stats are reported unless the test
  // turns them off.
  void SetStatsAvailable(bool available) { stats_available_ = available; }
  // The link is symmetric and there is no unlink. Either side's SendPacket dereferences the other,
  // so both must stay alive while either sends.
  void Link(FakeJsepIceTransport* peer) {
    peer_ = peer;
    peer->peer_ = this;
  }
  // Delivers one queued arrival; false when none waits.
  bool PumpOne() {
    if (arrivals_.empty()) return false;
    // The packet is moved out and popped before signalling. A handler that sends back through the
    // peer appends to this queue, and that must not disturb the packet being delivered.
    std::string packet = std::move(arrivals_.front());
    arrivals_.pop_front();
    SignalReadPacket(this, packet.data(), packet.size(), int64_t{-1}, 0);
    return true;
  }

  const IceParameters& local_parameters() const { return local_; }
  const IceParameters& remote_parameters() const { return remote_; }
  IceMode remote_mode() const { return remote_mode_; }
  uint64_t tiebreaker() const { return tiebreaker_; }
  bool gathering_started() const { return gathering_started_; }
  const std::vector<Candidate>& remote_candidates() const { return remote_candidates_; }
  // Counts every SendPacket call, whether or not a peer is linked. The count also includes packets
  // routed through a FakeJsepDtlsTransport built on this transport.
  size_t packets_sent() const { return packets_sent_; }

  // rtc::PacketTransportInternal.
  const std::string& transport_name() const override { return name_; }
  bool writable() const override { return writable_; }
  bool receiving() const override { return false; }
  // Options and flags are ignored, and the full length is always reported as sent. With a peer,
  // the bytes are copied into the peer's queue and wait there for the peer's PumpOne. Without a
  // peer, they are dropped.
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions&, int) override {
    ++packets_sent_;
    if (peer_ != nullptr) peer_->arrivals_.emplace_back(data, len);
    return static_cast<int>(len);
  }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetError() override { return 0; }

  // rtcmedia::IceTransportInternal.
  IceTransportState GetState() const override { return legacy_; }
  StandardIceTransportState GetIceTransportState() const override { return standard_; }
  int component() const override { return component_; }
  IceRole GetIceRole() const override { return role_; }
  void SetIceRole(IceRole role) override { role_ = role; }
  void SetIceTiebreaker(uint64_t tiebreaker) override { tiebreaker_ = tiebreaker; }
  void SetIceParameters(const IceParameters& params) override { local_ = params; }
  void SetRemoteIceParameters(const IceParameters& params) override { remote_ = params; }
  void SetRemoteIceMode(IceMode mode) override { remote_mode_ = mode; }
  void SetIceConfig(const IceConfig&) override {}
  void MaybeStartGathering() override { gathering_started_ = true; }
  void AddRemoteCandidate(const Candidate& c) override { remote_candidates_.push_back(c); }
  // Candidates are matched by address alone, and only the first match is erased. A candidate with
  // no matching address leaves the list unchanged.
  void RemoveRemoteCandidate(const Candidate& c) override {
    for (auto it = remote_candidates_.begin(); it != remote_candidates_.end(); ++it) {
      if (it->address() == c.address()) {
        remote_candidates_.erase(it);
        return;
      }
    }
  }
  void RemoveAllRemoteCandidates() override { remote_candidates_.clear(); }
  IceGatheringState gathering_state() const override { return gathering_; }
  // Leaves the stats struct untouched. The caller sees only success or failure, as set by
  // SetStatsAvailable.
  bool GetStats(IceTransportStats*) override { return stats_available_; }
  absl::optional<int> GetRttEstimate() override { return absl::nullopt; }
  // No connection is ever selected, so any code that needs a selected pair sees none.
  const Connection* selected_connection() const override { return nullptr; }
  absl::optional<CandidatePair> GetSelectedCandidatePair() const override {
    return absl::nullopt;
  }

 private:
  const std::string name_;
  const int component_;
  bool writable_ = false;
  // Defaults to true so that GetStats succeeds until the test calls SetStatsAvailable(false).
  bool stats_available_ = true;
  IceTransportState legacy_ = IceTransportState::STATE_INIT;
  StandardIceTransportState standard_ = StandardIceTransportState::kNew;
  IceGatheringState gathering_ = kIceGatheringNew;
  IceRole role_ = ICEROLE_UNKNOWN;
  uint64_t tiebreaker_ = 0;
  IceParameters local_;
  IceParameters remote_;
  IceMode remote_mode_ = ICEMODE_FULL;
  bool gathering_started_ = false;
  std::vector<Candidate> remote_candidates_;
  // Set only by Link, on both sides. It stays null otherwise, and then sent packets go nowhere.
  FakeJsepIceTransport* peer_ = nullptr;
  // Filled by the linked peer's SendPacket and drained one entry at a time by PumpOne.
  std::deque<std::string> arrivals_;
  size_t packets_sent_ = 0;
};

// A DTLS transport that only records: no handshake; the test sets its
// writability and state.
class FakeJsepDtlsTransport : public DtlsTransportInternal {
 public:
  // Name, component and outgoing packets all come from the ICE transport, so it must outlive this
  // object.
  explicit FakeJsepDtlsTransport(FakeJsepIceTransport* ice) : ice_(ice) {}

  void SetWritable(bool writable) {
    writable_ = writable;
    SignalWritableState(this);
  }
  // The stored state is updated before the signal, and the signal also carries the state, so
  // listeners see the same value either way.
  void SetDtlsState(DtlsTransportState state) {
    state_ = state;
    SignalDtlsState(this, state);
  }
  // Only signals the error. The DTLS state and writability stay as they were.
  void RaiseHandshakeError(int error) { SignalDtlsHandshakeError(error); }
  // While refusal is on, SetDtlsRole fails and leaves any earlier role in place.
  void RefuseRoles(bool refuse) { refuse_roles_ = refuse; }
  // The last remote fingerprint pushed; empty algorithm: DTLS off.
  const rtc::SSLFingerprint& remote_fingerprint() const { return remote_fingerprint_; }
  // True after any SetRemoteFingerprint call, even one with an empty algorithm. This separates
  // "DTLS turned off" from "never pushed".
  bool remote_fingerprint_set() const { return remote_fingerprint_set_; }

  // rtc::PacketTransportInternal.
  const std::string& transport_name() const override { return ice_->transport_name(); }
  bool writable() const override { return writable_; }
  bool receiving() const override { return false; }
  // No encryption is applied. Bytes go straight to the ICE fake, so they reach its peer and count
  // in its packets_sent.
  int SendPacket(const char* data, size_t len, const rtc::PacketOptions& options,
                 int flags) override {
    return ice_->SendPacket(data, len, options, flags);
  }
  int SetOption(rtc::Socket::Option, int) override { return 0; }
  int GetError() override { return 0; }

  // rtcmedia::DtlsTransportInternal.
  const vrtc::CryptoOptions& crypto_options() const override { return crypto_options_; }
  DtlsTransportState dtls_state() const override { return state_; }
  int component() const override { return ice_->component(); }
  // Derived only from the last pushed fingerprint. It starts false and becomes true after a push
  // with a non-empty algorithm.
  bool IsDtlsActive() const override { return !remote_fingerprint_.algorithm.empty(); }
  // Fails until SetDtlsRole has accepted a role. After that, it returns the most recent accepted
  // role.
  bool GetDtlsRole(rtc::SSLRole* role) const override {
    if (!role_) return false;
    *role = *role_;
    return true;
  }
  bool SetDtlsRole(rtc::SSLRole role) override {
    if (refuse_roles_) return false;
    role_ = role;
    return true;
  }
  bool GetSrtpCryptoSuite(int*) override { return false; }
  bool GetSslCipherSuite(int*) override { return false; }
  rtc::scoped_refptr<rtc::RTCCertificate> GetLocalCertificate() const override {
    return certificate_;
  }
  bool SetLocalCertificate(const rtc::scoped_refptr<rtc::RTCCertificate>& cert) override {
    certificate_ = cert;
    return true;
  }
  std::unique_ptr<rtc::SSLCertChain> GetRemoteSSLCertChain() const override { return nullptr; }
  bool ExportKeyingMaterial(const std::string&, const uint8_t*, size_t, bool, uint8_t*,
                            size_t) override {
    return false;
  }
  // Every push is accepted and replaces the previous fingerprint, whatever the digest length.
  bool SetRemoteFingerprint(const std::string& alg, const uint8_t* digest,
                            size_t len) override {
    remote_fingerprint_ = rtc::SSLFingerprint(alg, digest, len);
    remote_fingerprint_set_ = true;
    return true;
  }
  bool SetSslMaxProtocolVersion(rtc::SSLProtocolVersion) override { return true; }
  IceTransportInternal* ice_transport() override { return ice_; }

 private:
  FakeJsepIceTransport* const ice_;
  vrtc::CryptoOptions crypto_options_;
  bool writable_ = false;
  DtlsTransportState state_ = DTLS_TRANSPORT_NEW;
  absl::optional<rtc::SSLRole> role_;
  bool refuse_roles_ = false;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate_;
  // Starts with an empty algorithm, so IsDtlsActive reads false until a fingerprint with an
  // algorithm is pushed.
  rtc::SSLFingerprint remote_fingerprint_{"", nullptr, 0};
  bool remote_fingerprint_set_ = false;
};

// Makes the fakes above and remembers them by (name, component). What it
// made is owned by the transports; the pointers die with them.
class FakeJsepTransportFactory : public TransportFactoryInterface {
 public:
  // Creating twice with the same name and component overwrites the entry, so ice() returns the
  // most recent transport.
  std::unique_ptr<IceTransportInternal> CreateIceTransport(const std::string& name,
                                                           int component) override {
    auto ice = std::make_unique<FakeJsepIceTransport>(name, component);
    ices_[{name, component}] = ice.get();
    return ice;
  }
  std::unique_ptr<DtlsTransportInternal> CreateDtlsTransport(
      IceTransportInternal* ice, const vrtc::CryptoOptions&) override {
    // Assumes the ICE transport is a FakeJsepIceTransport, for example one made by
    // CreateIceTransport above.
    auto* fake_ice = static_cast<FakeJsepIceTransport*>(ice);
    auto dtls = std::make_unique<FakeJsepDtlsTransport>(fake_ice);
    // Keyed by the ICE transport's own name and component, so dtls(name, c) returns the wrapper
    // over ice(name, c).
    dtlses_[{fake_ice->transport_name(), fake_ice->component()}] = dtls.get();
    return dtls;
  }
  FakeJsepIceTransport* ice(const std::string& name, int component) {
    auto it = ices_.find({name, component});
    return it == ices_.end() ? nullptr : it->second;
  }
  FakeJsepDtlsTransport* dtls(const std::string& name, int component) {
    auto it = dtlses_.find({name, component});
    return it == dtlses_.end() ? nullptr : it->second;
  }
  // Counts distinct (name, component) keys, not creations, because a re-created key overwrites its
  // entry.
  size_t ice_count() const { return ices_.size(); }

 private:
  std::map<std::pair<std::string, int>, FakeJsepIceTransport*> ices_;
  std::map<std::pair<std::string, int>, FakeJsepDtlsTransport*> dtlses_;
};

class FakeSctpTransport : public SctpTransportInternal {
 public:
  // made_over is fixed at creation. attached changes with each AttachDtlsTransport call, so a test
  // can compare the transport the fake was created over with the one it now sits on.
  FakeSctpTransport(rtc::PacketTransportInternal* made_over, bool qzsctp, bool optimize)
      : made_over_(made_over), qzsctp_(qzsctp), optimize_(optimize) {}

  rtc::PacketTransportInternal* made_over() const { return made_over_; }
  rtc::PacketTransportInternal* attached() const { return attached_; }
  bool qzsctp() const { return qzsctp_; }
  bool optimize() const { return optimize_; }

  void AttachDtlsTransport(rtc::PacketTransportInternal* transport) override {
    attached_ = transport;
  }
  // Starting and stream changes always succeed and keep no record.
  bool Start(int, int, int) override { return true; }
  bool AddStream(int) override { return true; }
  bool RemoveStream(int) override { return true; }
  // Every send reports success and the data is discarded.
  bool SendData(const SendDataParams&, const rtc::CopyOnWriteBuffer&,
                SendDataResult* result) override {
    *result = SDR_SUCCESS;
    return true;
  }
  // Never reports ready to send.
  bool IsReadyToSend() const override { return false; }
  int GetMaxMessageSize() const override { return 65536; }
  absl::optional<int> GetMaxOutboundStreams() const override { return absl::nullopt; }
  absl::optional<int> GetMaxInboundStreams() const override { return absl::nullopt; }
  void SetDebugName(const std::string&) override {}

 private:
  rtc::PacketTransportInternal* const made_over_;
  rtc::PacketTransportInternal* attached_ = nullptr;
  const bool qzsctp_;
  const bool optimize_;
};

class FakeSctpTransportFactory : public SctpTransportInternalFactory {
 public:
  // Each transport is appended to made in creation order, together with the transport and flags it
  // was created with.
  std::unique_ptr<SctpTransportInternal> CreateSctpTransport(rtc::PacketTransportInternal* below,
                                                             bool qzsctp,
                                                             bool optimize) override {
    auto sctp = std::make_unique<FakeSctpTransport>(below, qzsctp, optimize);
    made.push_back(sctp.get());
    return sctp;
  }
  // Owned by the transports; valid while they live.
  std::vector<FakeSctpTransport*> made;
};

}  // namespace rtcmedia

#endif  // PC_JSEP_TRANSPORT_FAKES_FOR_TESTING_H_
