// Statistics records of the ICE layer: one candidate-pair connection
// (rtcmedia::ConnectionInfo), one local candidate with its STUN keep-alive
// counters (rtcmedia::CandidateStats), and what an ICE transport reports
// (rtcmedia::IceTransportStats).
//
//   rtcmedia::IceTransportStats stats;
//   if (ice->GetStats(&stats)) {
//     for (const rtcmedia::ConnectionInfo& info : stats.connection_infos) ...
//   }
#ifndef P2P_BASE_CONNECTION_INFO_H_
#define P2P_BASE_CONNECTION_INFO_H_

#include <stdint.h>

#include <vector>

#include "absl/types/optional.h"
#include "api/candidate.h"

namespace rtcmedia {

// Counters of a port's STUN keep-alive (binding) requests.
struct StunStats {
  int binding_requests_sent = 0;
  int binding_responses_received = 0;
  double total_rtt_ms = 0.0;
  double total_rtt_ms_squared = 0.0;
};

struct CandidateStats {
  CandidateStats() = default;
  explicit CandidateStats(const Candidate& candidate) : candidate(candidate) {}

  Candidate candidate;
  absl::optional<StunStats> stun_stats;
};

struct ConnectionInfo {
  bool best_connection = false;
  bool writable = false;
  bool receiving = false;
  bool timeout = false;
  bool new_connection = false;
  int64_t rtt = 0;
  uint64_t sent_total_bytes = 0;
  uint64_t sent_bytes_second = 0;
  uint64_t sent_discarded_packets = 0;
  uint64_t sent_total_packets = 0;
  uint64_t sent_ping_requests_total = 0;
  uint64_t sent_ping_requests_before_first_response = 0;
  uint64_t sent_ping_responses = 0;
  uint64_t recv_total_bytes = 0;
  uint64_t recv_bytes_second = 0;
  uint64_t recv_ping_requests = 0;
  uint64_t recv_ping_responses = 0;
  Candidate local_candidate;
  Candidate remote_candidate;
  // The connection's address, as an identity only.
  const void* key = nullptr;
  int32_t state = 0;
  uint64_t priority = 0;
  bool nominated = false;
  uint64_t total_round_trip_time_ms = 0;
  absl::optional<uint32_t> current_round_trip_time_ms;
};

struct IceTransportStats {
  std::vector<CandidateStats> candidate_stats_list;
  std::vector<ConnectionInfo> connection_infos;
  // How often the selected candidate pair changed.
  uint32_t selected_candidate_pair_changes = 0;
};

}  // namespace rtcmedia

#endif  // P2P_BASE_CONNECTION_INFO_H_
