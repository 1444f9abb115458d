// rtcmedia::BasicPortAllocator: the port allocator every peer connection
// uses. Each of its sessions enumerates the device's networks and runs one
// rtcmedia::AllocationSequence per network, which makes, a step at a time,
// the UDP and STUN ports, the relay (TURN) ports and the TCP ports of that
// network. The session collects the ports' candidates, filters and
// sanitises them, prunes superfluous TURN ports, follows network changes,
// regathers on request and tells when gathering is done.
//
//   // On the network thread:
//   rtcmedia::BasicPortAllocator allocator(&network_manager, &socket_factory);
//   allocator.SetConfiguration(stun_servers, turn_servers, 0, false, nullptr,
//                              absl::nullopt);
//   std::unique_ptr<rtcmedia::PortAllocatorSession> session =
//       allocator.CreateSession("audio", 1, ufrag, pwd);
//   session->SignalCandidatesReady.connect(this, &Channel::OnCandidates);
//   session->SignalCandidatesAllocationDone.connect(this, &Channel::OnDone);
//   session->StartGettingPorts();
//
// Sessions and sequences live on the thread that made them (the network
// thread); every message, socket and port signal is handled there.
#ifndef P2P_CLIENT_BASIC_PORT_ALLOCATOR_H_
#define P2P_CLIENT_BASIC_PORT_ALLOCATOR_H_

#include <stdint.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/candidate.h"
#include "p2p/base/port.h"
#include "p2p/base/port_allocator.h"
#include "p2p/client/relay_port_factory_interface.h"
#include "rtc_base/ip_address.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/network.h"
#include "rtc_base/sigslot.h"

namespace rtc {
class AsyncPacketSocket;
class BasicPacketSocketFactory;
class PacketSocketFactory;
class Thread;
}  // namespace rtc

namespace vrtc {

// How a session treats several TURN ports on one network.
enum PortPrunePolicy {
  NO_PRUNE = 0,
  // Prune the TURN ports of lower preference once a better one is ready.
  PRUNE_BASED_ON_PRIORITY = 1,
  // Keep the first TURN port that is ready; prune the later ones.
  KEEP_FIRST_READY = 2,
};

}  // namespace vrtc

namespace rtcmedia {

class AllocationSequence;
class BasicPortAllocatorSession;
class TurnPort;
class UDPPort;

// Network manager's default: loopback networks are never used.
constexpr int kDefaultNetworkIgnoreMask = rtc::ADAPTER_TYPE_LOOPBACK;

class BasicPortAllocator : public PortAllocator {
 public:
  // Neither pointer is owned. With a null socket factory each session
  // makes its own; with a null relay port factory an owned
  // rtcmedia::TurnPortFactory is used.
  BasicPortAllocator(rtc::NetworkManager* network_manager,
                     rtc::PacketSocketFactory* socket_factory,
                     vrtc::TurnCustomizer* customizer = nullptr,
                     RelayPortFactoryInterface* relay_port_factory = nullptr);
  ~BasicPortAllocator() override;

  // PortAllocator.
  void SetNetworkIgnoreMask(int network_ignore_mask) override;
  rtc::NetworkManager* network_manager() const override { return network_manager_; }
  // True when the network manager offers a host-name responder.
  bool MdnsObfuscationEnabled() const override;

  int network_ignore_mask() const { return network_ignore_mask_; }
  // May be null.
  rtc::PacketSocketFactory* socket_factory() { return socket_factory_; }
  RelayPortFactoryInterface* relay_port_factory() { return relay_port_factory_; }

  // The policy sessions made from now on apply. Until one is set, the
  // configuration's prune switch stands for PRUNE_BASED_ON_PRIORITY.
  vrtc::PortPrunePolicy turn_port_prune_policy() const;
  void set_turn_port_prune_policy(vrtc::PortPrunePolicy policy) { turn_port_prune_policy_ = policy; }

