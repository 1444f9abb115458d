// rtc::PacketTransportInternal: anything that moves whole packets for the
// layers above ICE (an ICE channel, a DTLS transport over one). Packets go
// down through SendPacket and come up through SignalReadPacket; the other
// signals say when the transport can send, receives, or changes route.
//
//   transport->SignalReadPacket.connect(this, &Srtp::OnReadPacket);
//   transport->SignalWritableState.connect(this, &Srtp::OnWritableState);
//   if (transport->writable()) transport->SendPacket(data, size, options, 0);
//
// All of it lives on the network thread.
#ifndef P2P_BASE_PACKET_TRANSPORT_INTERNAL_H_
#define P2P_BASE_PACKET_TRANSPORT_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "p2p/base/adapter_info.h"
#include "rtc_base/network/sent_packet.h"
#include "rtc_base/network_route.h"
#include "rtc_base/packet_options.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket.h"

namespace rtc {

// Bit 0 of the flags of SendPacket and SignalReadPacket: the packet is
// already SRTP and bypasses DTLS.
enum PacketFlags { PF_NORMAL = 0x00, PF_SRTP_BYPASS = 0x01 };

class PacketTransportInternal : public sigslot::has_slots<> {
 public:
  sigslot::signal<const AdapterInfo&> SignalAdapterInfo;
  sigslot::signal<const std::vector<NetWorkInfo>&> SignalAdapterAux;
  sigslot::signal<PacketTransportInternal*> SignalWritableState;
  sigslot::signal<PacketTransportInternal*> SignalReadyToSend;
  sigslot::signal<PacketTransportInternal*> SignalReceivingState;
  // (transport, data, length, monotonic receive time in µs, flags).
  sigslot::signal<PacketTransportInternal*, const char*, size_t, const int64_t&, int>
      SignalReadPacket;
  sigslot::signal<PacketTransportInternal*, const SentPacket&> SignalSentPacket;
  sigslot::signal<absl::optional<NetworkRoute>> SignalNetworkRouteChanged;

  ~PacketTransportInternal() override;

  virtual const std::string& transport_name() const = 0;
  virtual bool writable() const = 0;
  virtual bool receiving() const = 0;
  // Bytes sent, or -1.
  virtual int SendPacket(const char* data, size_t len, const PacketOptions& options,
                         int flags) = 0;
  virtual int SetOption(Socket::Option option, int value) = 0;
  virtual bool GetOption(Socket::Option option, int* value);
  virtual int GetError() = 0;
  virtual absl::optional<NetworkRoute> network_route() const;

 protected:
  PacketTransportInternal();
};

}  // namespace rtc

#endif  // P2P_BASE_PACKET_TRANSPORT_INTERNAL_H_
