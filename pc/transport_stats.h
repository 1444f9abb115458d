// rtcmedia::TransportStats: what one JSEP transport reports for statistics:
// per DTLS channel (RTP and, without rtcp-mux, RTCP) its DTLS state, the
// negotiated SRTP and SSL suites and its ICE transport's statistics.
//
//   rtcmedia::TransportStats stats;
//   if (controller->GetStats("0", &stats))
//     for (const auto& channel : stats.channel_stats) Use(channel.component, channel.dtls_state);
#ifndef PC_TRANSPORT_STATS_H_
#define PC_TRANSPORT_STATS_H_

#include <string>
#include <vector>

#include "p2p/base/connection_info.h"
#include "p2p/base/dtls_transport_internal.h"

namespace rtcmedia {

struct TransportChannelStats {
  int component = 0;
  int srtp_crypto_suite = 0;  // 0: none negotiated
  int ssl_cipher_suite = 0;   // 0: none negotiated
  DtlsTransportState dtls_state = DTLS_TRANSPORT_NEW;
  IceTransportStats ice_transport_stats;
};

struct TransportStats {
  std::string transport_name;
  std::vector<TransportChannelStats> channel_stats;
};

}  // namespace rtcmedia

#endif  // PC_TRANSPORT_STATS_H_