  // Adds the reason to "VRTC.PeerConnection.IceRegatheringReason" unless the
  // session is still pooled.
  void CountRegatheringReason(PortAllocatorSession* session, IceRegatheringReason reason);

 protected:
  PortAllocatorSession* CreateSessionInternal(const std::string& content_name,
                                              int component,
                                              const std::string& ice_ufrag,
                                              const std::string& ice_pwd) override;

 private:
  rtc::NetworkManager* const network_manager_;
  rtc::PacketSocketFactory* const socket_factory_;
  int network_ignore_mask_ = kDefaultNetworkIgnoreMask;
  std::unique_ptr<RelayPortFactoryInterface> owned_relay_port_factory_;
  RelayPortFactoryInterface* relay_port_factory_;
  absl::optional<vrtc::PortPrunePolicy> turn_port_prune_policy_;
};

// The servers one allocation round uses.
struct PortConfiguration : public rtc::MessageData {
  PortConfiguration(const ServerAddresses& stun_servers,
                    const std::string& username,
                    const std::string& password);
  ~PortConfiguration() override;

  void AddRelay(const RelayServerConfig& config) { relays.push_back(config); }

  // Nil when unset.
  rtc::SocketAddress stun_address;
  ServerAddresses stun_servers;
  std::string username;
  std::string password;
  std::vector<RelayServerConfig> relays;
};

// The STUN servers, the legacy STUN address when set, and the first UDP
// address of every TURN server (a TURN server answers binding requests
// too).
ServerAddresses AllStunServers(const PortConfiguration& config);

class BasicPortAllocatorSession : public PortAllocatorSession, public rtc::MessageHandler {
 public:
  // Session messages; 3 is the sequences' allocation step.
  enum {
    MSG_CONFIG_START = 0,
    MSG_CONFIG_READY = 1,
    MSG_ALLOCATE = 2,
    MSG_SEQUENCEOBJECTS_CREATED = 4,
    MSG_CONFIG_STOP = 5,
  };
  enum class State { RUNNING = 0, CLEARED = 1, STOPPED = 2 };

  // Starts the network manager's updating.
  BasicPortAllocatorSession(BasicPortAllocator* allocator,
                            const std::string& content_name,
                            int component,
                            const std::string& ice_ufrag,
                            const std::string& ice_pwd);
  ~BasicPortAllocatorSession() override;

  virtual BasicPortAllocator* allocator() { return allocator_; }
  rtc::Thread* network_thread() { return network_thread_; }
  rtc::PacketSocketFactory* socket_factory() { return socket_factory_; }
  uint32_t candidate_filter() const { return candidate_filter_; }
  vrtc::PortPrunePolicy turn_port_prune_policy() const { return turn_port_prune_policy_; }
  State state() const { return state_; }

  // PortAllocatorSession.
  void SetCandidateFilter(uint32_t filter) override;
  void StartGettingPorts() override;
  void StopGettingPorts() override;
  void ClearGettingPorts() override;
  bool IsGettingPorts() override { return state_ == State::RUNNING; }
  bool IsCleared() const override { return state_ == State::CLEARED; }
  bool IsStopped() const override { return state_ == State::STOPPED; }
  void UpdateNetworksOnce() override;
  void RegatherOnFailedNetworks() override;
  void RegatherOnAllNetworks() override;
  void GetCandidateStatsFromReadyPorts(
      std::vector<CandidateStats>* candidate_stats_list) const override;
  void SetStunKeepaliveIntervalForReadyPorts(
      const absl::optional<int>& stun_keepalive_interval) override;
  std::vector<PortInterface*> ReadyPorts() const override;
  std::vector<Candidate> ReadyCandidates() const override;
  // False until the sequences were created, while one runs, and while a
  // port is still gathering.
  bool CandidatesAllocationDone() const override;
  void PruneAllPorts() override;

  // The networks to gather on, filtered and capped (see the .cc).
  std::vector<rtc::Network*> GetNetworks();

