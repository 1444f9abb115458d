// vrtc::PeerConnectionInternal: what the peer connection offers the objects
// it owns beyond the public interface — its threads, transceivers, data
// channels, transports, certificates and call figures. The statistics
// collectors are its main users.
//
//   for (const auto& transceiver : pc->TransceiverList()) {
//     if (transceiver->internal()->channel()) names.insert(transceiver->internal()->channel()->GetTransportName());
//   }
//   std::map<std::string, rtcmedia::TransportStats> stats = pc->GetTransportStatsByNames(names);
//
// Signalling thread only, like the public interface; the operations that
// need another thread make one blocking call to it.
#ifndef PC_PEER_CONNECTION_INTERNAL_H_
#define PC_PEER_CONNECTION_INTERNAL_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/peer_connection_interface.h"
#include "api/rtp_transceiver_proxy.h"
#include "api/scoped_refptr.h"
#include "p2p/base/connection_info.h"
#include "call/call.h"
#include "pc/transport_stats.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/ssl_certificate.h"
#include "rtc_base/ssl_stream_adapter.h"

namespace rtcmedia {
class RtpDataChannel;
}  // namespace rtcmedia

namespace vrtc {

class DataChannel;
class RtpTransceiver;

class PeerConnectionInternal : public PeerConnectionInterface {
 public:
  using TransceiverProxy = RtpTransceiverProxyWithInternal<RtpTransceiver>;

  // The decimal session id made by Initialize.
  virtual std::string session_identifier() const = 0;
  // Whether this side sent the first offer.
  virtual bool was_initial_offerer() const = 0;

  // Every transceiver, in creation order.
  virtual std::vector<rtc::scoped_refptr<TransceiverProxy>> TransceiverList() const = 0;

  // Raised for every data channel the connection creates or accepts.
  virtual sigslot::signal<DataChannel*>& DataChannelCreatedSignal() = 0;
  // The RTP data channel, or null when data channels are not RTP.
  virtual rtcmedia::RtpDataChannel* rtp_data_channel() const = 0;
  // Every SCTP (or data-channel-transport) data channel, in creation order.
  virtual std::vector<rtc::scoped_refptr<DataChannel>> sctp_channel_list() const = 0;
  virtual absl::optional<std::string> sctp_content_mid() const = 0;
  // The transport name of the SCTP data-channel transport, when there is one.
  virtual absl::optional<std::string> data_transport_name() const = 0;

  // The candidates pooled before any description was applied.
  virtual std::vector<rtcmedia::CandidateStats> GetPooledCandidateStats() const = 0;
  // Content name (mid) to transport name.
  virtual std::map<std::string, std::string> TransportNamesPerMid() const = 0;
  // The statistics of every named transport that exists (network thread).
  virtual std::map<std::string, rtcmedia::TransportStats> GetTransportStatsByNames(
      const std::set<std::string>& transport_names) = 0;
  // The call's figures (worker thread); `with_round_trip_fields` also fills
  // the expected and lost packet counts of both directions.
  virtual Call::Stats GetCallStats(bool with_round_trip_fields) = 0;

  // False when the transport has no local certificate.
  virtual bool GetLocalCertificate(const std::string& transport_name,
                                   rtc::scoped_refptr<rtc::RTCCertificate>* certificate) = 0;
  // Null when the remote side has not shown a certificate (yet).
  virtual std::unique_ptr<rtc::SSLCertChain> GetRemoteSSLCertChain(const std::string& transport_name) = 0;
  virtual bool IsIceRestartPending(const std::string& content_name) const = 0;
  virtual bool ContentNeedsIceRestart(const std::string& content_name) const = 0;
  // False when the DTLS role of the content is not yet decided.
  virtual bool QuerySslRole(const std::string& content_name, rtc::SSLRole* role) = 0;

 protected:
  ~PeerConnectionInternal() override = default;
};

}  // namespace vrtc

#endif  // PC_PEER_CONNECTION_INTERNAL_H_
