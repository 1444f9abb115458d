// rtcmedia::IceTransportInternal: an ICE transport (one component of one
// media section) seen from the DTLS layer and the transport controller, with
// its value types: the ICE credentials (rtcmedia::IceParameters), the
// channel's tuning (rtcmedia::IceConfig) and the events it reports.
//
//   rtcmedia::IceConfig config;                 // channel defaults
//   config.receiving_timeout = 2500;
//   ice->SetIceConfig(config);
//   ice->SetIceRole(rtcmedia::ICEROLE_CONTROLLING);
//   ice->SetIceCredentials(ufrag, pwd);
//   ice->SignalCandidateGathered.connect(this, &Controller::OnCandidate);
//   ice->MaybeStartGathering();
//
// Everything here lives on the network thread.
#ifndef P2P_BASE_ICE_TRANSPORT_INTERNAL_H_
#define P2P_BASE_ICE_TRANSPORT_INTERNAL_H_

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "api/candidate.h"
#include "p2p/base/connection_info.h"
#include "p2p/base/packet_transport_internal.h"
#include "rtc_base/network_constants.h"

namespace rtcmedia {

class Connection;

enum IceRole { ICEROLE_CONTROLLING = 0, ICEROLE_CONTROLLED = 1, ICEROLE_UNKNOWN = 2 };

enum IceMode { ICEMODE_FULL = 0, ICEMODE_LITE = 1 };

enum IceProtocolType { ICEPROTO_RFC5245 = 0 };

// The legacy transport state.
enum class IceTransportState { STATE_INIT = 0, STATE_CONNECTING = 1, STATE_COMPLETED = 2,
                               STATE_FAILED = 3 };

// The standardized ICE transport state.
enum class StandardIceTransportState { kNew = 0, kChecking = 1, kConnected = 2, kCompleted = 3,
                                       kFailed = 4, kDisconnected = 5, kClosed = 6 };

enum IceGatheringState { kIceGatheringNew = 0, kIceGatheringGathering = 1,
                         kIceGatheringComplete = 2 };

enum ContinualGatheringPolicy { GATHER_ONCE = 0, GATHER_CONTINUALLY = 1 };

enum class NominationMode { REGULAR = 0, AGGRESSIVE = 1, SEMI_AGGRESSIVE = 2 };

struct IceParameters {
  IceParameters() = default;
  IceParameters(const std::string& ufrag, const std::string& pwd, bool renomination)
      : ufrag(ufrag), pwd(pwd), renomination(renomination) {}

  bool operator==(const IceParameters& other) const {
    return ufrag == other.ufrag && pwd == other.pwd && renomination == other.renomination;
  }
  bool operator!=(const IceParameters& other) const { return !(*this == other); }

  std::string ufrag;
  std::string pwd;
  bool renomination = false;
};

// The channel's tuning; an absent optional lets the channel use its own
// default.
struct IceConfig {
  // Every optional absent, GATHER_ONCE, flags off, nomination mode 2.
  IceConfig();
  // Sets these eight (the optional ones present); everything else as the
  // default constructor leaves it.
  IceConfig(int receiving_timeout_ms,
            int backup_connection_ping_interval,
            ContinualGatheringPolicy gathering_policy,
            bool prioritize_most_likely_candidate_pairs,
            int stable_writable_connection_ping_interval_ms,
            bool presume_writable_when_fully_relayed,
            int regather_on_failed_networks_interval_ms,
            int receiving_switching_delay_ms);
  IceConfig(const IceConfig&);
  IceConfig& operator=(const IceConfig&);
  ~IceConfig();

  absl::optional<int> receiving_timeout;
  absl::optional<int> backup_connection_ping_interval;
  ContinualGatheringPolicy continual_gathering_policy = GATHER_ONCE;
  bool prioritize_most_likely_candidate_pairs = false;
  absl::optional<int> stable_writable_connection_ping_interval;
  bool presume_writable_when_fully_relayed = false;
  bool surface_ice_candidates_on_ice_transport_type_changed = false;
  absl::optional<int> regather_on_failed_networks_interval;
  absl::optional<std::pair<int, int>> regather_all_networks_interval_range;
  absl::optional<int> receiving_switching_delay;
  NominationMode default_nomination_mode = NominationMode::SEMI_AGGRESSIVE;
  absl::optional<int> ice_check_interval_strong_connectivity;
  absl::optional<int> ice_check_interval_weak_connectivity;
  absl::optional<int> ice_check_min_interval;
  absl::optional<int> ice_unwritable_timeout;
  absl::optional<int> ice_unwritable_min_checks;
  absl::optional<int> ice_inactive_timeout;
  absl::optional<int> stun_keepalive_interval;
  absl::optional<rtc::AdapterType> network_preference;

