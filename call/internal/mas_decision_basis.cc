/*
 * Gives peer priority and view type values their log names, sets a new record's room-client fields
 * to their starting values, and renders a record as one log line. ToString reads stream statistics
 * only through the record's unowned pointer and prints zeros when it is null.
 */
#include "call/internal/mas_decision_basis.h"

#include <sstream>

#include "call/mas_streams.h"

namespace vrtc {

// Any value outside the enum prints as "Unknown"; ToString also prints the raw number separately.
const char* MASPeerPriorityName(int32_t priority) {
  switch (priority) {
    case kUndefined: return "kUndefined";
    case kAllowAudioOnly: return "kAllowAudioOnly";
    case kAllowVideoFullDegradation: return "kAllowVideoFullDegradation";
    case kAllowVideoDegradation: return "kAllowVideoDegradation";
    case kAllowNoneDegradation: return "kAllowNoneDegradation";
    default: return "Unknown";
  }
}

const char* MASViewTypeName(int32_t view_type) {
  switch (view_type) {
    case kEqualView: return "kEqualView";
    case kMainView: return "kMainView";
    case kSideView: return "kSideView";
    case kScreenView: return "kScreenView";
    default: return "Unknown";
  }
}

// A new record starts at kAllowVideoDegradation, which MayBeUnsubscribed's camera rule does not
// accept, and with sub model and stream type at -1.
MASDecisionBasis::MASDecisionBasis() {
  info.downgrade_indication = kAllowVideoDegradation;
  info.stream_id = "null";
  info.sub_model = -1;
  info.multi_stream_type = -1;
}

std::string MASDecisionBasis::ToString(int64_t now_ms, bool with_stats) const {
  // Indexed by the bool fields, false as 0 and true as 1.
  const char* const kBool[] = {"false", "true"};
  std::ostringstream os;
  // Elapsed times are now_ms minus the stored stamps, so a record never operated shows now_ms
  // itself, since last_operated_ms starts at 0.
  os << "[MAS_BASIS]  ssrc: " << ssrc << ", view_type: " << MASViewTypeName(view_type)
     << ", stream_mas_manage: " << (figures ? figures->MasManagementStatus() : 0) << ", user_prefer: ["
     << user_spatial << "/" << user_temporal << "]" << ", mas_prefer:  [" << decided_spatial << "/"
     << decided_temporal << "]" << ", perf_prefer: [" << perf_spatial << "/" << perf_temporal << "]"
     << ", bwe_prefer:  [" << bwe_spatial << "/" << bwe_temporal << "]" << ", mas_muted_: " << kBool[muted]
     << ", bwe_muted_: " << kBool[muted_by_bandwidth] << ", perf_muted_: " << kBool[muted_by_performance]
     << ", peer_priority: " << MASPeerPriorityName(info.peer_priority)
     << ", view_priority: " << key_view_priority << ", is_screen: " << kBool[key_is_screen]
     << ", is_rtl_mode_: " << kBool[rtl_mode] << ", since_last_mas_operation: " << now_ms - last_operated_ms
     << " ms" << ", last_mas_operated_ts_: " << last_operated_ms
     << ", since_last_sendside_bwe_feedback: " << now_ms - last_send_side_feedback_ms << " ms"
     << ", send_side_tcc_fraction_loss_: " << static_cast<int>(send_side_fraction_lost)
     << ", send_side_tcc_rtt_ms_: " << send_side_rtt_ms;
  // The statistics come from the stream only when it is set; otherwise a zero block ratio and a
  // default-constructed bitrate are printed.
  if (with_stats) {
    const MASReceivingBitrate rate =
        figures ? figures->ReceivingBitrate(false, kMASBitrateWindowMs) : MASReceivingBitrate();
    os << ", block_ratio: " << (figures ? figures->BlockRatio() : 0.0f) << ", receiving_bitrate: " << rate.bps
       << ", red_ratio: " << rate.red_ratio << " | ";
  }
  os << ", peer_id_: " << info.peer_id << ", peer_priority: " << info.peer_priority
     << ", downgrade_indication: " << info.downgrade_indication << ", stream_id_ : " << info.stream_id
     << ", sub_model_: " << info.sub_model << ", multi_stream_type_: " << info.multi_stream_type << "\n";
  return os.str();
}

}  // namespace vrtc