  // Takes ownership of `port`; null is ignored.
  void AddGatheredPort(Port* port, AllocationSequence* sequence, bool prepare_address);
  // Whether the session holds a port that `sequence` made.
  bool HasPortFrom(const AllocationSequence* sequence) const;

  // (For tests and statistics.)
  const std::vector<std::unique_ptr<AllocationSequence>>& sequences() const {
    return sequences_;
  }
  size_t port_count() const { return ports_.size(); }

  // The candidate-type rules of the filter bits: no "any" address; relay
  // needs CF_RELAY, reflexive CF_REFLEXIVE; a host candidate passes with
  // CF_HOST, or with CF_REFLEXIVE when its address is public.
  static bool PassesCandidateFilter(const Candidate& c, uint32_t filter);

  void OnMessage(rtc::Message* msg) override;

 protected:
  void UpdateIceParametersInternal() override;
  // Posts the configuration of the allocator's servers (ConfigReady).
  virtual void BuildPortConfiguration();
  virtual void ConfigReady(PortConfiguration* config);

 private:
  class PortData {
   public:
    enum State { STATE_INPROGRESS = 0, STATE_COMPLETE = 1, STATE_ERROR = 2, STATE_PRUNED = 3 };

    PortData(Port* port, AllocationSequence* sequence) : port_(port), sequence_(sequence) {}

    Port* port() const { return port_; }
    AllocationSequence* sequence() const { return sequence_; }
    bool has_pairable_candidate() const { return has_pairable_candidate_; }
    void set_has_pairable_candidate(bool value) { has_pairable_candidate_ = value; }
    State state() const { return state_; }
    void set_state(State state) { state_ = state; }
    bool inprogress() const { return state_ == STATE_INPROGRESS; }
    bool complete() const { return state_ == STATE_COMPLETE; }
    bool error() const { return state_ == STATE_ERROR; }
    bool pruned() const { return state_ == STATE_PRUNED; }
    // Pairable, neither failed nor pruned.
    bool ready() const { return has_pairable_candidate_ && !error() && !pruned(); }
    // Final: the port is told to prune itself.
    void Prune() {
      state_ = STATE_PRUNED;
      port_->Prune();
    }

   private:
    Port* port_;
    AllocationSequence* sequence_;
    bool has_pairable_candidate_ = false;
    State state_ = STATE_INPROGRESS;
  };

  void OnConfigReady(std::unique_ptr<PortConfiguration> config);
  void OnAllocate();
  void DoAllocate();
  void OnConfigStop();
  void HandleNetworksChanged();
  void RegatherNetworks(const std::vector<rtc::Network*>& networks, IceRegatheringReason reason);

  void HandleCandidateReady(Port* port, const Candidate& c);
  void HandleCandidateError(Port* port, const IceCandidateErrorEvent& event);
  void HandlePortComplete(Port* port);
  void HandlePortError(Port* port);
  void HandlePortDestroyed(PortInterface* port);
  void HandleSequenceDone(AllocationSequence* sequence);
  void MaybeSignalGatheringDone();

  bool PruneWeakerTurnPorts(Port* newly_pairable_turn_port);
  bool PruneLaterTurnPort(PortData* data);
  void PrunePortsAndWithdrawCandidates(const std::vector<PortData*>& port_data_list);
  bool IsPairableCandidate(const Candidate& c, const Port* port) const;
  void AppendFilteredCandidates(const PortData& data, std::vector<Candidate>* candidates) const;
  PortData* FindPort(const PortInterface* port);
  std::vector<PortData*> PortsOnNetworks(const std::vector<rtc::Network*>& networks);