  bool gather_continually() const { return continual_gathering_policy == GATHER_CONTINUALLY; }
};

// A candidate that could not be gathered.
struct IceCandidateErrorEvent {
  IceCandidateErrorEvent() = default;
  IceCandidateErrorEvent(const std::string& address, const std::string& url, int error_code,
                         const std::string& error_text)
      : address(address), url(url), error_code(error_code), error_text(error_text) {}

  std::string address;
  std::string url;
  int error_code = 0;
  std::string error_text;
};

struct CandidatePair {
  const Candidate& local_candidate() const { return local; }
  const Candidate& remote_candidate() const { return remote; }

  Candidate local;
  Candidate remote;
};

struct CandidatePairChangeEvent {
  CandidatePair selected_candidate_pair;
  int64_t last_data_received_ms = 0;
  std::string reason;
};

typedef std::vector<Candidate> Candidates;

class IceTransportInternal : public rtc::PacketTransportInternal {
 public:
  IceTransportInternal();
  ~IceTransportInternal() override;

  sigslot::signal<IceTransportInternal*> SignalGatheringState;
  sigslot::signal<IceTransportInternal*, const Candidate&> SignalCandidateGathered;
  sigslot::signal<IceTransportInternal*, const IceCandidateErrorEvent&> SignalCandidateError;
  sigslot::signal<IceTransportInternal*, const Candidates&> SignalCandidatesRemoved;
  // The remote candidate of each newly selected connection.
  sigslot::signal<IceTransportInternal*, const Candidate&> SignalRouteChange;
  sigslot::signal<const CandidatePairChangeEvent&> SignalCandidatePairChanged;
  sigslot::signal<IceTransportInternal*> SignalRoleConflict;
  sigslot::signal<IceTransportInternal*> SignalStateChanged;
  sigslot::signal<IceTransportInternal*> SignalIceTransportStateChanged;
  // Kept for the layout of the signals; nothing emits it.
  sigslot::signal<IceTransportInternal*> SignalDestroyed;

  virtual IceTransportState GetState() const = 0;
  virtual StandardIceTransportState GetIceTransportState() const = 0;
  virtual int component() const = 0;
  virtual IceRole GetIceRole() const = 0;
  virtual void SetIceRole(IceRole role) = 0;
  virtual void SetIceTiebreaker(uint64_t tiebreaker) = 0;
  virtual void SetIceProtocolType(IceProtocolType type);
  // Both build IceParameters{ufrag, pwd, renomination off}.
  virtual void SetIceCredentials(const std::string& ice_ufrag, const std::string& ice_pwd);
  virtual void SetRemoteIceCredentials(const std::string& ice_ufrag, const std::string& ice_pwd);
  virtual void SetIceParameters(const IceParameters& ice_params) = 0;
  virtual void SetRemoteIceParameters(const IceParameters& ice_params) = 0;
  virtual void SetRemoteIceMode(IceMode mode) = 0;
  virtual void SetIceConfig(const IceConfig& config) = 0;
  virtual void MaybeStartGathering() = 0;
  virtual void AddRemoteCandidate(const Candidate& candidate) = 0;
  virtual void RemoveRemoteCandidate(const Candidate& candidate) = 0;
  virtual void RemoveAllRemoteCandidates() = 0;
  virtual IceGatheringState gathering_state() const = 0;
  virtual bool GetStats(IceTransportStats* ice_transport_stats) = 0;
  // The selected connection's RTT in ms once it has a sample.
  virtual absl::optional<int> GetRttEstimate() = 0;
  virtual const Connection* selected_connection() const = 0;
  virtual absl::optional<CandidatePair> GetSelectedCandidatePair() const = 0;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_ICE_TRANSPORT_INTERNAL_H_
