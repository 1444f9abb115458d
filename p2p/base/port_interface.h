// rtcmedia::PortInterface: what the ICE channel sees of a local port: its
// candidates and connections, the ICE role it answers with, the packets it
// sends, and the signals for binding requests from unknown peers, role
// conflicts, ICMP probe replies and its own end.
//
//   port->SignalUnknownAddress.connect(this, &Channel::OnUnknownAddress);
//   port->SignalDestroyed.connect(this, &Channel::OnPortDestroyed);
//   port->SetIceRole(rtcmedia::ICEROLE_CONTROLLING);
//   port->PrepareAddress();
//
// Everything runs on the network thread.
#ifndef P2P_BASE_PORT_INTERFACE_H_
#define P2P_BASE_PORT_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/candidate.h"
#include "p2p/base/connection_info.h"
#include "p2p/base/ice_transport_internal.h"
#include "rtc_base/network/sent_packet.h"
#include "rtc_base/packet_options.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket.h"
#include "rtc_base/socket_address.h"

namespace rtc {
class Network;
}  // namespace rtc

namespace rtcmedia {

class Connection;
class IceMessage;
class StunMessage;

// Indices of the protocol names "udp", "tcp", "ssltcp", "tls".
enum ProtocolType { PROTO_UDP = 0, PROTO_TCP = 1, PROTO_SSLTCP = 2, PROTO_TLS = 3,
                    PROTO_LAST = PROTO_TLS };

// Where a remote candidate came from, for CreateConnection.
enum CandidateOrigin { ORIGIN_THIS_PORT = 0, ORIGIN_OTHER_PORT = 1, ORIGIN_MESSAGE = 2 };

class PortInterface {
 public:
  // A valid binding request came from an address without a connection:
  // (port, remote address, protocol, the request, remote ufrag, port-muxed).
  sigslot::signal<PortInterface*, const rtc::SocketAddress&, ProtocolType, IceMessage*,
                  const std::string&, bool>
      SignalUnknownAddress;
  sigslot::signal<PortInterface*> SignalDestroyed;
  sigslot::signal<PortInterface*> SignalRoleConflict;
  // One accepted ICMP echo reply: (port, from the gateway, reply source,
  // round-trip time in ms, loss in percent).
  sigslot::signal<PortInterface*, bool, const rtc::SocketAddress&, float, float> SignalIcmpPing;
  // Every packet, once EnablePortPackets was called.
  sigslot::signal<PortInterface*, const char*, size_t, const rtc::SocketAddress&> SignalReadPacket;
  sigslot::signal<const rtc::SentPacket&> SignalSentPacket;

  virtual ~PortInterface();

  virtual const std::string& Type() const = 0;
  virtual rtc::Network* Network() const = 0;
  virtual void SetIceRole(IceRole role) = 0;
  virtual IceRole GetIceRole() const = 0;
  virtual void SetIceTiebreaker(uint64_t tiebreaker) = 0;
  virtual uint64_t IceTiebreaker() const = 0;
  virtual bool SharedSocket() const = 0;
  virtual void PingGateWay() = 0;
  virtual bool SupportsProtocol(const std::string& protocol) const = 0;
  virtual void PrepareAddress() = 0;
  virtual Connection* GetConnection(const rtc::SocketAddress& remote_addr) = 0;
  virtual Connection* CreateConnection(const Candidate& remote_candidate,
                                       CandidateOrigin origin) = 0;
  // With the ICE channel's running connection id (the tag), which the
  // connection sends in every ping; ports that do not carry it make the
  // connection as CreateConnection does.
  virtual Connection* MakeConnection(const Candidate& remote_candidate,
                                     uint32_t /*connection_tag*/, CandidateOrigin origin) {
    return CreateConnection(remote_candidate, origin);
  }
  virtual int SetOption(rtc::Socket::Option option, int value) = 0;
  virtual int GetOption(rtc::Socket::Option option, int* value) = 0;
  virtual int GetError() = 0;
  virtual ProtocolType GetProtocol() const = 0;
  virtual const std::vector<Candidate>& Candidates() const = 0;
  // Bytes sent or a negative error.
  virtual int SendTo(const void* data, size_t size, const rtc::SocketAddress& addr,
                     const rtc::PacketOptions& options, bool payload) = 0;
  virtual void SendBindingResponse(StunMessage* request, const rtc::SocketAddress& addr) = 0;
  virtual void SendBindingErrorResponse(StunMessage* request, const rtc::SocketAddress& addr,
                                        int error_code, const std::string& reason) = 0;
  // The UDP port's second socket; other ports refuse.
  virtual bool OpenSecondSocket() = 0;
  virtual int SendToBySecondSocket(const void* data, size_t size, const rtc::SocketAddress& addr,
                                   const rtc::PacketOptions& options, bool payload) = 0;
  virtual void ClearSecondSocket() = 0;
  virtual bool ChangeToSecondSocket() = 0;
  virtual void EnablePortPackets() = 0;
  virtual std::string ToString() const = 0;
  virtual void GetStunStats(absl::optional<StunStats>* stats) = 0;

 protected:
  PortInterface();
};

}  // namespace rtcmedia

#endif  // P2P_BASE_PORT_INTERFACE_H_