  BasicPortAllocator* const allocator_;
  rtc::Thread* const network_thread_;
  std::unique_ptr<rtc::BasicPacketSocketFactory> owned_socket_factory_;
  rtc::PacketSocketFactory* socket_factory_;
  bool allocation_started_ = false;
  bool network_manager_started_ = false;
  bool allocation_sequences_created_ = false;
  std::vector<std::unique_ptr<PortConfiguration>> configs_;
  std::vector<std::unique_ptr<AllocationSequence>> sequences_;
  // A list so that records stay put while signals add ports.
  std::list<PortData> ports_;
  uint32_t candidate_filter_ = CF_ALL;
  const vrtc::PortPrunePolicy turn_port_prune_policy_;
  State state_ = State::CLEARED;
};

// Makes the ports of one network for one session, phase by phase: UDP and
// STUN ("Udp"), relay ("Relay"), TCP ("Tcp").
class AllocationSequence : public rtc::MessageHandler, public sigslot::has_slots<> {
 public:
  enum State { kInit = 0, kRunning = 1, kStopped = 2, kCompleted = 3 };
  enum { MSG_ALLOCATION_PHASE = 3 };
  enum Phase { PHASE_UDP = 0, PHASE_RELAY = 1, PHASE_TCP = 2, kNumPhases = 3 };

  // Delay between a failed UDP socket and the next try, and after the TCP
  // phase before the next round.
  static constexpr int kUdpRetryDelayMs = 200;
  static constexpr int kRoundDelayMs = 1000;

  // `config` (may be null) is owned by the session.
  AllocationSequence(BasicPortAllocatorSession* session,
                     rtc::Network* network,
                     PortConfiguration* config,
                     uint32_t flags);
  ~AllocationSequence() override;

  // Opens the network's shared UDP socket when the flags ask for one.
  void OpenSharedSocket();
  void Start();
  // When running: stopped, pending steps dropped.
  void Halt();
  // Drops the pointers to the ports made on the shared socket and the UDP
  // retry state (the session destroys the ports).
  void ForgetPorts();

  rtc::Network* network() const { return network_; }
  const rtc::IPAddress& network_ip() const { return network_ip_; }
  void set_network_ip(const rtc::IPAddress& ip) { network_ip_ = ip; }
  bool network_failed() const { return network_failed_; }
  void set_network_failed() { network_failed_ = true; }
  State state() const { return state_; }
  uint32_t flags() const { return flags_; }
  int step() const { return step_; }
  int udp_retries() const { return udp_retries_; }
  rtc::AsyncPacketSocket* shared_socket() const { return udp_socket_.get(); }
  UDPPort* udp_port() const { return udp_port_; }
  const std::vector<TurnPort*>& turn_ports() const { return turn_ports_; }

  // Raised when the sequence stops scheduling steps.
  sigslot::signal<AllocationSequence*> SignalSequenceDone;

  void OnMessage(rtc::Message* msg) override;

 private:
  void MakeUdpPorts();
  void MakeStunPorts();
  void MakeRelayPorts();
  void MakeTcpPorts();
  void MakeTurnPorts(const RelayServerConfig& config);
  void MakeLegacyRelayPort(const RelayServerConfig& config);
  void ScheduleNextStep();
  void DispatchSharedSocketPacket(rtc::AsyncPacketSocket* socket,
                                  const char* data,
                                  size_t size,
                                  const rtc::SocketAddress& remote_addr,
                                  const int64_t& packet_time_us);
  void ForgetDestroyedPort(PortInterface* port);

  BasicPortAllocatorSession* const session_;
  rtc::Network* const network_;
  rtc::IPAddress network_ip_;
  bool network_failed_ = false;
  PortConfiguration* const config_;
  State state_ = kInit;
  const uint32_t flags_;
  std::unique_ptr<rtc::AsyncPacketSocket> udp_socket_;
  UDPPort* udp_port_ = nullptr;
  std::vector<TurnPort*> turn_ports_;
  int step_ = 0;
  int udp_retries_ = 0;
  bool udp_creation_failed_ = false;
  // The round whose TCP ports were already made with its UDP phase.
  int tcp_made_in_round_ = -1;
};

}  // namespace rtcmedia

#endif  // P2P_CLIENT_BASIC_PORT_ALLOCATOR_H_
